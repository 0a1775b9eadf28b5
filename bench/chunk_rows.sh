# The patch rows of bench/run (sourced by it, after its nginx is up):
# what a patch to a large data pack costs to publish and to fetch, by
# ranges of quorvel-pack's fully flushed packed file and by zsync and
# casync, on the same nginx.
#
#   make_chunk_data.py ─► old pack + patched versions a, b, c (release folders)
#   quorvel-pack old, then each version into a hard-linked copy of old's
#       update directory (as a publisher re-packs)
#   zsyncmake / casync make on each new version ─► served beside it
#   zsync / casync extract with the old pack as seed, plain HTTP ─► bytes
#       from nginx's log
#   updater_chunk_patch: the updater on an installation holding the old pack
#       ─► bytes and range requests from nginx's log, wall time on loopback
#          and at 20 ms
#   publisher time: quorvel-pack vs pigz -9 vs casync make on the old pack
#   directory size: the update directory against what the separate chunk
#       store of earlier versions added (each distinct chunk deflated alone)
#
# zsync speaks plain HTTP only, so both peers use the plain port of the same
# nginx; bytes on the wire do not depend on TLS.
#
# Results go to $results/chunk-*.json for bench/chunk_report.py.

chunk_runs=${BENCH_CHUNK_RUNS:-1}
chunk_data=$data/chunks
chunk_served=$data/served/chunks
chunk_work=$data/chunk-work
chunk_plain="http://127.0.0.1:$HTTP_PORT/chunks"

# The slot for the updater's own chunked fetch. It runs the updater in an
# installation that holds the old pack against the update directory of
# version KIND and reports what nginx sent it and how long it took, on
# loopback and through the 20 ms link; SITE_SUFFIX "-whole" runs it against
# the same directory without update.idx, so the updater takes the whole file
# (the baseline).
updater_chunk_patch() {
    local kind=$1 suffix=${2:-}
    local install=$chunk_work/install-$kind$suffix
    local prepare="rm -rf $install && mkdir -p $install && cp $chunk_data/old/game.pak $install/"
    local before
    eval "$prepare"
    before=$(log_lines)
    (cd "$install" && /usr/bin/time -a -o "$results/chunk-rss-$kind$suffix.txt" -f %M \
        env QUORVEL_SITE_URL="$site/chunks/$kind$suffix/" QUORVEL_CA_BUNDLE="$ca" "$updater" \
        >"$results/chunk-updater-$kind$suffix.log" 2>&1) || true
    cmp -s "$install/game.pak" "$chunk_data/$kind/game.pak" || { echo "updater did not install $kind" >&2; return 1; }
    local fetched
    fetched=$(served_under "$before" "/chunks/$kind$suffix/")
    ROW_RUNS=$chunk_runs ROW_WARMUP=0 measure "chunk-updater-$kind$suffix" --prepare "$prepare" \
        -n loopback "cd $install && QUORVEL_SITE_URL=$site/chunks/$kind$suffix/ $run_updater"
    start_link_proxy --rtt-ms 20
    ROW_RUNS=$chunk_runs ROW_WARMUP=0 measure "chunk-updater-$kind$suffix-rtt20" --prepare "$prepare" \
        -n rtt20 "cd $install && QUORVEL_SITE_URL=$PROXY_SITE/chunks/$kind$suffix/ $run_updater"
    stop_link_proxy
    printf '{"fetched": %s, "requests": %s}\n' ${fetched} > "$results/chunk-fetched-$kind$suffix.json"
    rm -rf "$install"
}

echo "== 13. patch data sets" >&2
python3 bench/make_chunk_data.py "$data" "$scale"
rm -rf "$chunk_served" "$chunk_work" && mkdir -p "$chunk_served" "$chunk_work"

echo "== 13. publishing the old pack and each patch" >&2
"$packer" --quiet "$chunk_data/old" "$chunk_served/old"
for kind in a b c; do
    cp -al "$chunk_served/old" "$chunk_served/$kind"
    "$packer" "$chunk_data/$kind" "$chunk_served/$kind" 2>"$results/chunk-pack-$kind.txt"
    # The same directory as a keyless, index-less one: the whole-file baseline.
    mkdir -p "$chunk_served/$kind-whole"
    ln "$chunk_served/$kind/update.dat" "$chunk_served/$kind/game.pak" "$chunk_served/$kind-whole/"
    # zsync: its control file made from the new version, served beside it.
    mkdir -p "$chunk_served/$kind/zsync"
    ln "$chunk_data/$kind/game.pak" "$chunk_served/$kind/zsync/game.pak"
    zsyncmake -u game.pak -o "$chunk_served/$kind/zsync/game.pak.zsync" "$chunk_data/$kind/game.pak" >/dev/null
    # casync: one store for all versions, as a publisher would keep it.
    mkdir -p "$chunk_served/casync"
    casync make --store="$chunk_served/casync/store.castr" "$chunk_served/casync/$kind.caibx" \
        "$chunk_data/$kind/game.pak" >/dev/null
done
chmod -R a+rX "$chunk_served"

echo "== 14. fetching each patch with zsync and casync, the old pack as seed" >&2
for kind in a b c; do
    out=$chunk_work/zsync-$kind
    before=$(log_lines)
    zsync_seconds=$( (cd "$chunk_work" && seconds zsync -q -i "$chunk_data/old/game.pak" -o "$out" \
        "$chunk_plain/$kind/zsync/game.pak.zsync") )
    cmp "$out" "$chunk_data/$kind/game.pak"
    zsync_all=$(served_under "$before" "/chunks/$kind/zsync/")
    rm -f "$out"
    out=$chunk_work/casync-$kind
    before=$(log_lines)
    casync_seconds=$(seconds casync extract --store="$chunk_plain/casync/store.castr" \
        --seed="$chunk_data/old/game.pak" "$chunk_plain/casync/$kind.caibx" "$out" 2>/dev/null)
    cmp "$out" "$chunk_data/$kind/game.pak"
    casync_all=$(served_under "$before" "/chunks/casync/")
    rm -f "$out"
    control=$(stat -c %s "$chunk_served/$kind/zsync/game.pak.zsync")
    caibx=$(stat -c %s "$chunk_served/casync/$kind.caibx")
    printf '{"zsync": "%s", "zsync_control": %d, "zsync_seconds": %s, "casync": "%s", "casync_index": %d, "casync_seconds": %s}\n' \
        "$zsync_all" "$control" "$zsync_seconds" "$casync_all" "$caibx" "$casync_seconds" \
        > "$results/chunk-peers-$kind.json"
done

echo "== 15. the updater on each patch (and on the whole-file baseline)" >&2
for kind in a b c; do
    updater_chunk_patch "$kind"
    updater_chunk_patch "$kind" -whole
done

echo "== 16. publishing time: quorvel-pack vs pigz -9 vs casync make" >&2
warm "$chunk_data/old"
ROW_RUNS=$chunk_runs ROW_WARMUP=0 measure chunk-publish \
    --prepare "rm -rf $chunk_work/pub && mkdir -p $chunk_work/pub" \
    -n quorvel-pack "$packer --quiet $chunk_data/old $chunk_work/pub/out" \
    -n quorvel-pack-whole-only "$packer --quiet --chunk-min-file 0 $chunk_data/old $chunk_work/pub/out" \
    -n pigz "pigz -z -9 -c $chunk_data/old/game.pak > $chunk_work/pub/game.pak.z" \
    -n casync-make "casync make --store=$chunk_work/pub/store.castr $chunk_work/pub/game.caibx $chunk_data/old/game.pak"
rm -rf "$chunk_work/pub"

python3 - "$chunk_served" "$chunk_data" "$results/chunk-store.json" <<'PY'
# What each version's index lists: chunks the old pack lacks and their
# packed bytes (what a chunked fetch needs at least), and the size of the
# update directory against the separate store earlier versions kept beside
# the packed file (every distinct chunk deflated alone at -9), and what the
# full flushes cost against compress2's stream of the same file.
import json, os, sys, zlib
served, data, target = sys.argv[1:4]
def chunks(kind):
    listed = {}
    for line in open(os.path.join(served, kind, "update.idx")):
        fields = line.split()
        if fields[0] == "chunk":
            listed[fields[1]] = (int(fields[2]), int(fields[3]), int(fields[5]))
    return listed
def separate_store(kind, listed):
    total = 0
    with open(os.path.join(data, kind, "game.pak"), "rb") as pack:
        for offset, length, _ in sorted(set(listed.values())):
            pack.seek(offset)
            total += len(zlib.compress(pack.read(length), 9))
    return total
def compress2_size(kind):
    packer, total = zlib.compressobj(9), 0
    with open(os.path.join(data, kind, "game.pak"), "rb") as pack:
        for piece in iter(lambda: pack.read(1 << 22), b""):
            total += len(packer.compress(piece))
    return total + len(packer.flush())
old = chunks("old")
old_names = set(old)
figures = {}
for kind in "abc":
    new = chunks(kind)
    missing = {name: entry for name, entry in new.items() if name not in old_names}
    whole = os.path.getsize(os.path.join(served, kind, "game.pak"))
    figures[kind] = {"chunks": len(new), "missing": len(missing),
                     "missing_packed": sum(entry[2] for entry in missing.values()),
                     "index": os.path.getsize(os.path.join(served, kind, "update.idx")),
                     "whole_packed": whole}
compress2 = compress2_size("old")
flushed = os.path.getsize(os.path.join(served, "old", "game.pak"))
figures["directory"] = {"flushed": flushed, "compress2": compress2,
                        "index": os.path.getsize(os.path.join(served, "old", "update.idx")),
                        "separate_store": separate_store("old", old)}
json.dump(figures, open(target, "w"))
PY
