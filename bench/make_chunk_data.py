"""Makes the data of the patch rows (once per scale; kept between runs).

    make_chunk_data.py DIR SCALE

A synthetic data pack (1 GB at scale 1: regions of 64 KiB to 4 MiB, random
or compressible in turn, none repeating) and three patched versions, each a
release folder holding game.pak:

DIR/chunks/old/game.pak   the installed version
DIR/chunks/a/game.pak     100 scattered 4 KiB edits
DIR/chunks/b/game.pak     1 MiB inserted near the start
DIR/chunks/c/game.pak     10 % rewritten, in 10 regions of 1 % each
DIR/chunks/sizes.json     the size, and the zlib -9 size of c's new 10 %

Everything streams through 4 MiB pieces, so memory stays small at any size.
"""
import json
import os
import random
import shutil
import sys
import zlib

root, scale = sys.argv[1], float(sys.argv[2])
base = os.path.join(root, "chunks")
marker = os.path.join(base, f"made-at-scale-{scale}")
if os.path.exists(marker):
    sys.exit(0)
shutil.rmtree(base, ignore_errors=True)
os.makedirs(base)

size = max(16 << 20, int(1_000_000_000 * scale))
PIECE = 4 << 20
# 16 letters: about 4 bits of entropy a byte, so zlib halves these regions.
LETTERS = bytes.maketrans(bytes(range(256)), (b"etaoinshrdlucmfw" * 16))


def region_bytes(r, n):
    data = r.randbytes(n)
    return data.translate(LETTERS) if r.random() < 0.5 else data


def regions(seed, total):
    """Yields pieces of fresh data adding up to total bytes."""
    r = random.Random(seed)
    left = total
    while left > 0:
        n = min(left, r.randint(64 << 10, 4 << 20))
        yield region_bytes(r, n)
        left -= n


def write_release(name):
    folder = os.path.join(base, name)
    os.makedirs(folder)
    return open(os.path.join(folder, "game.pak"), "wb")


def copy_range(src, out, start, length):
    src.seek(start)
    while length > 0:
        piece = src.read(min(PIECE, length))
        if not piece:
            raise SystemExit("short read")
        out.write(piece)
        length -= len(piece)


with write_release("old") as out:
    for piece in regions(1, size):
        out.write(piece)
old_path = os.path.join(base, "old", "game.pak")

# (a) 100 edits of 4 KiB at evenly spread, jittered places.
r = random.Random(2)
with open(old_path, "rb") as src, write_release("a") as out:
    edits = sorted(i * (size // 100) + r.randrange(0, size // 100 - 4096) for i in range(100))
    pos = 0
    for at in edits:
        copy_range(src, out, pos, at - pos)
        out.write(region_bytes(r, 4096))
        pos = at + 4096
    copy_range(src, out, pos, size - pos)

# (b) 1 MiB inserted at 1 % of the file.
with open(old_path, "rb") as src, write_release("b") as out:
    at = size // 100
    copy_range(src, out, 0, at)
    out.write(region_bytes(random.Random(3), 1 << 20))
    copy_range(src, out, at, size - at)

# (c) 10 regions of 1 % rewritten with fresh data; their zlib -9 size is the
# floor any delta method has to pay for them.
changed_packed = 0
with open(old_path, "rb") as src, write_release("c") as out:
    span = size // 100
    pos = 0
    for i in range(10):
        at = (2 * i + 1) * (size // 20) - span // 2
        copy_range(src, out, pos, at - pos)
        deflate = zlib.compressobj(9)
        for piece in regions(100 + i, span):
            out.write(piece)
            changed_packed += len(deflate.compress(piece))
        changed_packed += len(deflate.flush())
        pos = at + span
    copy_range(src, out, pos, size - pos)

with open(os.path.join(base, "sizes.json"), "w") as f:
    json.dump({"size": size, "changed_bytes_c": 10 * (size // 100), "changed_packed_c": changed_packed}, f)
open(marker, "w").close()
