"""Prints the benchmark table from hyperfine's JSON results.

    report.py RESULTS_DIR SIZES_JSON RSS_NOOP_KB RSS_LARGE_KB RUNS SCALE
"""
import json
import os
import platform
import subprocess
import sys

results, sizes_file, rss_noop, rss_large, runs, scale = sys.argv[1:7]
sizes = json.load(open(sizes_file))


def medians(name):
    data = json.load(open(os.path.join(results, name + ".json")))
    return {r["command"]: r["median"] for r in data["results"]}


def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor()


rows = []
m = medians("noop")
rows.append(("1", f"no-op pass, {sizes['noop_files']} files, {sizes['noop_bytes'] / 1e9:.2f} GB: updater vs cat",
             m["updater"] / m["cat"], "<= 2.0x", m["updater"] / m["cat"] <= 2.0,
             f"updater {m['updater']:.3f}s, cat {m['cat']:.3f}s, rhash --crc32 {m['rhash']:.3f}s"
             f" (updater vs rhash {m['updater'] / m['rhash']:.2f}x)"))
m = medians("inflate")
mb = sizes["inflate_bytes"] / 1e6
best = min(m["zlib-flate"], m["pigz"])
rows.append(("2", f"inflate {mb:.0f} MB: engine speed vs best of zlib-flate/pigz -dz", best / m["engine"],
             ">= 1.0x", best / m["engine"] >= 1.0,
             f"engine {mb / m['engine']:.0f} MB/s, zlib-flate {mb / m['zlib-flate']:.0f} MB/s, pigz {mb / m['pigz']:.0f} MB/s"))
m = medians("small")
rows.append(("3", f"{sizes['small_files']} files of 4 KiB over HTTPS: updater vs curl CLI + inflate",
             m["updater"] / m["curl"], "<= 1.3x", m["updater"] / m["curl"] <= 1.3,
             f"updater {m['updater']:.3f}s, curl {m['curl']:.3f}s"))
m = medians("large")
mb = sizes["large_bytes"] / 1e6
rows.append(("4", f"one {mb:.0f} MB file over HTTPS: updater vs curl piped to zlib-flate",
             m["updater"] / m["curl"], "<= 1.15x", m["updater"] / m["curl"] <= 1.15,
             f"updater {m['updater']:.3f}s, curl piped to zlib-flate {m['curl']:.3f}s"))
m = medians("pack")
mb = sizes["pack_bytes"] / 1e6
rows.append(("5", f"packing {mb:.0f} MB: quorvel-pack vs pigz -z -9", m["quorvel-pack"] / m["pigz"],
             "<= 1.2x", m["quorvel-pack"] / m["pigz"] <= 1.2,
             f"quorvel-pack {m['quorvel-pack']:.3f}s, pigz {m['pigz']:.3f}s"))
peak = max(int(rss_noop), int(rss_large)) / 1024
rows.append(("6", "peak RSS of the updater (no-op pass / large transfer)", peak, "< 32 MB", peak < 32,
             f"no-op {int(rss_noop) / 1024:.1f} MB, large transfer {int(rss_large) / 1024:.1f} MB"))

print(f"Machine: {cpu_model()}, {os.cpu_count()} cores, "
      f"{os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES') / 2**30:.0f} GiB, {platform.system()} {platform.release()}")
print(f"Medians of {runs} runs each (hyperfine, 1 warm-up), data scale {scale}, peers measured in the same run.")
print()
print("| # | measure | ratio | target | met | figures |")
print("|---|---|---|---|---|---|")
for number, what, ratio, target, met, figures in rows:
    value = f"{ratio:.1f} MB" if number == "6" else f"{ratio:.2f}x"
    print(f"| {number} | {what} | {value} | {target} | {'yes' if met else 'NO'} | {figures} |")
