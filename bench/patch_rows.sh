# The patch-over-a-distant-link rows of bench/run (sourced by it, after its
# nginx is up; `bench/run patch` runs only them): what a player far from the
# server waits for the kernel release pair's patch, against one file of the
# same bytes through the same link.
#
#   old and new kernel trees ─► quorvel-pack old, then new over a copy of
#       its directory (deltas at the default depth), and a whole-file copy
#       (update.dat and the packed files only)
#   an installation holding old ─► the updater through bench/link_proxy.py
#       (PATCH_RTT_MS round trip, PATCH_RATE cap) ─► nginx counts bytes and
#       requests ─► a file of exactly those bytes fetched by curl through
#       the same proxy
#   on loopback: the delta patch against the whole-file update
#
# Results go to $results/patch.json for bench/patch_report.py.
#
# PATCH_ROWS picks the rows: "pair series" (default), "pair" or "series" (a
# release series and players far behind, bench/patch_series.sh).
# PATCH_RUNS repeats the pair's rows (medians reported); PATCH_BEFORE_UPDATER
# names an earlier build's updater, run beside this one in each repeat, so
# each before and after pair meets the same load.

. "$repo/bench/kernel_trees.sh"
patch_rows=${PATCH_ROWS:-pair series}
case " $patch_rows " in *" pair "*) ;; *)
    . "$repo/bench/patch_series.sh"
    return 0 ;;
esac
patch_rtt_ms=${PATCH_RTT_MS:-50}
patch_rate=${PATCH_RATE:-100M}
patch_served=$data/served/patch
patch_work=$data/patch-work

echo "== 24. the kernel pair's patch over a ${patch_rtt_ms} ms, ${patch_rate}bit/s link" >&2
rm -f "$kernel_data/packages.txt"
kernel_tree "$kernel_old" "$kernel_data/old"
kernel_tree "$kernel_new" "$kernel_data/new"
rm -rf "$patch_served" "$patch_work" && mkdir -p "$patch_served" "$patch_work"
"$packer" --quiet --jobs "$kernel_jobs" --delta-bases "$patch_work/bases" "$kernel_data/old" "$patch_work/old"
cp -al "$patch_work/old" "$patch_served/delta"
patch_pack_seconds=$(seconds "$packer" --quiet --jobs "$kernel_jobs" --delta-bases "$patch_work/bases" \
    "$kernel_data/new" "$patch_served/delta")
cp -al "$patch_served/delta" "$patch_served/whole"
rm -rf "$patch_served/whole/update.idx" "$patch_served/whole/update.delta" "$patch_served/whole/update.deltas"
chmod -R a+rX "$patch_served"

# patch_run CLIENT SUFFIX SITE: CLIENT from old to new against SITE/patch/SUFFIX/,
# checked; prints "bytes requests seconds"
patch_run() {
    local fields
    fields=$(patch_tree "$1" "$kernel_data/old" "$kernel_data/new" "$3" "/patch/$2/" "$patch_work/install")
    echo "${fields% *}"
}

# patch_timed CLIENT NAME: a wrapper running CLIENT under /usr/bin/time, its
# user and system seconds written to $patch_cpu (a loaded machine stretches
# the wall time far more than the CPU time)
patch_timed() {
    local wrapper=$patch_work/timed-$2
    printf '#!/bin/sh\nexec /usr/bin/time -f "%%U %%S" -o "%s" "%s" "$@"\n' "$patch_cpu" "$1" >"$wrapper"
    chmod +x "$wrapper"
    echo "$wrapper"
}

# patch_runs ROW SUFFIX SITE: the updater (and the earlier one, when given)
# one after the other, so each pair meets the same load; one line
# "ROW who bytes requests seconds cpu_seconds" each into $patch_lines
patch_runs() {
    local who client
    for who in after ${patch_before:+before}; do
        client=$patch_work/timed-$who
        echo "$1 $who $(patch_run "$client" "$2" "$3") $(awk '{ print $1 + $2 }' "$patch_cpu")" >>"$patch_lines"
    done
}

patch_repeats=${PATCH_RUNS:-1}
patch_before=${PATCH_BEFORE_UPDATER:-}
patch_lines=$patch_work/runs.txt
patch_cpu=$patch_work/cpu.txt
: >"$patch_lines"
patch_timed "$updater" after >/dev/null
if [ -n "$patch_before" ]; then
    patch_timed "$patch_before" before >/dev/null
fi
patch_load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq "$patch_repeats"); do
    patch_runs loopback-delta delta "$site"
    patch_runs loopback-whole whole "$site"
done
start_link_proxy --rtt-ms "$patch_rtt_ms" --rate "$patch_rate"
patch_timed "$(command -v curl)" curl >/dev/null
# One file of the bytes the patch moved, through the same link, after each
# pair of patches.
patch_bytes=
for _ in $(seq "$patch_repeats"); do
    patch_runs link-delta delta "$PROXY_SITE"
    if [ -z "$patch_bytes" ]; then
        patch_bytes=$(awk '$1 == "link-delta" && $2 == "after" { print $3; exit }' "$patch_lines")
        head -c "$patch_bytes" /dev/urandom > "$patch_served/one-file.bin"
        chmod a+r "$patch_served/one-file.bin"
    fi
    echo "curl after $patch_bytes 1 $(seconds "$patch_work/timed-curl" --silent --show-error --fail --cacert "$ca" -o /dev/null \
        "$PROXY_SITE/patch/one-file.bin") $(awk '{ print $1 + $2 }' "$patch_cpu")" >>"$patch_lines"
done
stop_link_proxy
rm -f "$patch_served/one-file.bin"
patch_load_end=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$results/patch.json" "$patch_lines" <<PY
import json, statistics, sys
runs = {}
for line in open(sys.argv[2]):
    row, who, size, requests, seconds, cpu = line.split()
    runs.setdefault(who, {}).setdefault(row, []).append(
        {"bytes": int(size), "requests": int(requests), "seconds": float(seconds), "cpu": float(cpu)})
def median(who, row):
    taken = runs.get(who, {}).get(row, [])
    if not taken:
        return None
    middle = sorted(taken, key=lambda run: run["seconds"])[(len(taken) - 1) // 2]
    return dict(middle, seconds=statistics.median(run["seconds"] for run in taken),
                best=min(run["seconds"] for run in taken), cpu=statistics.median(run["cpu"] for run in taken))
def column(who):
    return {"loopback": {"delta": median(who, "loopback-delta"), "whole": median(who, "loopback-whole")},
            "link": {"delta": median(who, "link-delta"),
                     "curl_one_file_seconds": median("after", "curl")["seconds"]}}
figures = {
    "packages": open("$kernel_data/packages.txt").read().split(),
    "rtt_ms": $patch_rtt_ms, "rate": "$patch_rate", "pack_seconds": $patch_pack_seconds,
    "load": ["$patch_load_start", "$patch_load_end"], "runs": runs,
}
figures.update(column("after"))
if "before" in runs:
    figures["before"] = column("before")
json.dump(figures, open(sys.argv[1], "w"), indent=1)
PY
case " $patch_rows " in *" series "*) . "$repo/bench/patch_series.sh" ;; esac
