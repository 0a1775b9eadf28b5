"""Prints the benchmark table from hyperfine's JSON results and the figures
bench/run leaves beside them (peak RSS per run, bytes nginx served).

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


def peak_rss_mb(name):
    """Largest of the peak RSS figures /usr/bin/time appended, one a run."""
    with open(os.path.join(results, name + ".txt")) as f:
        return max(int(line) for line in f if line.strip().isdigit()) / 1024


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
rows.append(("6", "peak RSS of the updater (no-op pass / large transfer)", f"{peak:.1f} MB", "< 32 MB", peak < 32,
             f"no-op {int(rss_noop) / 1024:.1f} MB, large transfer {int(rss_large) / 1024:.1f} MB"))

link = json.load(open(os.path.join(results, "link-figures.json")))
packed_mb = link["packed"] / 1e6
n = link["transfers"]
m = medians("link")
gbit = link["packed"] * 8 / 1e9 / m["proxy"]
rows.append(("7", "link simulator: one transfer through the proxy, no delay, no cap",
             f"{gbit:.2f} Gbit/s", ">= 1 Gbit/s", gbit >= 1.0,
             f"curl through the proxy {packed_mb / m['proxy']:.0f} MB/s, direct {packed_mb / m['direct']:.0f} MB/s"))
for number, rtt in (("8", 20), ("9", 50)):
    m = medians(f"distant{rtt}")
    rows.append((number, f"{sizes['small_files']} files of 4 KiB over HTTPS, {rtt} ms round trip: "
                 f"updater vs curl --parallel --parallel-max {n}",
                 m["updater"] / m["curl"], "<= 1.2x", m["updater"] / m["curl"] <= 1.2,
                 f"updater {m['updater']:.3f}s, curl {m['curl']:.3f}s (fetch only)"))
wide = link.get("wide_peer", 50)
m = medians("distant50")
rows.append(("9a", f"{sizes['small_files']} files of 4 KiB over HTTPS, 50 ms round trip: "
             f"updater ({n} streams) vs curl --parallel --parallel-max {wide}",
             m["updater"] / m[f"curl-{wide}"], "<= 1.2x", m["updater"] / m[f"curl-{wide}"] <= 1.2,
             f"updater {m['updater']:.3f}s, curl --parallel-max {wide} {m[f'curl-{wide}']:.3f}s (fetch only)"))
m = medians("capped")
mb = sizes["large_bytes"] / 1e6
rows.append(("10", f"one {mb:.0f} MB file ({packed_mb:.0f} MB packed) over HTTPS at a 1 Gbit/s cap: "
             "updater vs curl piped to zlib-flate",
             m["updater"] / m["curl"], "<= 1.05x", m["updater"] / m["curl"] <= 1.05,
             f"updater {m['updater']:.3f}s, curl piped to zlib-flate {m['curl']:.3f}s"
             f" ({link['packed'] * 8 / 1e9 / m['curl']:.2f} Gbit/s)"))
resume = json.load(open(os.path.join(results, "resume.json")))


def served(text):
    """'BYTES STATUS [RANGE] ...' from bench/run -> (bytes, 'STATUS [RANGE], ...')"""
    total, *requests = text.split(" ", 1)
    return int(total), requests[0].strip() if requests else "no request"


killed, killed_requests = served(resume["killed"])
rerun, rerun_requests = served(resume["rerun"])
share = rerun / resume["packed"]
staged = (f"{int(resume['staged']) / 1e6:.1f} MB in {resume['staging_dir']} at the kill" if resume["staged"]
          else f"no {resume['staging_dir']} folder at the kill")
rows.append(("11", f"resume: {packed_mb:.0f} MB packed, killed at about half, rerun: bytes the rerun fetched",
             f"{share:.0%}", "<= 55%", share <= 0.55,
             f"line capped to carry the file in {resume['seconds']} s, updater killed {resume['seconds'] / 2:g} s "
             f"into it; nginx sent {killed / 1e6:.1f} MB to the killed run ({killed / resume['packed']:.0%}: what "
             f"the line carried plus what sat in socket buffers; {killed_requests}), "
             f"rerun {rerun / 1e6:.1f} MB in {resume['rerun_seconds']:.1f} s ({rerun_requests}); {staged}"))
distant = {rtt: peak_rss_mb(f"rss-distant{rtt}") for rtt in (20, 50)}
capped = peak_rss_mb("rss-capped")
peak = max(*distant.values(), capped)
rows.append(("12", f"peak RSS of the updater with up to {n} transfers in flight", f"{peak:.1f} MB", "< 32 MB",
             peak < 32, f"small files at 20 ms {distant[20]:.1f} MB, at 50 ms {distant[50]:.1f} MB, "
             f"large file at 1 Gbit/s {capped:.1f} MB"))

print(f"Machine: {cpu_model()}, {os.cpu_count()} cores, "
      f"{os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES') / 2**30:.0f} GiB, {platform.system()} {platform.release()}")
print(f"Medians of {runs} runs each (hyperfine, 1 warm-up; rows 7: 3 runs, 8-9: {link['distant_runs']} runs, "
      f"no warm-up), data scale {scale}, peers measured in the same run.")
print()
print("| # | measure | ratio | target | met | figures |")
print("|---|---|---|---|---|---|")
for number, what, ratio, target, met, figures in rows:
    value = ratio if isinstance(ratio, str) else f"{ratio:.2f}x"
    print(f"| {number} | {what} | {value} | {target} | {'yes' if met else 'NO'} | {figures} |")
