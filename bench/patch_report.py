"""Prints the patch-over-a-link rows (24) from what bench/patch_rows.sh left
in RESULTS_DIR/patch.json, as a Markdown table to paste into
bench/RESULTS.md: the kernel pair's patch through a delayed, capped link
against curl fetching one file of the same bytes, and on loopback against
the whole-file update.

    patch_report.py PATCH_JSON
"""
import json
import sys

figures = json.load(open(sys.argv[1]))
link = figures["link"]
loopback = figures["loopback"]
delta = link["delta"]
MB = 1e6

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
