# What the kernel rows and the patch-over-a-link rows share (sourced after
# bench/run's helpers): the kernel trees with stable names, a tree
# comparison, an installation patched and counted, per-file deltas of the
# peers.
#
#   apt-get download ─► dpkg-deb -x ─► versioned names made stable ─► folder

kernel_old=${KERNEL_OLD:-6.1.0-47-amd64}
kernel_new=${KERNEL_NEW:-6.1.0-50-amd64}
kernel_stable=6.1.0-amd64
kernel_data=$data/kernel
kernel_served=$data/served/kernel
kernel_work=$data/kernel-work
kernel_plain="http://127.0.0.1:$HTTP_PORT/kernel"
kernel_jobs=$(nproc)

# kernel_tree VERSION FOLDER: the package's files with stable names
kernel_tree() {
    local version=$1 folder=$2 deb
    mkdir -p "$kernel_data/debs"
    deb=$(ls "$kernel_data/debs"/linux-image-"$version"_*.deb 2>/dev/null | head -1) || true
    if [ -z "$deb" ]; then
        (cd "$kernel_data/debs" && apt-get download "linux-image-$version" >>"$kernel_data/apt.log" 2>&1)
        deb=$(ls "$kernel_data/debs"/linux-image-"$version"_*.deb | head -1)
    fi
    rm -rf "$folder" && mkdir -p "$folder"
    dpkg-deb -x "$deb" "$folder"
    # Deepest first, so a folder is renamed after what it holds.
    find "$folder" -depth -name "*$version*" -print0 | while IFS= read -r -d '' path; do
        mv "$path" "$(dirname "$path")/$(basename "$path" | sed "s/$version/$kernel_stable/g")"
    done
    # Names differing only in letter case (netfilter's xt_dscp.ko and
    # xt_DSCP.ko) are one file on Windows, so the packer refuses them: the
    # later of each pair gets ".2" before its extension, in both releases.
    python3 - "$folder" <<'PY'
import os, sys
root = sys.argv[1]
seen = set()
for folder, dirs, names in sorted(os.walk(root)):
    dirs.sort()
    for name in sorted(names):
        key = os.path.relpath(os.path.join(folder, name), root).lower()
        if key in seen:
            stem, extension = os.path.splitext(name)
            os.rename(os.path.join(folder, name), os.path.join(folder, stem + ".2" + extension))
        seen.add(key)
PY
    basename "$deb" >> "$kernel_data/packages.txt"
}

# same_tree A B: every file of A in B with the same bytes, and no more files in B
# (the updater's own folder and logs aside)
same_tree() {
    python3 - "$1" "$2" <<'PY'
import filecmp, os, sys
a, b = sys.argv[1:3]
def files(root):
    found = set()
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not (folder == root and d == ".quorvel")]
        for name in names:
            path = os.path.relpath(os.path.join(folder, name), root)
            if folder == root and (name == "update.dat" or name.endswith(".log")):
                continue
            found.add(path)
    return found
left, right = files(a), files(b)
bad = [p for p in sorted(left) if p not in right or not filecmp.cmp(os.path.join(a, p), os.path.join(b, p), False)]
bad += sorted(right - left)
if bad:
    print(f"{len(bad)} files differ, first {bad[0]}", file=sys.stderr)
    sys.exit(1)
PY
}

# patch_tree UPDATER FROM TO SITE PATH WORK: a copy of the tree FROM (at
# WORK) updated by UPDATER from SITE/PATH and checked to be TO; prints
# "bytes requests seconds not_used_lines" (nginx's count under PATH, the
# updater's wall time, its log lines saying a delta was not used)
patch_tree() {
    local client=$1 from=$2 to=$3 url=$4$5 prefix=$5 install=$6 before took fetched refused
    rm -rf "$install" && cp -a "$from" "$install" && warm "$install"
    before=$(log_lines)
    took=$( (cd "$install" && seconds env QUORVEL_SITE_URL="$url" QUORVEL_CA_BUNDLE="$ca" "$client") )
    same_tree "$to" "$install" || { echo "the updater did not install $prefix" >&2; return 1; }
    fetched=$(served_under "$before" "$prefix")
    refused=$(cat "$install"/*.log 2>/dev/null | grep -c 'not used' || true)
    rm -rf "$install"
    echo "$fetched $took $refused"
}

# per_file_deltas TOOL: one line per changed or added file (bench/per_file_delta.py)
per_file_deltas() {
    (cd "$kernel_data/new" && find . -type f -print0) |
        xargs -0 -P "$kernel_jobs" -n 64 python3 "$repo/bench/per_file_delta.py" "$1" "$kernel_data/old" \
            "$kernel_data/new"
}

