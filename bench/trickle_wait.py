#!/usr/bin/env python3
"""The time a player waits before the game starts when the server trickles
the small files the pass waits on (1.1 KB/s, just above the 1 KiB/s stall
rule), beside a stalled and a steady server for contrast. Each situation is
one run of the console updater in a fresh game folder against
tests/hostile/misbehaving_server.py on loopback (bench/unavailable_server.py
does the runs); the client is a stub that writes a marker.

    bench/trickle_wait.py UPDATER [BEFORE_UPDATER]

prints one Markdown table: per situation the time from the updater's start
to the client's, and what came of the run, for UPDATER and (when given) an
updater built from an earlier commit, measured one after the other.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unavailable_server as runs  # noqa: E402

JUNK = "junk.bin"  # served raw beside the packed files, for the routes to trickle


def drip(piece, delay, file=None):
    route = {"behaviour": "drip", "piece": piece, "delay": delay}
    if file:
        route["file"] = file
    return route


def situations():
    game = runs.small_files(2000)  # update.dat of about 70 KB
    big = [("big.pak", os.urandom(512 * 1024)), ("small.dat", b"small\n" * 10)]
    return [
        ("`update.dat` (70 KB, 2,000 files) at 1.1 KB/s", game, {"/update.dat": drip(110, 0.1)}),
        ("`update.dat` answered with 300 KB at 1.1 KB/s", game[:10], {"/update.dat": drip(110, 0.1, JUNK)}),
        ("`update.dat` at 1 byte/s (a stall)", game[:10], {"/update.dat": drip(1, 1.0)}),
        ("`update.idx` (300 KB) at 1.1 KB/s; one stale 512 KiB file", big, {"/update.idx": drip(110, 0.1, JUNK)}),
        ("a steady 48 KiB/s link: `update.dat` and 40 files", game[:40], {"*": drip(4915, 0.1)}),
    ]


def run_one(updater, files, routes):
    """(wait text, outcome text) of one run in a fresh game folder."""
    with tempfile.TemporaryDirectory(prefix="quorvel-trickle-") as work:
        served, game = runs.run_folders(work)
        runs.publish(served, files)
        with open(os.path.join(served, JUNK), "wb") as out:
            out.write(b"x" * 300_000)
        # Installed files beside the stale ones, so the pass asks for update.idx.
        with open(os.path.join(game, "small.dat"), "wb") as out:
            out.write(b"small\n" * 10)
        process, site, _ = runs.start_server(work, served, routes)
        try:
            elapsed = runs.run_updater(updater, game, site)
        finally:
            process.terminate()
            process.wait()
        installed = sum(1 for name, data in files
                        if os.path.exists(os.path.join(game, name)) and
                        open(os.path.join(game, name), "rb").read() == data)
        failed = [line.split(" - ", 1)[-1] for line in runs.log_lines(game) if line.startswith("Transfer failed:")]
        wait = "over %d s (cut)" % runs.run_bound if elapsed is None else "%.1f s" % elapsed
        outcome = "%d of %d installed" % (installed, len(files))
        if failed:
            outcome += "; " + failed[0].split(" with ")[0]
        return wait, outcome


def main():
    updater = os.path.abspath(sys.argv[1])
    before = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    if before:
        print("| situation | before: wait, outcome | after: wait, outcome |")
        print("|---|---|---|")
    else:
        print("| situation | wait until the client starts | outcome |")
        print("|---|---|---|")
    for title, files, routes in situations():
        after = run_one(updater, files, routes)
        if before:
            earlier = run_one(before, files, routes)
            print("| %s | %s, %s | %s, %s |" % (title, earlier[0], earlier[1], after[0], after[1]), flush=True)
        else:
            print("| %s | %s | %s |" % (title, after[0], after[1]), flush=True)


if __name__ == "__main__":
    main()
