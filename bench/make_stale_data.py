#!/usr/bin/env python3
"""From an installed game made by make_journal_data.py and its update.dat: an
update directory SERVED where the file at line AT has new bytes (same
length), packed as the updater fetches it, and every other line as before;
the installed copy of that file is kept as OLD, to put back before each run.

    make_stale_data.py INSTALL LISTED SERVED AT OLD
"""
import os
import shutil
import sys
import zlib


def main():
    install, listed, served, at, old = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    with open(listed) as source:
        lines = source.readlines()
    name, _, size, _ = lines[at].rstrip("\n").split(",")
    shutil.copyfile(os.path.join(install, name), old)
    data = os.urandom(int(size))
    packed = zlib.compress(data, 1)
    os.makedirs(os.path.join(served, os.path.dirname(name)), exist_ok=True)
    with open(os.path.join(served, name), "wb") as out:
        out.write(packed)
    crc = zlib.crc32(data)
    lines[at] = "%s,%d,%s,%d\n" % (name, len(packed), size, crc - (1 << 32) if crc >= 1 << 31 else crc)
    with open(os.path.join(served, "update.dat"), "w", newline="\n") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()
