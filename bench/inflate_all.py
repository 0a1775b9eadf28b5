"""Inflates every zlib file in a folder in place (the curl side of the
small-files benchmark: one process for all of them)."""
import os
import sys
import zlib

folder = sys.argv[1]
for name in os.listdir(folder):
    path = os.path.join(folder, name)
    with open(path, "rb") as f:
        data = zlib.decompress(f.read())
    with open(path, "wb") as f:
        f.write(data)
