#!/usr/bin/env bash
# The second start after a patch, in a keyed build: the files the patch just
# installed, read again or trusted by the SHA-256 their install checked.
#
#   bench/keyed_patch_rows.sh SECRET_KEY UPDATER [UPDATER...]
#       every UPDATER built with SECRET_KEY's public key
#       (cmake -DQUORVEL_PUBLIC_KEY=<what quorvel-pack keygen printed>),
#       each timed in the same run; BENCH_SCALE, BENCH_RUNS, BENCH_DIR as
#       bench/run
#
# 1,000 files of 1 MiB; the patch rewrites 200 of them (200 MiB). For each
# updater: the first release installed and recorded; then, before each timed
# run, the old copies, state and journal put back and the patch installed
# (the first start after it); timed: the second start.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/lib/loopback-server.sh

secret=$1
shift
scale=${BENCH_SCALE:-1}
runs=${BENCH_RUNS:-5}
data=${BENCH_DIR:-/tmp/quorvel-bench}/keyed-patch
pack=${BENCH_PACK:-$repo/build/default/tools/quorvel-pack}
count=$(python3 -c "print(max(5, int(1000 * $scale)))")
changed=$((count / 5))

rm -rf "$data" && mkdir -p "$data" && chmod 755 "$data"
python3 - "$data" "$count" "$changed" <<'PY'
import os, random, sys
data, count, changed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(31)
for release in ("v1", "v2"):
    os.makedirs(f"{data}/{release}/data", exist_ok=True)
with open(f"{data}/changed.txt", "w") as listing:
    for i in range(count):
        name = f"data/file{i:05d}.bin"
        old = rng.randbytes(1 << 20)
        new = old
        if i % (count // changed) == 0:
            new = rng.randbytes(1 << 20)
            listing.write(name + "\n")
        for release, body in (("v1", old), ("v2", new)):
            with open(f"{data}/{release}/{name}", "wb") as f:
                f.write(body)
PY
"$pack" --quiet --sign "$secret" --delta-depth 0 "$data/v1" "$data/served/v1"
cp -a "$data/served/v1" "$data/served/v2"
"$pack" --quiet --sign "$secret" --delta-depth 0 "$data/v2" "$data/served/v2"

trap stop_loopback_nginx EXIT
make_loopback_ca "$data/server"
start_loopback_nginx "$data/server" "$data/served"
site="https://localhost:$NGINX_PORT"
run="env QUORVEL_CA_BUNDLE=$data/server/ca.pem"

commands=()
n=0
for updater in "$@"; do
    n=$((n + 1))
    game=$data/game$n
    mkdir -p "$game"
    cp -a "$data/v1/data" "$game/"
    (cd "$game" && $run QUORVEL_SITE_URL=$site/v1/ "$updater" && $run QUORVEL_SITE_URL=$site/v1/ "$updater")
    cp -a "$game" "$game.recorded"
    restore="cd $game && rm -rf .quorvel && cp -a $game.recorded/.quorvel . && while read -r f; do cp -p $game.recorded/\$f \$f; done < $data/changed.txt"
    first="$run QUORVEL_SITE_URL=$site/v2/ $updater"
    commands+=(--prepare "$restore && $first" -n "$updater" "cd $game && $first")
done
hyperfine --style basic --runs "$runs" "${commands[@]}"
