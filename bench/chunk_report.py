"""Prints the patch rows (13-21) from what bench/chunk_rows.sh left in the
results folder: bytes and requests nginx served to the updater, zsync and
casync, the figures of the indexes, the update directory's size, and
hyperfine's timings.

    chunk_report.py RESULTS_DIR CHUNK_SIZES_JSON RUNS SCALE
"""
import json
import os
import sys

results, sizes_file, runs, scale = sys.argv[1:5]
sizes = json.load(open(sizes_file))
store = json.load(open(os.path.join(results, "chunk-store.json")))
KINDS = {"a": "(a) 100 scattered 4 KiB edits", "b": "(b) 1 MiB inserted near the start",
         "c": "(c) 10 % rewritten"}


def load(name):
    return json.load(open(os.path.join(results, name + ".json")))


def median(name):
    return {r["command"]: r["median"] for r in load(name)["results"]}


def served(text):
    total, count = text.split()
    return int(total), int(count)


def mb(n):
    return f"{n / 1e6:.1f} MB"


def peak_rss_mb(name):
    with open(os.path.join(results, name + ".txt")) as f:
        return max(int(line) for line in f if line.strip().isdigit()) / 1024


rows = []
gb = sizes["size"] / 1e9
for number, kind in (("13", "a"), ("14", "b"), ("15", "c")):
    fetched = load(f"chunk-fetched-{kind}")["fetched"]
    requests = load(f"chunk-fetched-{kind}")["requests"]
    peers = load(f"chunk-peers-{kind}")
    zsync, _ = served(peers["zsync"])
    casync, casync_requests = served(peers["casync"])
    figures = store[kind]
    whole = figures["whole_packed"]
    lower = figures["missing_packed"] + figures["index"]
    how = "the whole file" if fetched >= 0.9 * whole else "by chunks"
    detail = (f"updater {mb(fetched)} in {requests} requests ({how}); zsync {mb(zsync)} (control file "
              f"{mb(peers['zsync_control'])}); casync {mb(casync)} in {casync_requests} requests; packed whole "
              f"file {mb(whole)}; the index lists {figures['chunks']} chunks, {figures['missing']} not in the old "
              f"pack: {mb(figures['missing_packed'])} packed + update.idx {figures['index'] / 1e3:.0f} kB = "
              f"{lower / whole:.1%} of the whole file")
    if kind == "c":
        changed = sizes["changed_packed_c"]
        ratio = fetched / changed
        rows.append((number, f"{KINDS[kind]} of a {gb:.2f} GB pack: bytes the updater fetched vs the zlib -9 "
                     f"size of the changed 10 % ({mb(changed)})", f"{ratio:.2f}x", "<= 1.3x", ratio <= 1.3,
                     detail + f"; zsync {zsync / changed:.2f}x, casync {casync / changed:.2f}x of the changed 10 %"))
    else:
        share = fetched / whole
        rows.append((number, f"{KINDS[kind]} of a {gb:.2f} GB pack: bytes the updater fetched vs the packed "
                     "whole file", f"{share:.1%}", "<= 5 % and <= zsync", share <= 0.05 and fetched <= zsync,
                     detail + f"; zsync {zsync / whole:.1%}, casync {casync / whole:.1%} of the whole file"))

for number, suffix, where in (("16", "", "on loopback"), ("17", "-rtt20", "at 20 ms round trip")):
    parts, worst = [], 0.0
    for kind in "abc":
        chunked = next(iter(median(f"chunk-updater-{kind}{suffix}").values()))
        whole = next(iter(median(f"chunk-updater-{kind}-whole{suffix}").values()))
        worst = max(worst, chunked / whole)
        parts.append(f"{kind}: {chunked:.2f}s vs whole file {whole:.2f}s")
        if not suffix:
            peers = load(f"chunk-peers-{kind}")
            parts[-1] += f" (zsync {peers['zsync_seconds']:.2f}s, casync {peers['casync_seconds']:.2f}s, plain HTTP)"
    rows.append((number, f"patch wall time {where}: updater on the patch vs the whole-file update (worst of a, b, c)",
                 f"{worst:.2f}x", "<= 1.0x", worst <= 1.0, "; ".join(parts)))

m = median("chunk-publish")
ratio = m["quorvel-pack"] / m["pigz"]
rows.append(("18", f"publishing the {gb:.2f} GB pack with chunks: quorvel-pack vs pigz -z -9",
             f"{ratio:.2f}x", "report", True,
             f"quorvel-pack {m['quorvel-pack']:.2f}s (without chunks {m['quorvel-pack-whole-only']:.2f}s), "
             f"pigz -9 {m['pigz']:.2f}s, casync make {m['casync-make']:.2f}s "
             f"(quorvel-pack vs casync make {m['quorvel-pack'] / m['casync-make']:.2f}x); with chunks vs without "
             f"{m['quorvel-pack'] / m['quorvel-pack-whole-only']:.2f}x (target <= 1.2x)"))

rss = {kind: peak_rss_mb(f"chunk-rss-{kind}") for kind in "abc"}
peak = max(rss.values())
rows.append(("19", f"peak RSS of the updater patching a {gb:.2f} GB file", f"{peak:.1f} MB", "< 32 MB", peak < 32,
             ", ".join(f"{kind} {value:.1f} MB" for kind, value in rss.items())))

directory = store["directory"]
now = directory["flushed"] + directory["index"]
before = directory["compress2"] + directory["separate_store"] + directory["index"]
rows.append(("20", f"update directory for the {gb:.2f} GB pack: packed file + update.idx vs the separate chunk store "
             "beside compress2's file", f"{now / before:.2f}x", "report", True,
             f"now {mb(now)}; before {mb(before)} (compress2 {mb(directory['compress2'])} + chunk store "
             f"{mb(directory['separate_store'])})"))
cost = directory["flushed"] / directory["compress2"] - 1
rows.append(("21", "what the full flushes at every chunk cost at -9: flushed packed file vs compress2's",
             f"+{cost:.2%}", "< 1 %", cost < 0.01,
             f"flushed {directory['flushed']:,} bytes, compress2 {directory['compress2']:,} bytes"))

print(f"Patch rows: a synthetic pack of {sizes['size'] / 1e6:.0f} MB (scale {scale}), "
      f"{runs} timed run(s) per row, peers measured in the same run.")
print()
print("| # | measure | value | target | met | figures |")
print("|---|---|---|---|---|---|")
for number, what, value, target, met, figures in rows:
    print(f"| {number} | {what} | {value} | {target} | {'yes' if met else 'NO'} | {figures} |")
