#!/usr/bin/env python3
"""A series of releases of 300 files (about 5 MB of word-like text), each
release changing 80 % of them by a few bytes, for bench/delta_series.sh.

    delta_series.py write DIR N        DIR becomes release N of the series
    delta_series.py runs UPDATE_DELTA N
        for a player 1, 2, 3, 4 releases behind release N: how many of its
        files are stale, how many have a delta whose base is its copy, and
        in how many contiguous byte runs of how many delta files they lie
"""
import hashlib
import os
import random
import sys

FILES = 300


def file_name(i):
    return "data%d/file%03d.bin" % (i % 7, i)


def file_bytes(i, number):
    rng = random.Random(i)
    size = rng.randrange(4000, 30000)
    words = [bytes(rng.randrange(97, 123) for _ in range(rng.randrange(3, 9))) for _ in range(64)]
    data = bytearray(b" ".join(rng.choice(words) for _ in range(size // 6))[:size])
    for release in range(2, number + 1):
        change = random.Random(i * 1000 + release)
        if change.random() < 0.8:
            for _ in range(3):
                at = change.randrange(len(data))
                data[at:at + 1] = bytes(change.randrange(256) for _ in range(change.randrange(1, 12)))
    return bytes(data)


def write(root, number):
    for i in range(FILES):
        path = os.path.join(root, file_name(i))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(file_bytes(i, number))


def versions(number):
    return {file_name(i): hashlib.sha256(file_bytes(i, number)).hexdigest() for i in range(FILES)}


def read_index(path):
    """name -> (delta file, [(base sha256, offset, length)])"""
    index, name = {}, None
    with open(path) as source:
        for line in source:
            fields = line.rstrip("\n").split(" ")
            if fields[0] == "file":
                name = " ".join(fields[6:])
                index[name] = (fields[5], [])
            elif fields[0] == "delta":
                index[name][1].append((fields[3], int(fields[4]), int(fields[5])))
    return index


def runs(index_path, number):
    index = read_index(index_path)
    now = versions(number)
    for back in range(1, 5):
        if number - back < 1:
            break
        old = versions(number - back)
        stale = [name for name in sorted(now) if old[name] != now[name]]
        ranges = []
        for name in stale:
            delta_file, deltas = index.get(name, ("", []))
            ranges += [(delta_file, offset, length) for base, offset, length in deltas if base == old[name]]
        ranges.sort()
        count, end = 0, None
        for delta_file, offset, length in ranges:
            count += end != (delta_file, offset)
            end = (delta_file, offset + length)
        print("%d back: %d stale files, %d deltas (%d bytes) in %d contiguous runs of %d delta files"
              % (back, len(stale), len(ranges), sum(r[2] for r in ranges), count, len({r[0] for r in ranges})))


def main():
    if sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]))
    else:
        runs(sys.argv[2], int(sys.argv[3]))


if __name__ == "__main__":
    main()
