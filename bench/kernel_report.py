"""Prints the kernel release pair rows (22-23) from what bench/kernel_rows.sh
left in RESULTS_DIR/kernel.json, as Markdown tables to paste into
bench/RESULTS.md: publishing time, the update directory's size, and bytes,
requests and wall time of each way to patch the old release to the new.

    kernel_report.py KERNEL_JSON
"""
import json
import sys

figures = json.load(open(sys.argv[1]))
MB = 1e6


def mb(count):
    return f"{count / MB:,.1f} MB"


def seconds(value):
    return f"{value:,.1f} s"


publish = figures["publish"]
directory = figures["directory"]
updater = figures["updater"]
zstd = figures["zstd"]["all"][0]

print(f"Packages: {', '.join(figures['packages'])}; {figures['files']:,} files, {mb(figures['tree_bytes'])} "
      f"unpacked; versioned names made stable. {figures['jobs']} jobs where a tool takes them.")
print()
print("22. Publishing the new release")
print()
print("| | time |")
print("|---|---|")
print(f"| quorvel-pack, the old release into an empty directory | {seconds(publish['old_fresh'])} |")
print(f"| quorvel-pack, the new release over it, `--delta-depth 0` | {seconds(publish['new_plain'])} |")
print(f"| quorvel-pack, the new release over it, with deltas (default depth) | {seconds(publish['new_delta'])} |")
print(f"| pigz -9, each file of the new tree | {seconds(publish['pigz'])} |")
print(f"| casync make of the new tree, empty store | {seconds(publish['casync_make'])} |")
print()
print(f"quorvel-pack's summary with deltas: `{figures['pack_summary']}`")
print()
print("| update directory | size |")
print("|---|---|")
print(f"| without deltas | {mb(directory['without'])} |")
print(f"| with deltas | {mb(directory['with_deltas'])} "
      f"(+{(directory['with_deltas'] / directory['without'] - 1) * 100:.1f} %; update.deltas/ {mb(directory['deltas'])}) |")
print(f"| what the bases folder beside it adds on disk (not uploaded; the replaced versions) | {mb(directory['bases'])} |")
print()
print("23. Patching an installed old release to the new one")
print()
print("| | bytes fetched | × zstd --patch-from | requests | loopback | 20 ms |")
print("|---|---|---|---|---|---|")


def row(name, fetched, requests="—", loopback=None, rtt20=None):
    print(f"| {name} | {mb(fetched)} | {fetched / zstd:.2f}× | {requests} | "
          f"{seconds(loopback) if loopback is not None else '—'} | {seconds(rtt20) if rtt20 is not None else '—'} |")


for key, name in (("delta", "the updater, directory with deltas"), ("plain", "the updater, directory without deltas"),
                  ("whole", "the updater, whole files only")):
    run = updater[key]
    row(name, run["bytes"], f"{run['requests']:,}", run["loopback_seconds"], run["rtt20_seconds"])
casync, zsync, rsync = figures["casync"], figures["zsync"], figures["rsync"]
row("casync, the old tree as seed", casync["fetched"][0], f"{casync['fetched'][1]:,}", casync["seconds"])
row("zsync, one tar, the old tar as seed", zsync["fetched"][0], f"{zsync['fetched'][1]:,}", zsync["seconds"])
row(f"rsync -az from a daemon on loopback (sent {mb(rsync['sent'])})", rsync["received"], "1 connection",
    rsync["seconds"])
changed, added = figures["zstd"]["changed"], figures["zstd"]["added"]
row(f"zstd -19 --long --patch-from per changed file ({changed[1]:,}), plus zstd of the added ({added[1]:,})", zstd)
row("xdelta3 -9 the same way", figures["xdelta3"]["all"][0])
whole = updater["whole"]
listed = figures.get("listed")
if listed:
    whole_files = listed.get("whole", [0, 0])
    fetch = listed["deltas"][0] + whole_files[0] + listed["index"]
    print(f"| what update.delta lists for this patch: {listed['deltas'][1]:,} deltas from the old release "
          f"({mb(listed['deltas'][0])}), {whole_files[1]:,} changed files without one fetched whole "
          f"({mb(whole_files[0])}), update.delta ({mb(listed['index'])}) | {mb(fetch)} | "
          f"{fetch / zstd:.2f}× | {listed['deltas'][1] + whole_files[1] + 1:,} | — | — |")
print()
for key in ("delta", "plain"):
    run = updater[key]
    print(f"- {key}: {run['bytes'] / whole['bytes']:.2f}× the whole-file bytes; wall time "
          f"{run['loopback_seconds'] / whole['loopback_seconds']:.2f}× on loopback, "
          f"{run['rtt20_seconds'] / whole['rtt20_seconds']:.2f}× at 20 ms against the whole-file update")
