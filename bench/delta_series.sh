#!/bin/sh
# A series of releases packed into one update directory with deltas: what
# update.deltas/ holds after each release and how the run's time splits.
#
#   bench/delta_series.sh PACKER [WORK_DIR]
#
#   delta_series.py write (300 files, about 5 MB, each release changing
#   80 % of them by a few bytes) ─► quorvel-pack --delta-depth 3 per release ─► one line
#   per release: delta files update.delta names and their bytes (what
#   --prune would leave), files in update.deltas/ and their bytes (nothing
#   pruned), the packer's summary (the run's time, of it the deltas' time);
#   then, for players 1 to 4 releases behind the last one, how their deltas
#   lie (delta_series.py runs)
set -eu

packer=$1
work=${2:-$(mktemp -d)}
releases=${DELTA_SERIES_RELEASES:-5}
mkdir -p "$work"
rm -rf "$work/release" "$work/out" "$work/out.bases"

printf 'release  named  named bytes  files  bytes  summary\n'
for number in $(seq 1 "$releases"); do
    python3 "$(dirname "$0")/delta_series.py" write "$work/release" "$number"
    summary=$("$packer" --jobs 2 --delta-depth 3 "$work/release" "$work/out" 2>&1 | tail -n 1)
    named=0
    named_bytes=0
    if [ -f "$work/out/update.delta" ]; then
        awk '$1 == "file" { print $6 }' "$work/out/update.delta" | sort -u >"$work/named"
        named=$(wc -l <"$work/named")
        named_bytes=$(sed "s|^|$work/out/update.deltas/|" "$work/named" | xargs stat -c %s | awk '{ s += $1 } END { print s }')
    fi
    files=$(find "$work/out/update.deltas" -type f 2>/dev/null | wc -l)
    bytes=$(find "$work/out/update.deltas" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
    printf '%7s  %5s  %11s  %5s  %6s  %s\n' "$number" "$named" "$named_bytes" "$files" "$bytes" \
        "${summary#quorvel-pack: }"
done
[ -f "$work/out/update.delta" ] && python3 "$(dirname "$0")/delta_series.py" runs "$work/out/update.delta" "$releases"
