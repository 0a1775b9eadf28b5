#!/usr/bin/env python3
"""How the gap and size limits of the delta run plan trade bytes for
requests, simulated over the layout of one release's delta file.

The layout: one file per release in update.deltas/ holds all its deltas, in
sections by how far back the base is (1, 2, ... releases), each section in
update.dat's order, the deltas back to back. The series: FILES files of
game-like sizes (log-normal, median 128 KiB, a few of hundreds of MiB);
each release changes each file with probability CHANGED, editing 0.2 % to
3 % of it. A delta from k releases back is the sum of the k edits (overlap
ignored, at most 90 % of the file) plus 40 bytes of frame; files unchanged
over those k releases have none in that section. Nothing is packed or
fetched: the runs come from the same rule as chunks/delta_run_plan (sorted,
joined while the gap is at most GAP and the run at most RUN), applied to the
offsets and lengths of the deltas a player needs:

  one behind    every delta of section 1
  three behind  every delta of section 3
  mixed 50 %    a random half of section 1 (the other files current, or
                going by chunks or whole)
  mixed 90 %    nine in ten of section 1

For each gap limit it prints the requests at each run limit, and at the
middle run limit the gap bytes fetched beyond the deltas (wasted) and an
estimate of the time on a 100 Mbit/s line at 20 ms with 8 requests in
flight: bytes / rate + requests x 20 ms / 8 (the model bench/range_gap.sh
measured for chunk ranges: a request costs about 31 kB of that line).

  bench/delta_gap.py [--files 3000] [--releases 4] [--changed 0.6] [--seed 7]
"""
import argparse
import math
import random

KIB = 1024
MIB = 1024 * KIB
GAPS = [0, 4 * KIB, 16 * KIB, 32 * KIB, 64 * KIB, 256 * KIB, 1 * MIB]
RUNS = [4 * MIB, 16 * MIB, 64 * MIB]
RATE = 100e6 / 8  # bytes per second
RTT = 0.020
IN_FLIGHT = 8


def series(files, releases, changed, rng):
    """Per file: its size and, per release, the bytes that release's edit changed (0: unchanged)."""
    out = []
    for _ in range(files):
        size = int(min(max(rng.lognormvariate(math.log(128 * KIB), 1.8), KIB), 1024 * MIB))
        edits = [int(size * rng.uniform(0.002, 0.03)) if rng.random() < changed else 0 for _ in range(releases)]
        out.append((size, edits))
    return out


def section(files, back):
    """(offset, length) of the deltas whose base is `back` releases before the newest, in file order."""
    layout, offset = [], 0
    for size, edits in files:
        recent = edits[-back:]
        if not any(recent):
            continue
        length = min(sum(recent), int(size * 0.9)) + 40
        layout.append((offset, length))
        offset += length
    return layout


def plan(needed, gap, run):
    """Requests and gap bytes of the runs over the needed deltas (sorted by offset)."""
    requests, wasted, start, end = 0, 0, None, None
    for offset, length in needed:
        if start is not None and offset - end <= gap and offset + length - start <= run:
            wasted += offset - end
            end = offset + length
            continue
        requests += 1
        start, end = offset, offset + length
    return requests, wasted


def report(name, needed):
    """One row per gap limit: requests at each run limit, and the bytes and time at the middle one."""
    total = sum(length for _, length in needed)
    print(f"\n{name}: {len(needed)} deltas, {total / 1e6:.2f} MB needed\n")
    heads = " | ".join(f"requests, {run // MIB} MiB runs" for run in RUNS)
    print(f"| gap | {heads} | wasted | wasted % | est. time, {RUNS[1] // MIB} MiB runs |")
    print("|---" * (len(RUNS) + 4) + "|")
    for gap in GAPS:
        counts = [plan(needed, gap, run) for run in RUNS]
        requests, wasted = counts[1]
        seconds = (total + wasted) / RATE + requests * RTT / IN_FLIGHT
        cells = " | ".join(str(count[0]) for count in counts)
        label = f"{gap // MIB} MiB" if gap >= MIB else f"{gap // KIB} KiB"
        print(f"| {label} | {cells} | {wasted / 1e6:.2f} MB | {100 * wasted / max(total, 1):.1f} | {seconds:.2f} s |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--releases", type=int, default=4)
    parser.add_argument("--changed", type=float, default=0.6)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    files = series(args.files, args.releases, args.changed, rng)
    one, three = section(files, 1), section(files, 3)
    report("one behind", one)
    report("three behind", three)
    for share in (0.5, 0.9):
        pick = random.Random(args.seed + int(share * 100))
        report(f"mixed {int(share * 100)} %", [delta for delta in one if pick.random() < share])


if __name__ == "__main__":
    main()
