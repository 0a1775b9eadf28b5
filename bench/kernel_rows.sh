# The kernel release pair rows of bench/run (sourced by it, after its nginx
# is up): a real patch of compiled software, Debian's kernel image package
# from one build to a later one, with the versioned names made stable so
# that files keep their names across releases as a game's do.
#
#   apt-get download both packages ─► dpkg-deb -x ─► 6.1.0-NN-amd64 in every
#       path renamed to 6.1.0-amd64 ─► old/ and new/ release folders
#   publishing: quorvel-pack old, then new into a hard-linked copy of old's
#       update directory with deltas (the default depth) and without
#       (--delta-depth 0); pigz -9 of the new tree and casync make of it
#   fetching, an installation holding old ─► new, nginx counting bytes and
#       requests: the updater on the directory with deltas, on the one
#       without, and on the whole-file baseline (update.dat and the packed
#       files only), each on loopback and at 20 ms; casync with old as seed
#       and zsync of one tar with old's tar as seed on nginx's plain port;
#       rsync -az from an rsync daemon on loopback (its own protocol over
#       TCP, so the delta transfer runs as against a distant server; a
#       local copy would send whole files); zstd --patch-from and xdelta3
#       per changed file plus the added files compressed alone, summed
#       (what an ideal per-file delta costs; nothing is fetched)
#
# KERNEL_OLD / KERNEL_NEW pick other versions of the pair.
# Results go to $results/kernel.json for bench/kernel_report.py.

. "$repo/bench/kernel_trees.sh"

echo "== 22. kernel release pair: $kernel_old -> $kernel_new" >&2
rm -f "$kernel_data/packages.txt"
kernel_tree "$kernel_old" "$kernel_data/old"
kernel_tree "$kernel_new" "$kernel_data/new"
rm -rf "$kernel_served" "$kernel_work" && mkdir -p "$kernel_served" "$kernel_work"

echo "== 22. publishing the kernel pair" >&2
warm "$kernel_data/old" "$kernel_data/new"
pack_old_seconds=$(seconds "$packer" --quiet --jobs "$kernel_jobs" --delta-bases "$kernel_work/bases" \
    "$kernel_data/old" "$kernel_work/old")
cp -al "$kernel_work/old" "$kernel_served/delta"
cp -al "$kernel_work/old" "$kernel_served/plain"
cp -al "$kernel_work/bases" "$kernel_work/bases-delta"
warm "$kernel_data/new"
pack_plain_seconds=$(seconds "$packer" --quiet --jobs "$kernel_jobs" --delta-depth 0 \
    "$kernel_data/new" "$kernel_served/plain")
warm "$kernel_data/new"
pack_delta_seconds=$(seconds "$packer" --jobs "$kernel_jobs" --delta-bases "$kernel_work/bases-delta" \
    "$kernel_data/new" "$kernel_served/delta" 2>"$results/kernel-pack-delta.txt")
tr '\r' '\n' < "$results/kernel-pack-delta.txt" | tail -1 >&2
# The whole-file baseline: the same packed files, no update.idx, no update.delta.
cp -al "$kernel_served/plain" "$kernel_served/whole"
rm -rf "$kernel_served/whole/update.idx" "$kernel_served/whole/update.delta" "$kernel_served/whole/update.deltas"
mkdir -p "$kernel_work/pigz" && cp -al "$kernel_data/new" "$kernel_work/pigz/tree"
warm "$kernel_data/new"
pigz_seconds=$(seconds pigz -z -9 -k -r "$kernel_work/pigz/tree")
rm -rf "$kernel_work/pigz"
casync_make_seconds=0
if command -v casync >/dev/null; then
    mkdir -p "$kernel_served/casync"
    warm "$kernel_data/new"
    casync_make_seconds=$(seconds casync make --store="$kernel_served/casync/store.castr" \
        "$kernel_served/casync/new.caidx" "$kernel_data/new")
fi
size_of() { du -sb --apparent-size "$1" | cut -f1; }
delta_dir_bytes=$(size_of "$kernel_served/delta")
plain_dir_bytes=$(size_of "$kernel_served/plain")
deltas_bytes=$(size_of "$kernel_served/delta/update.deltas" 2>/dev/null || echo 0)
# What the bases folder adds on disk: its links to copies the directory
# still holds cost nothing, the versions it replaced do.
bases_bytes=$(($(du -sbc "$kernel_served/delta" "$kernel_work/bases-delta" | tail -1 | cut -f1) - $(du -sb \
    "$kernel_served/delta" | cut -f1)))
tree_bytes=$(size_of "$kernel_data/new")
# What an updater holding the old release would fetch by deltas: for each
# changed file its newest delta (from the old release), or its packed copy
# when it has none; then "delta bytes, deltas, whole bytes, whole files".
listed_deltas=$(python3 - "$kernel_work/old/update.dat" "$kernel_served/delta" <<'PY'
import os, sys
old_manifest, folder = sys.argv[1:3]
def entries(path):
    found = {}
    for line in open(path, encoding="utf-8", errors="surrogateescape"):
        fields = line.rstrip("\n").split(",")
        found[fields[0]] = fields
    return found
old, new = entries(old_manifest), entries(os.path.join(folder, "update.dat"))
delta_bytes = deltas = whole_bytes = whole = 0
listed, first = set(), False
for line in open(os.path.join(folder, "update.delta"), encoding="utf-8", errors="surrogateescape"):
    fields = line.rstrip("\n").split(" ", 6)
    if fields[0] == "file":
        listed.add(fields[6])
        first = True
    elif fields[0] == "delta" and first:
        delta_bytes, deltas, first = delta_bytes + int(fields[5]), deltas + 1, False
for name, fields in new.items():
    if name not in listed and old.get(name, [None] * 4)[2:4] != fields[2:4]:
        whole_bytes, whole = whole_bytes + int(fields[1]), whole + 1
print(delta_bytes, deltas, whole_bytes, whole)
PY
)
delta_index_bytes=$(stat -c %s "$kernel_served/delta/update.delta")
chmod -R a+rX "$kernel_served"

# kernel_updater SUFFIX: the updater from old to new against
# $kernel_served/SUFFIX, checked, then timed on loopback and at 20 ms;
# prints "bytes requests loopback_seconds rtt20_seconds"
kernel_updater() {
    local suffix=$1 install=$kernel_work/install-$1 before fetched loopback rtt20
    rm -rf "$install" && cp -a "$kernel_data/old" "$install"
    before=$(log_lines)
    (cd "$install" && QUORVEL_SITE_URL="$site/kernel/$suffix/" QUORVEL_CA_BUNDLE="$ca" "$updater" \
        >"$results/kernel-updater-$suffix.log" 2>&1) || true
    same_tree "$kernel_data/new" "$install" || { echo "updater did not install $suffix" >&2; return 1; }
    fetched=$(served_under "$before" "/kernel/$suffix/")
    rm -rf "$install" && cp -a "$kernel_data/old" "$install" && warm "$install"
    loopback=$( (cd "$install" && seconds env QUORVEL_SITE_URL="$site/kernel/$suffix/" QUORVEL_CA_BUNDLE="$ca" \
        "$updater" 2>/dev/null) )
    rm -rf "$install" && cp -a "$kernel_data/old" "$install" && warm "$install"
    start_link_proxy --rtt-ms 20
    rtt20=$( (cd "$install" && seconds env QUORVEL_SITE_URL="$PROXY_SITE/kernel/$suffix/" QUORVEL_CA_BUNDLE="$ca" \
        "$updater" 2>/dev/null) )
    stop_link_proxy
    rm -rf "$install"
    echo "$fetched $loopback $rtt20"
}

echo "== 23. the updater patching $kernel_old to $kernel_new" >&2
updater_delta=$(kernel_updater delta)
updater_plain=$(kernel_updater plain)
updater_whole=$(kernel_updater whole)

echo "== 23. peers: casync, zsync, rsync, zstd --patch-from, xdelta3" >&2
casync_fetch="0 0" casync_seconds=0
if command -v casync >/dev/null; then
    cp -a "$kernel_data/old" "$kernel_work/casync-seed"
    before=$(log_lines)
    casync_seconds=$(seconds casync extract --store="$kernel_plain/casync/store.castr" \
        --seed="$kernel_work/casync-seed" "$kernel_plain/casync/new.caidx" "$kernel_work/casync-out")
    same_tree "$kernel_data/new" "$kernel_work/casync-out"
    casync_fetch=$(served_under "$before" "/kernel/casync/")
    rm -rf "$kernel_work/casync-seed" "$kernel_work/casync-out"
fi

mkdir -p "$kernel_served/zsync"
tar --sort=name -C "$kernel_data/old" -cf "$kernel_work/old.tar" .
tar --sort=name -C "$kernel_data/new" -cf "$kernel_served/zsync/new.tar" .
zsyncmake -u new.tar -o "$kernel_served/zsync/new.tar.zsync" "$kernel_served/zsync/new.tar" >/dev/null
chmod -R a+rX "$kernel_served/zsync"
before=$(log_lines)
zsync_seconds=$( (cd "$kernel_work" && seconds zsync -q -i "$kernel_work/old.tar" -o "$kernel_work/zsync.tar" \
    "$kernel_plain/zsync/new.tar.zsync") )
cmp "$kernel_work/zsync.tar" "$kernel_served/zsync/new.tar"
zsync_fetch=$(served_under "$before" "/kernel/zsync/")
rm -f "$kernel_work/old.tar" "$kernel_work/zsync.tar"

rsync_port=$(free_loopback_port)
cat > "$kernel_work/rsyncd.conf" <<CONF
use chroot = no
[kernel]
    path = $kernel_data/new
    read only = yes
CONF
rsync --daemon --no-detach --address=127.0.0.1 --port="$rsync_port" --config="$kernel_work/rsyncd.conf" \
    --log-file="$kernel_work/rsyncd.log" &
rsync_pid=$!
proxy_pids+=("$rsync_pid")
tries=0
until rsync --port="$rsync_port" "rsync://127.0.0.1/" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -le 100 ] && kill -0 "$rsync_pid" 2>/dev/null || { echo "rsync daemon did not start" >&2; exit 1; }
    sleep 0.1
done
cp -a "$kernel_data/old" "$kernel_work/rsync-copy"
rsync_start=$(date +%s.%N)
rsync -az --stats --port="$rsync_port" "rsync://127.0.0.1/kernel/" "$kernel_work/rsync-copy/" \
    >"$results/kernel-rsync.txt"
rsync_seconds=$(python3 -c "print(round($(date +%s.%N) - $rsync_start, 3))")
kill "$rsync_pid" && wait "$rsync_pid" 2>/dev/null || true
same_tree "$kernel_data/new" "$kernel_work/rsync-copy"
rm -rf "$kernel_work/rsync-copy"
rsync_received=$(sed -n 's/^Total bytes received: //p' "$results/kernel-rsync.txt" | tr -d ,)
rsync_sent=$(sed -n 's/^Total bytes sent: //p' "$results/kernel-rsync.txt" | tr -d ,)

zstd_start=$(date +%s.%N)
per_file_deltas zstd > "$results/kernel-zstd.txt"
zstd_seconds=$(python3 -c "print(round($(date +%s.%N) - $zstd_start, 3))")
per_file_deltas xdelta3 > "$results/kernel-xdelta3.txt"
sum_of() { awk -v kind="$2" '$2 == kind || kind == "" { total += $1; count++ } END { printf "%d %d\n", total, count }' "$1"; }

python3 - "$results/kernel.json" <<PY
import json, sys
def pair(text):
    first, second = text.split()[:2]
    return [int(first), int(second)]
def updater(text):
    fields = text.split()
    return {"bytes": int(fields[0]), "requests": int(fields[1]),
            "loopback_seconds": float(fields[2]), "rtt20_seconds": float(fields[3])}
json.dump({
    "packages": open("$kernel_data/packages.txt").read().split(),
    "files": int("$(find "$kernel_data/new" -type f | wc -l)"),
    "tree_bytes": $tree_bytes,
    "jobs": $kernel_jobs,
    "publish": {"old_fresh": $pack_old_seconds, "new_plain": $pack_plain_seconds, "new_delta": $pack_delta_seconds,
                "pigz": $pigz_seconds, "casync_make": $casync_make_seconds},
    "pack_summary": open("$results/kernel-pack-delta.txt").read().replace("\r", "\n").strip().splitlines()[-1],
    "directory": {"with_deltas": $delta_dir_bytes, "without": $plain_dir_bytes, "deltas": $deltas_bytes,
                  "bases": $bases_bytes},
    "listed": {"deltas": pair("$listed_deltas"), "whole": pair(" ".join("$listed_deltas".split()[2:])),
               "index": $delta_index_bytes},
    "updater": {"delta": updater("$updater_delta"), "plain": updater("$updater_plain"),
                "whole": updater("$updater_whole")},
    "casync": {"fetched": pair("$casync_fetch"), "seconds": $casync_seconds},
    "zsync": {"fetched": pair("$zsync_fetch"), "seconds": $zsync_seconds},
    "rsync": {"received": int("${rsync_received:-0}"), "sent": int("${rsync_sent:-0}"), "seconds": $rsync_seconds},
    "zstd": {"all": pair("$(sum_of "$results/kernel-zstd.txt" "")"),
             "changed": pair("$(sum_of "$results/kernel-zstd.txt" changed)"),
             "added": pair("$(sum_of "$results/kernel-zstd.txt" added)"), "seconds": $zstd_seconds},
    "xdelta3": {"all": pair("$(sum_of "$results/kernel-xdelta3.txt" "")")},
}, open(sys.argv[1], "w"), indent=1)
PY
