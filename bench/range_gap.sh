#!/usr/bin/env bash
# How the gap threshold of the range plan trades bytes for requests: a
# chunked pack with 4 KiB edits at uneven spacing (so the present chunks
# between missing ones leave gaps of every size from none to ~600 KiB),
# patched by updater builds that differ only in that threshold, on loopback
# through bench/link_proxy.py at 20 ms, and at 20 ms over a 100 Mbit/s line
# (where the bytes a gap adds cost time as they do for a player).
#
#   bench/range_gap.sh LABEL=UPDATER [LABEL=UPDATER...]
#   GAP_PACK_MB=64 (pack size)  GAP_RUNS=3 (timed runs per row, median)
#   QUORVEL_PACK=path/to/quorvel-pack (default build/default/tools/quorvel-pack)
#
# Prints one line per build and link: bytes nginx sent, requests, median
# seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/lib/loopback-server.sh
packer=${QUORVEL_PACK:-$repo/build/default/tools/quorvel-pack}
runs=${GAP_RUNS:-3}
work=${BENCH_DIR:-/tmp/quorvel-gap}
mkdir -p "$work" && chmod 755 "$work"

python3 - "$work" "${GAP_PACK_MB:-64}" <<'PY'
import os, random, sys
work, megabytes = sys.argv[1], int(sys.argv[2])
if os.path.exists(os.path.join(work, f"made-{megabytes}")):
    sys.exit(0)
r = random.Random(7)
letters = bytes.maketrans(bytes(range(256)), b"etaoinshrdlucmfw" * 16)
old = bytearray()
while len(old) < megabytes << 20:
    n = r.randint(64 << 10, 1 << 20)
    data = r.randbytes(n)
    old += data.translate(letters) if r.random() < 0.5 else data
del old[megabytes << 20:]
new = bytearray(old)
at = 0
while True:
    at += r.randint(48 << 10, 640 << 10)
    if at + 4096 > len(new):
        break
    new[at:at + 4096] = r.randbytes(4096)
for name, data in (("old", old), ("new", new)):
    os.makedirs(os.path.join(work, "release", name), exist_ok=True)
    open(os.path.join(work, "release", name, "game.pak"), "wb").write(data)
open(os.path.join(work, f"made-{megabytes}"), "w").close()
PY

rm -rf "$work/served" && mkdir -p "$work/served"
"$packer" --quiet "$work/release/old" "$work/served/old"
cp -al "$work/served/old" "$work/served/new"
"$packer" --quiet "$work/release/new" "$work/served/new"

make_loopback_ca "$work/server"
log=$work/server/served.log
: > "$log"
start_loopback_nginx "$work/server" "$work/served" "access_log $log served;" \
    "log_format served '\$uri \$status \$body_bytes_sent \$http_range';"
proxy_pids=()
cleanup() {
    local pid
    for pid in "${proxy_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    stop_loopback_nginx
}
trap cleanup EXIT
# start_proxy NAME [link_proxy.py options]: the proxy's site in SITE_NAME
declare -A proxy_site
start_proxy() {
    local name=$1 port_file=$work/server/$1.port
    shift
    rm -f "$port_file"
    python3 "$repo/bench/link_proxy.py" --to "$NGINX_PORT" --port-file "$port_file" "$@" &
    proxy_pids+=($!)
    until [ -s "$port_file" ]; do sleep 0.05; done
    proxy_site[$name]="https://localhost:$(cat "$port_file")"
}
proxy_site[loopback]="https://localhost:$NGINX_PORT"
start_proxy rtt20 --rtt-ms 20
start_proxy rtt20-100M --rtt-ms 20 --rate 100M
ca=$work/server/ca.pem

# patch UPDATER SITE: one run in a fresh installation; prints seconds
patch() {
    local install=$work/install
    rm -rf "$install" && mkdir -p "$install" && cp "$work/release/old/game.pak" "$install/"
    cat "$install/game.pak" >/dev/null
    local start end
    start=$(date +%s.%N)
    (cd "$install" && QUORVEL_SITE_URL="$2/new/" QUORVEL_CA_BUNDLE=$ca "$1" >/dev/null 2>&1) || true
    end=$(date +%s.%N)
    cmp -s "$install/game.pak" "$work/release/new/game.pak" || { echo "not installed" >&2; exit 1; }
    python3 -c "print($end - $start)"
}

printf '%-8s %-11s %12s %9s %9s\n' build link bytes requests seconds
for pair in "$@"; do
    label=${pair%%=*} updater=${pair#*=}
    for link in loopback rtt20 rtt20-100M; do
        site=${proxy_site[$link]}
        times=()
        for ((i = 0; i < runs; i++)); do
            before=$(wc -l < "$log")
            times+=("$(patch "$updater" "$site")")
            counted=$(tail -n +"$((before + 1))" "$log" | awk '$1 == "/new/game.pak" { b += $3; n++ } END { printf "%d %d", b, n }')
        done
        median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { printf "%.2f", t[int((NR + 1) / 2)] }')
        read -r bytes requests <<<"$counted"
        printf '%-8s %-11s %12d %9d %9s\n' "$label" "$link" "$bytes" "$requests" "$median"
    done
done
