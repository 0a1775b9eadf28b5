#!/usr/bin/env python3
"""An installed game of COUNT files of SIZE bytes (random bytes) under
INSTALL/data, and the update directory SERVED holding only the update.dat
that lists them all as current: a no-op pass fetches nothing else.

    make_journal_data.py INSTALL SERVED COUNT SIZE
"""
import os
import sys
import zlib


def main():
    install, served, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(os.path.join(install, "data"), exist_ok=True)
    os.makedirs(served, exist_ok=True)
    lines = []
    for i in range(count):
        name = "data/%06d.bin" % i
        data = os.urandom(size)
        with open(os.path.join(install, name), "wb") as out:
            out.write(data)
        crc = zlib.crc32(data)
        # The packed size is never used: nothing is fetched.
        lines.append("%s,%d,%d,%d\n" % (name, size + 64, size, crc - (1 << 32) if crc >= 1 << 31 else crc))
    with open(os.path.join(served, "update.dat"), "w", newline="\n") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()
