"""Prints the patch-over-a-link rows (24) from what bench/patch_rows.sh left
in RESULTS_DIR/patch.json, as a Markdown table to paste into
bench/RESULTS.md: the kernel pair's patch through a delayed, capped link
against curl fetching one file of the same bytes, and on loopback against
the whole-file update; then, when series.json lies beside it
(bench/patch_series.sh), the release-series rows: players far behind
against zstd --patch-from over the same distance, the directory's size
and each release's publishing time.

    patch_report.py PATCH_JSON
"""
import json
import os
import sys

MB = 1e6


def series_rows(path):
    figures = json.load(open(path))
    peers = {row["behind"]: row["bytes"] for row in figures["peer"]}
    print(f"Release series (load at the end: {figures['load']})")
    print()
    print("| who | behind | bytes | vs zstd --patch-from | target | requests | \"not used\" lines | seconds |")
    print("|---|---|---|---|---|---|---|---|")
    for row in figures["patch"]:
        peer = peers.get(row["behind"])
        ratio = f"{row['bytes'] / peer:.2f}x" if peer else "-"
        print(f"| {row['label']} | {row['behind']} | {row['bytes'] / MB:.1f} MB | {ratio} "
              f"(zstd {peer / MB if peer else 0:.1f} MB) | <= 1.5x | {row['requests']} | "
              f"{row['not_used_lines']} | {row['seconds']:.1f} |")
    print()
    print("| who | release | wall | user | peak RSS | directory | of it update.deltas/ | "
          "directory vs packed release + its deltas |")
    print("|---|---|---|---|---|---|---|---|")
    for row in figures["publish"]:
        packed = row["directory"] - row["deltas"]
        own = row.get("own_deltas")
        print(f"| {row['label']} | {row['release']} | {row['wall']:.1f} s | {row['user']:.1f} s | "
              f"{row['peak_kb'] / 1024:.0f} MB | {row['directory'] / MB:.1f} MB | {row['deltas'] / MB:.1f} MB | "
              f"{row['directory'] / (packed + own) if own else 0:.2f}x |")


if not os.path.exists(sys.argv[1]):
    series_rows(os.path.join(os.path.dirname(sys.argv[1]), "series.json"))
    sys.exit(0)
figures = json.load(open(sys.argv[1]))
link = figures["link"]
loopback = figures["loopback"]
delta = link["delta"]

print(f"24. The patch of {' -> '.join(figures['packages'])} over a {figures['rtt_ms']} ms, "
      f"{figures['rate']}bit/s link")
print()
print("| measure | ratio | target | figures |")
print("|---|---|---|---|")
ratio = delta["seconds"] / link["curl_one_file_seconds"]
print(f"| patch vs curl, one file of the same bytes, same link | {ratio:.2f}x | <= 1.5x (aim 1.2x) | "
      f"updater {delta['seconds']:.1f} s, curl {link['curl_one_file_seconds']:.1f} s, "
      f"{delta['bytes'] / MB:.1f} MB |")
per_request = delta["bytes"] / max(delta["requests"], 1) / MB
print(f"| requests of the patch | {delta['requests']} | one per 4 MB plus the small files | "
      f"{per_request:.1f} MB a request |")
ratio = loopback["delta"]["seconds"] / loopback["whole"]["seconds"]
print(f"| loopback: delta patch vs whole-file update | {ratio:.2f}x | <= 1.0x | "
      f"delta {loopback['delta']['seconds']:.1f} s ({loopback['delta']['bytes'] / MB:.1f} MB, "
      f"{loopback['delta']['requests']} requests), whole {loopback['whole']['seconds']:.1f} s "
      f"({loopback['whole']['bytes'] / MB:.1f} MB, {loopback['whole']['requests']} requests) |")
print()
print(f"Publishing the new release over the old one with deltas took {figures['pack_seconds']:.1f} s.")
series = os.path.join(os.path.dirname(sys.argv[1]), "series.json")
if os.path.exists(series):
    print()
    series_rows(series)
