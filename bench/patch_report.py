"""Prints the patch-over-a-link rows (24) from what bench/patch_rows.sh left
in RESULTS_DIR/patch.json, as a Markdown table to paste into
bench/RESULTS.md: the kernel pair's patch through a delayed, capped link
against curl fetching one file of the same bytes, and on loopback against
the whole-file update; with an earlier build's column beside when the run
had one (PATCH_BEFORE_UPDATER), medians over PATCH_RUNS.

    patch_report.py PATCH_JSON
"""
import json
import sys

figures = json.load(open(sys.argv[1]))
MB = 1e6
columns = [("before", figures["before"])] if "before" in figures else []
columns.append(("after" if columns else "this build", figures))


def best(run):
    return f", best {run['best']:.1f} s" if "best" in run else ""


def link_row(column):
    delta, curl = column["link"]["delta"], column["link"]["curl_one_file_seconds"]
    return f"{delta['seconds'] / curl:.2f}x ({delta['seconds']:.1f} s against {curl:.1f} s{best(delta)})"


def cpu_row(column):
    loopback, link = column["loopback"]["delta"], column["link"]["delta"]
    if "cpu" not in loopback:
        return "-"
    return f"{loopback['cpu']:.2f} s on loopback, {link['cpu']:.2f} s over the link"


def requests_row(column):
    delta = column["link"]["delta"]
    return f"{delta['requests']} ({delta['bytes'] / MB:.1f} MB)"


def loopback_row(column):
    delta, whole = column["loopback"]["delta"], column["loopback"]["whole"]
    return (f"{delta['seconds'] / whole['seconds']:.2f}x ({delta['seconds']:.1f} s against "
            f"{whole['seconds']:.1f} s{best(delta)})")


print(f"24. The patch of {' -> '.join(figures['packages'])} over a {figures['rtt_ms']} ms, "
      f"{figures['rate']}bit/s link; load average {figures.get('load', ['?'])[0]} at the start, "
      f"{figures.get('load', ['?', '?'])[-1]} at the end")
print()
print("| measure | target | " + " | ".join(name for name, _ in columns) + " |")
print("|---|---|" + "---|" * len(columns))
rows = [("patch vs curl, one file of the same bytes", "<= 1.5x (aim 1.2x)", link_row),
        ("requests of the patch", "one per 4 MB, plus the small files", requests_row),
        ("loopback: the delta patch vs the whole-file update", "<= 1.0x", loopback_row),
        ("CPU of the delta patch (user + system)", "-", cpu_row)]
for measure, target, row in rows:
    print(f"| {measure} | {target} | " + " | ".join(row(column) for _, column in columns) + " |")
print()
runs = figures.get("runs", {})
for who, rows_of in runs.items():
    for row, taken in rows_of.items():
        print(f"{who} {row}: " + ", ".join(f"{run['seconds']:.2f} s ({run.get('cpu', 0):.2f} s CPU)"
                                            for run in taken))
print(f"Publishing the new release over the old one with deltas took {figures['pack_seconds']:.1f} s.")
