# The release-series rows of bench/run patch (sourced by bench/patch_rows.sh,
# after bench/kernel_trees.sh): kernels 52 to 58 published one after the
# other into one update directory with the default settings, then players
# four and six releases behind patched from it.
#
#   each kernel tree ─► quorvel-pack over the directory of the one before
#       (its own bases folder) ─► wall, user and peak memory of the run,
#       the directory's size and that of update.deltas/ after it
#   installations of the releases 4 and 6 back ─► the updater on loopback
#       ─► nginx counts bytes and requests; the log's "not used" lines
#   the same distances ─► zstd --patch-from of each changed file
#       (bench/per_file_delta.py), the peer's bytes
#
# SERIES_PACKERS="LABEL=PACKER:UPDATER ..." publishes and patches once per
# pair (default: after=the packer and updater of this build), the peer once.
# SERIES_VERSIONS (default "52 53 54 55 56 57 58"), SERIES_BEHIND (default
# "4 6"). Results go to $results/series.json for bench/patch_report.py.

series_versions=${SERIES_VERSIONS:-52 53 54 55 56 57 58}
series_behind=${SERIES_BEHIND:-4 6}
series_packers=${SERIES_PACKERS:-after=$packer:$updater}
series_trees=$kernel_data/series
series_served=$data/served/series
series_work=$data/series-work

# series_version N: the package version of kernel 6.1.0-N
series_version() { echo "6.1.0-$1-amd64"; }

# series_publish LABEL PACKER VERSION: one release into LABEL's directory;
# prints "wall user peak_kb directory_bytes deltas_bytes own_deltas_bytes"
# (own: the delta files the new update.delta names)
series_publish() {
    local label=$1 publisher=$2 version=$3 out=$series_served/$1 timing
    timing=$(/usr/bin/time -f '%e %U %M' "$publisher" --quiet --jobs "$kernel_jobs" \
        --delta-bases "$series_work/$label.bases" "$series_trees/$version" "$out" 2>&1 >/dev/null | tail -1)
    local deltas=0 own=0
    [ -d "$out/update.deltas" ] && deltas=$(du -sb "$out/update.deltas" | cut -f1)
    if [ -f "$out/update.delta" ]; then
        own=$(awk '$1 == "file" { print $6 }' "$out/update.delta" | sort -u | sed "s|^|$out/update.deltas/|" |
            xargs -r stat -c %s | awk '{ s += $1 } END { print s + 0 }')
    fi
    echo "$timing $(du -sb "$out" | cut -f1) $deltas $own"
}

# series_patch LABEL UPDATER VERSION LAST: the updater from VERSION's tree
# to LAST's; prints "bytes requests seconds not_used_lines"
series_patch() {
    patch_tree "$2" "$series_trees/$3" "$series_trees/$4" "$site" "/series/$1/" "$series_work/install"
}

# series_peer OLD NEW: bytes of zstd --patch-from over every changed file
series_peer() {
    (cd "$series_trees/$2" && find . -type f -print0) |
        xargs -0 -P "$kernel_jobs" -n 64 python3 "$repo/bench/per_file_delta.py" zstd "$series_trees/$1" \
            "$series_trees/$2" | awk '{ s += $1 } END { print s + 0 }'
}

echo "== series: kernels ${series_versions// /, } into one directory" >&2
rm -rf "$series_trees" "$series_served" "$series_work" && mkdir -p "$series_trees" "$series_served" "$series_work"
series_last=
for number in $series_versions; do
    kernel_tree "$(series_version "$number")" "$series_trees/$number"
    series_last=$number
done
chmod -R a+rX "$series_served"
series_json=$series_work/series.txt
: >"$series_json"
for pair in $series_packers; do
    label=${pair%%=*}
    tools=${pair#*=}
    for number in $series_versions; do
        echo "   $label: publishing $number" >&2
        echo "publish $label $number $(series_publish "$label" "${tools%%:*}" "$number")" >>"$series_json"
    done
    chmod -R a+rX "$series_served"
    for behind in $series_behind; do
        number=$(echo $series_versions | tr ' ' '\n' | tail -n $((behind + 1)) | head -1)
        echo "   $label: patching $number ($behind behind)" >&2
        echo "patch $label $behind $(series_patch "$label" "${tools#*:}" "$number" "$series_last")" >>"$series_json"
    done
done
for behind in $series_behind; do
    number=$(echo $series_versions | tr ' ' '\n' | tail -n $((behind + 1)) | head -1)
    echo "   zstd --patch-from, $behind behind" >&2
    echo "peer $behind $(series_peer "$number" "$series_last")" >>"$series_json"
done
python3 - "$series_json" "$results/series.json" "$(uptime)" <<'PY'
import json, sys
rows = {"publish": [], "patch": [], "peer": [], "load": sys.argv[3].strip()}
for line in open(sys.argv[1]):
    fields = line.split()
    if fields[0] == "publish":
        label, release, wall, user, peak, size, deltas, own = fields[1:9]
        rows["publish"].append({"label": label, "release": release, "wall": float(wall), "user": float(user),
                                "peak_kb": int(peak), "directory": int(size), "deltas": int(deltas),
                                "own_deltas": int(own)})
    elif fields[0] == "patch":
        label, behind, size, requests, seconds, refused = fields[1:7]
        rows["patch"].append({"label": label, "behind": int(behind), "bytes": int(size),
                              "requests": int(requests), "seconds": float(seconds), "not_used_lines": int(refused)})
    else:
        rows["peer"].append({"behind": int(fields[1]), "bytes": int(fields[2])})
json.dump(rows, open(sys.argv[2], "w"), indent=1)
PY
