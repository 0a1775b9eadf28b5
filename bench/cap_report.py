"""Prints the rate cap rows (25) from what bench/cap_rows.sh left in
RESULTS_DIR/cap.json, as a Markdown table to paste into bench/RESULTS.md:
for each way of fetching the 20 MB release, the rate achieved over the
steady part of the transfer (from 5 % to 95 % of its bytes) against the
cap, and its spread over 1 s windows of that part.

    cap_report.py CAP_JSON
"""
import json
import statistics
import sys

figures = json.load(open(sys.argv[1]))
MiB = 1024 * 1024


def bytes_per_second(text):
    factor = {"k": 1024, "K": 1024, "M": MiB}.get(text[-1], 1)
    return int(text if factor == 1 else text[:-1]) * factor


def at(samples, seconds):
    """The bytes read by then, between the samples around it."""
    for (t0, b0), (t1, b1) in zip(samples, samples[1:]):
        if t0 <= seconds <= t1:
            return b0 + (b1 - b0) * (seconds - t0) / max(t1 - t0, 1e-9)
    return samples[-1][1]


def steady(run):
    samples = run["samples"]
    total = samples[-1][1]
    start = next(t for t, b in samples if b >= 0.05 * total)
    end = next(t for t, b in samples if b >= 0.95 * total)
    windows = []
    t = start
    while t + 1 <= end:
        windows.append(at(samples, t + 1) - at(samples, t))
        t += 1
    rate = (at(samples, end) - at(samples, start)) / max(end - start, 1e-9)
    return rate, windows


cap = bytes_per_second(figures["rate"])
names = {
    "many-capped": f"updater --max-rate {figures['rate']}, 8 files of 2.5 MB (HTTP/2 streams)",
    "one-capped": f"updater --max-rate {figures['rate']}, one file of 20 MB",
    "curl": f"curl --parallel --limit-rate {figures['rate']}, the same 8 files",
    "many-uncapped": "updater without a cap, 8 files",
    "one-uncapped": "updater without a cap, one file",
}
print(f"25. A 20 MB release at --max-rate {figures['rate']} ({cap} bytes a second) from nginx on loopback, "
      f"{figures['runs']} runs each")
print()
print("| fetched by | rate over the pass | of the cap | rate from 5 % to 95 % | spread over 1 s windows | "
      "wall time | CPU | peak RSS |")
print("|---|---|---|---|---|---|---|---|")
for key, label in names.items():
    runs = figures["rows"].get(key, [])
    if not runs:
        continue
    served = figures["bytes"]["one" if key.startswith("one") else "many"]
    whole = statistics.median(served / run["wall"] for run in runs)
    # ss may miss the last bytes of a connection that closed between two
    # samples: only runs it saw whole are read for their course.
    seen = [run for run in runs if run["samples"] and run["samples"][-1][1] >= served]
    rates, windows = [], []
    for run in seen:
        rate, run_windows = steady(run)
        rates.append(rate)
        windows += run_windows
    course = f"{statistics.median(rates) / MiB:.2f} MiB/s" if rates else "-"
    if len(windows) >= 2:
        mean = statistics.mean(windows)
        spread = (f"{min(windows) / MiB:.2f} to {max(windows) / MiB:.2f} MiB/s, "
                  f"CV {statistics.stdev(windows) / mean * 100:.1f} %")
    else:
        spread = "-"
    wall = statistics.median(run["wall"] for run in runs)
    cpu = statistics.median(run["user"] + run["system"] for run in runs)
    rss = statistics.median(run["rss_kb"] for run in runs) / 1024
    print(f"| {label} | {whole / MiB:.2f} MiB/s | {whole / cap * 100:.1f} % | {course} | {spread} | "
          f"{wall:.2f} s | {cpu:.2f} s | {rss:.1f} MiB |")
print()
print("The rate over the pass is the packed bytes served over the wall time (connecting and installing "
      "included). The course is of the bytes TCP received from nginx (TLS records, so about 0.5 % above the "
      "bodies), sampled every 50 ms with ss: the rate between 5 % and 95 % of them, and its spread over the "
      "1 s windows of that part (-: too short to sample, or a connection closed between samples). CPU (user "
      "and system seconds), wall time and peak RSS are medians of the runs.")
