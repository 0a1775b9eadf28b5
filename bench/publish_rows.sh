#!/bin/bash
# Publishing rows: quorvel-pack before and after a change, run in pairs on
# the same data so the load of a shared machine falls on both alike.
#
#   BEFORE, AFTER: the two quorvel-pack binaries (release builds)
#   DATA: a folder holding game/v1, game/v2 (bench/make_game_release.py)
#         and kernel/47, kernel/50 (stable names, as bench/kernel_rows.sh
#         makes them)
#   first publish of game/v1 into an empty folder, each binary and
#       tar | pigz -9 -p $(nproc), in turn, twice
#   game/v2 and kernel/50 into a hard-linked copy of the directory (and
#       its bases) the same binary made from v1 / 47: with deltas (the
#       default depth) and with --delta-depth 0
#   each row: wall, user and system time and peak RSS (/usr/bin/time),
#   and the packer's own summary line (its delta time in it)
set -u
: "${BEFORE:?}" "${AFTER:?}" "${DATA:?}"
runs=${RUNS:-$DATA/runs}
mkdir -p "$runs"

row() { # label, then the command
    local label=$1
    shift
    /usr/bin/time -f "$label: %e s wall, %U s user, %S s sys, %M KB peak" "$@" >"$runs/$label.out" 2>"$runs/$label.err"
    grep -h " wall, " "$runs/$label.err"
    grep -h "files (" "$runs/$label.err" | tail -1
}

fresh() { rm -rf "$runs/$1" "$runs/$1.bases"; }

first_publish() {
    for round in 1 2; do
        for who in BEFORE AFTER; do
            fresh first
            row "first-$who-$round" "${!who}" "$DATA/game/v1" "$runs/first"
        done
        row "first-pigz-$round" sh -c "tar cf - -C '$DATA/game/v1' . | pigz -9 -p $(nproc) >'$runs/first.tgz'"
    done
}

# name old new: the release new published over old's directory
release_pair() {
    local name=$1 old=$2 new=$3 who mode
    for who in BEFORE AFTER; do
        fresh "$name-$who"
        "${!who}" --quiet "$old" "$runs/$name-$who"
        for mode in deltas nodeltas; do
            fresh "$name-$who-$mode"
            cp -al "$runs/$name-$who" "$runs/$name-$who-$mode"
            cp -al "$runs/$name-$who.bases" "$runs/$name-$who-$mode.bases"
        done
    done
    for who in BEFORE AFTER; do
        row "$name-$who-deltas" "${!who}" "$new" "$runs/$name-$who-deltas"
        row "$name-$who-nodeltas" "${!who}" --delta-depth 0 "$new" "$runs/$name-$who-nodeltas"
    done
}

first_publish
release_pair game "$DATA/game/v1" "$DATA/game/v2"
release_pair kernel "$DATA/kernel/47" "$DATA/kernel/50"
