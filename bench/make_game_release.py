# A game-sized release folder for bench/publish_rows.sh (python3 make_game_release.py DIR): v1 with one 300 MiB mesh,
# 30 files of 16 MiB and 2,400 small ones (random and compressible runs in turn); v2 changing 23 of them
import os, random, sys
root = sys.argv[1]
rng = random.Random(5)
def block(seed, size=1 << 20):
    r = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if r.random() < 0.45:
            out += r.randbytes(r.randint(2000, 40000))
        else:
            n = r.randint(200, 3000)
            out += b"".join(b"v %d %.3f %.3f;" % (r.randint(0, 999), r.random(), r.random()) for _ in range(n // 16))
    return bytes(out[:size])
blocks = [block(i) for i in range(96)]
def content(seed, size):
    r = random.Random(seed)
    parts = []
    total = 0
    while total < size:
        b = blocks[r.randrange(len(blocks))]
        off = r.randrange(len(b) // 2)
        piece = r.randbytes(64) + b[off:off + r.randint(200000, len(b) - off)]
        parts.append(piece); total += len(piece)
    return b"".join(parts)[:size]
def write(rel, data):
    path = os.path.join(root, rel); os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)
v1 = os.path.join(root, "v1"); v2 = os.path.join(root, "v2")
files = {"data/mesh.pak": (1, 300 << 20)}
for i in range(30): files["data/pack%02d.pak" % i] = (100 + i, 16 << 20)
for i in range(2400): files["assets/%02d/item%04d.dat" % (i % 40, i)] = (1000 + i, rng.randint(2000, 400000))
changed = ["data/mesh.pak", "data/pack03.pak", "data/pack17.pak"] + ["assets/%02d/item%04d.dat" % (i % 40, i) for i in range(0, 2400, 126)]
for name, (seed, size) in files.items():
    data = content(seed, size)
    write("v1/" + name, data)
    if name in changed:
        b = bytearray(data)
        r = random.Random(seed * 7)
        for _ in range(8):
            p = r.randrange(len(b) - 5000); b[p:p + 4000] = r.randbytes(4000)
        if name == "data/mesh.pak":
            p = len(b) // 3; b[p:p] = content(77, 1 << 20)
        data = bytes(b)
    write("v2/" + name, data)
print(len(changed), "changed")
