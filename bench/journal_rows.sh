#!/usr/bin/env bash
# The verification journal's rows: what a start costs when nothing changed.
#
#   bench/journal_rows.sh      (BENCH_SCALE, BENCH_RUNS, BENCH_DIR as bench/run;
#                               BENCH_UPDATER: another updater build to time)
#
#   - 10,000 files of 1 MiB, all current: the first no-op pass (no journal:
#     every byte read) and the second (journal present) against one stat per
#     file plus the manifest fetch, and --verify against cat of every file;
#   - 100,000 files of 64 bytes: the second no-op pass and its peak RSS;
#   - the 10,000 files again, the one in the middle of update.dat changed on
#     the server: seconds from the start to the request for it, and to the
#     end, with the journal, without it (every file read) and with --verify
#     (nginx's $msec against the shell's clock just before the start; the
#     old copy put back before each run and at the end).
# Cold-cache rows too when the page cache can be dropped (root: writing
# /proc/sys/vm/drop_caches before each timed run); warm only otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/lib/loopback-server.sh

scale=${BENCH_SCALE:-1}
runs=${BENCH_RUNS:-5}
data=${BENCH_DIR:-/tmp/quorvel-bench}/journal
updater=${BENCH_UPDATER:-}
if [ -z "$updater" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target quorvel-updater >/dev/null
    updater=$repo/build/release/src/shell/console/quorvel-updater
fi
scaled() { python3 -c "print(max(1, int($1 * $scale)))"; }
large_count=$(scaled 10000)
small_count=$(scaled 100000)

mkdir -p "$data" && chmod 755 "$data"
results=$data/results
rm -rf "$results" && mkdir -p "$results"

for set in large small; do
    count=$large_count size=1048576
    [ $set = small ] && count=$small_count size=64
    if [ "$(cat "$data/$set.made" 2>/dev/null)" != "$count $size" ]; then
        rm -rf "$data/$set"
        python3 bench/make_journal_data.py "$data/$set/install" "$data/served/$set" "$count" "$size"
        echo "$count $size" > "$data/$set.made"
    fi
done

stale_at=$((large_count / 2))
old=$data/stale-old.bin
rm -rf "$data/served/stale"
python3 bench/make_stale_data.py "$data/large/install" "$data/served/large/update.dat" "$data/served/stale" \
    "$stale_at" "$old"
stale_name=$(sed -n "$((stale_at + 1))p" "$data/served/stale/update.dat" | cut -d, -f1)
# The installed game stays all current: the old copy back whatever happens.
trap 'cp "$old" "$data/large/install/$stale_name"; stop_loopback_nginx' EXIT

make_loopback_ca "$data/server"
start_loopback_nginx "$data/server" "$data/served" "access_log $data/server/timed.log timed;" \
    "log_format timed '\$msec \$request_uri';"
site="https://localhost:$NGINX_PORT"
ca=$data/server/ca.pem
run="env QUORVEL_CA_BUNDLE=$ca QUORVEL_SITE_URL=$site"

measure() {
    local name=$1
    shift
    hyperfine --style none --runs "$runs" --warmup 1 --export-json "$results/$name.json" "$@" \
        >"$results/$name.txt" 2>&1 || { cat "$results/$name.txt" >&2; return 1; }
}
median() { python3 -c "import json,sys; print('%.3f' % json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['median'])" "$@"; }

large=$data/large/install
measure large \
    -n first "cd $large && rm -f .quorvel/journal && $run/large/ $updater" \
    -n second "cd $large && $run/large/ $updater" \
    -n stat-walk "cd $large && find data -type f -printf '%s %T@\n' >/dev/null && curl -s --cacert $ca -o /dev/null $site/large/update.dat" \
    -n verify "cd $large && $run/large/ $updater --verify" \
    -n cat "cd $large && find data -type f -exec cat {} + >/dev/null"

small=$data/small/install
(cd "$small" && $run/small/ "$updater" >/dev/null 2>&1)  # the journal, once
measure small -n second "cd $small && $run/small/ $updater"
rss=$(cd "$small" && /usr/bin/time -f %M $run/small/ "$updater" 2>&1 >/dev/null | tail -1)
journal_bytes=$(stat -c %s "$small/.quorvel/journal")

first=$(median "$results/large.json" 0) second=$(median "$results/large.json" 1)
walk=$(median "$results/large.json" 2) verify=$(median "$results/large.json" 3) cat=$(median "$results/large.json" 4)
small_second=$(median "$results/small.json" 0)
ratio() { python3 -c "print('%.2fx' % ($1 / $2))"; }
echo "| measure | ratio | target | figures |"
echo "|---|---|---|---|"
echo "| $large_count x 1 MiB, second no-op pass vs first | $(ratio "$second" "$first") | <= 0.1x | second ${second}s, first ${first}s |"
echo "| $large_count x 1 MiB, second no-op pass vs stat walk + manifest fetch | $(ratio "$second" "$walk") | <= 1.5x | second ${second}s, find -printf + curl ${walk}s |"
echo "| $large_count x 1 MiB, --verify vs cat (warm) | $(ratio "$verify" "$cat") | <= 1.0x | --verify ${verify}s, cat ${cat}s |"
echo "| $small_count x 64 B, second no-op pass | ${small_second}s | <= 2 s | journal $journal_bytes bytes |"
echo "| $small_count x 64 B, peak RSS of the second pass | $((rss / 1024)) MB | <= 64 MB | ${rss} KiB |"

# One run with the stale file: the old copy back, the journal as the case
# wants it; prints the seconds from the start to its request and to the end.
stale_run() {
    local mode=$1 args=()
    cp "$old" "$large/$stale_name"
    [ "$mode" = "without journal" ] && rm -f "$large/.quorvel/journal"
    [ "$mode" = --verify ] && args=(--verify)
    : > "$data/server/timed.log"
    local start end requested
    start=$(date +%s.%N)
    (cd "$large" && $run/stale/ "$updater" "${args[@]}" >/dev/null 2>&1)
    end=$(date +%s.%N)
    requested=$(awk -v want="/stale/$stale_name" '$2 == want { print $1; exit }' "$data/server/timed.log")
    python3 -c "print('%.3f %.3f' % ($requested - $start, $end - $start))"
}
median_of() { python3 -c "import statistics,sys; print('%.3f' % statistics.median(float(x) for x in sys.argv[1:]))" "$@"; }

(cd "$large" && $run/stale/ "$updater" >/dev/null 2>&1)  # the journal, once
echo
echo "| $large_count x 1 MiB, one stale file (line $((stale_at + 1))) | start to its request | start to end |"
echo "|---|---|---|"
for mode in "with journal" "without journal" --verify; do
    firsts=() ends=()
    for _ in $(seq "$runs"); do
        read -r first end < <(stale_run "$mode")
        firsts+=("$first") ends+=("$end")
    done
    echo "| $mode | $(median_of "${firsts[@]}") s | $(median_of "${ends[@]}") s |"
done

# Cold: the page cache dropped before each run, so the disk is the bound.
if ! (sync && echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
    echo
    echo "(cold-cache rows left out: the page cache cannot be dropped here)"
    exit 0
fi
drop="sync && echo 3 > /proc/sys/vm/drop_caches"
cold() {
    local name=$1
    shift
    hyperfine --style none --runs "$runs" --prepare "$drop" --export-json "$results/$name.json" "$@" \
        >"$results/$name.txt" 2>&1 || { cat "$results/$name.txt" >&2; return 1; }
}
cp "$old" "$large/$stale_name"
(cd "$large" && $run/large/ "$updater" >/dev/null 2>&1)  # the journal, once
cold cold \
    -n first "cd $large && rm -f .quorvel/journal && $run/large/ $updater" \
    -n second "cd $large && $run/large/ $updater" \
    -n stat-walk "cd $large && find data -type f -printf '%s %T@\n' >/dev/null && curl -s --cacert $ca -o /dev/null $site/large/update.dat" \
    -n verify "cd $large && $run/large/ $updater --verify" \
    -n cat "cd $large && find data -type f -exec cat {} + >/dev/null"
first=$(median "$results/cold.json" 0) second=$(median "$results/cold.json" 1)
walk=$(median "$results/cold.json" 2) verify=$(median "$results/cold.json" 3) cat=$(median "$results/cold.json" 4)
echo
echo "| $large_count x 1 MiB, cold cache | ratio | target | figures |"
echo "|---|---|---|---|"
echo "| second no-op pass vs first | $(ratio "$second" "$first") | <= 0.1x | second ${second}s, first ${first}s |"
echo "| second no-op pass vs stat walk + manifest fetch | $(ratio "$second" "$walk") | <= 1.5x | second ${second}s, find -printf + curl ${walk}s |"
echo "| --verify vs cat | $(ratio "$verify" "$cat") | <= 1.0x | --verify ${verify}s, cat ${cat}s |"
