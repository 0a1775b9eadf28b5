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

# patch_run SUFFIX SITE: the updater from old to new against SITE/patch/SUFFIX/,
# checked; prints "bytes requests seconds"
patch_run() {
    local fields
    fields=$(patch_tree "$updater" "$kernel_data/old" "$kernel_data/new" "$2" "/patch/$1/" "$patch_work/install")
    echo "${fields% *}"
}

patch_loopback_delta=$(patch_run delta "$site")
patch_loopback_whole=$(patch_run whole "$site")
start_link_proxy --rtt-ms "$patch_rtt_ms" --rate "$patch_rate"
patch_link_delta=$(patch_run delta "$PROXY_SITE")
# One file of the bytes the patch moved, through the same link.
patch_bytes=${patch_link_delta%% *}
head -c "$patch_bytes" /dev/urandom > "$patch_served/one-file.bin"
chmod a+r "$patch_served/one-file.bin"
patch_curl_seconds=$(seconds curl --silent --show-error --fail --cacert "$ca" -o /dev/null \
    "$PROXY_SITE/patch/one-file.bin")
stop_link_proxy
rm -f "$patch_served/one-file.bin"

python3 - "$results/patch.json" <<PY
import json, sys
def run(text):
    fields = text.split()
    return {"bytes": int(fields[0]), "requests": int(fields[1]), "seconds": float(fields[2])}
json.dump({
    "packages": open("$kernel_data/packages.txt").read().split(),
    "rtt_ms": $patch_rtt_ms, "rate": "$patch_rate", "pack_seconds": $patch_pack_seconds,
    "loopback": {"delta": run("$patch_loopback_delta"), "whole": run("$patch_loopback_whole")},
    "link": {"delta": run("$patch_link_delta"), "curl_one_file_seconds": $patch_curl_seconds},
}, open(sys.argv[1], "w"), indent=1)
PY
case " $patch_rows " in *" series "*) . "$repo/bench/patch_series.sh" ;; esac
