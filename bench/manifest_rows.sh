#!/usr/bin/env bash
# The manifest's bounds: peak RSS of a start by the number of entries.
#
#   bench/manifest_rows.sh     (BENCH_SCALE, BENCH_DIR as bench/run;
#                               BENCH_UPDATER: another updater build to measure)
#
#   - 100,000 files of 64 bytes, all current: peak RSS of the second no-op
#     start (journal present), and of a start whose manifest lists nothing;
#   - the entry limit, 1,000,000 entries, every one stale and all of them
#     together too large for the disk: the checks hold every stale entry,
#     then the pass stops (not enough disk space) before fetching: the peak
#     a manifest at the limit can cost;
#   - one entry past the limit: refused whole, before any line is checked.
# Each figure is /usr/bin/time's maximum resident set size of one run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/lib/loopback-server.sh

scale=${BENCH_SCALE:-1}
data=${BENCH_DIR:-/tmp/quorvel-bench}/manifest
updater=${BENCH_UPDATER:-}
if [ -z "$updater" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target quorvel-updater >/dev/null
    updater=$repo/build/release/src/shell/console/quorvel-updater
fi
count=$(python3 -c "print(max(1, int(100000 * $scale)))")
limit=1000000

mkdir -p "$data" && chmod 755 "$data"
if [ "$(cat "$data/small.made" 2>/dev/null)" != "$count" ]; then
    rm -rf "$data/small" "$data/served/small"
    python3 bench/make_journal_data.py "$data/small/install" "$data/served/small" "$count" 64
    echo "$count" > "$data/small.made"
fi
# Lines of files nobody has, each listed as 2 GB: every one stale, and
# together far more than any disk holds.
stale_lines() {
    python3 -c "import sys
for i in range(int(sys.argv[1])):
    sys.stdout.write('data/%07d.bin,1000,2000000000,0\n' % i)" "$1"
}
mkdir -p "$data/served/limit" "$data/served/past" "$data/served/empty" "$data/limit" "$data/past" "$data/empty"
[ -s "$data/served/limit/update.dat" ] || stale_lines "$limit" > "$data/served/limit/update.dat"
[ -s "$data/served/past/update.dat" ] || stale_lines "$((limit + 1))" > "$data/served/past/update.dat"
: > "$data/served/empty/update.dat"

make_loopback_ca "$data/server"
start_loopback_nginx "$data/server" "$data/served"
trap stop_loopback_nginx EXIT
site="https://localhost:$NGINX_PORT"
run="env QUORVEL_CA_BUNDLE=$data/server/ca.pem"

# peak RSS in KiB of one run in folder $1 against update directory $2
peak() {
    (cd "$1" && /usr/bin/time -f %M $run QUORVEL_SITE_URL="$site/$2/" "$updater" 2>&1 >/dev/null | tail -1)
}
mb() { python3 -c "print('%.1f' % ($1 / 1024))"; }
per_entry() { python3 -c "print('%d' % (($1 - $2) * 1024 / $3))"; }

small=$data/small/install
(cd "$small" && $run QUORVEL_SITE_URL="$site/small/" "$updater" >/dev/null 2>&1) || true  # the journal, once
noop=$(peak "$small" small)
empty=$(peak "$data/empty" empty)
at_limit=$(peak "$data/limit" limit)
past=$(peak "$data/past" past)

echo "| measure | peak RSS | target | figures |"
echo "|---|---|---|---|"
echo "| $count x 64 B all current: second no-op start | $(mb "$noop") MB | < 64 MB | $noop KiB, $(per_entry "$noop" "$empty" "$count") bytes per entry over an empty manifest ($empty KiB) |"
echo "| $limit entries (the limit), all stale, then too little disk | $(mb "$at_limit") MB | bounded by the limit | $at_limit KiB, $(per_entry "$at_limit" "$empty" "$limit") bytes per stale entry |"
echo "| $((limit + 1)) entries: refused whole | $(mb "$past") MB | | $past KiB |"
