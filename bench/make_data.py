"""Makes the benchmark data sets (once per scale; kept between runs).

    make_data.py DIR SCALE

DIR/noop/install   an installation every entry of DIR/served/noop/update.dat
                   says is current (2 GB in 5,000 files at scale 1)
DIR/inflate        stream.z, one zlib stream of 256 MB of mixed data
DIR/served/small   2,000 files of 4 KiB, packed, with their manifest
DIR/served/large   one 512 MB file, packed, with its manifest
DIR/pack/release   a release of 200 MB in 400 files to pack
DIR/sizes.json     byte counts the report needs
"""
import json
import os
import random
import subprocess
import sys
import zlib

root, scale = sys.argv[1], float(sys.argv[2])
marker = os.path.join(root, f"made-at-scale-{scale}")
if os.path.exists(marker):
    sys.exit(0)
for d in ("noop", "inflate", "served", "pack", "small", "large"):
    subprocess.run(["rm", "-rf", os.path.join(root, d)], check=True)
for f in os.listdir(root):
    if f.startswith("made-at-scale-"):
        os.remove(os.path.join(root, f))

rng = random.Random(1)
noise = rng.randbytes(8 << 20)
words = [b"sword", b"shield", b"quest", b"dragon", b"tavern", b"potion", b"castle", b"river"]
text = b" ".join(rng.choice(words) for _ in range(2 << 20))  # about 14 MB of text-like bytes


def mixed(size, seed):
    """size bytes, roughly half compressible text and half incompressible."""
    r = random.Random(seed)
    parts, total = [], 0
    while total < size:
        source = noise if r.random() < 0.5 else text
        n = min(size - total, r.randint(4096, 256 << 10))
        start = r.randint(0, len(source) - n)
        parts.append(source[start:start + n])
        total += n
    return b"".join(parts)


def signed(crc):
    return crc - (1 << 32) if crc >= 1 << 31 else crc


def pack_with_pigz(raw_path, packed_path):
    with open(packed_path, "wb") as out:
        subprocess.run(["pigz", "-z", "-9", "-c", raw_path], stdout=out, check=True)


def manifest_line(name, packed_size, data):
    return f"{name},{packed_size},{len(data)},{signed(zlib.crc32(data))}\n"


def makedirs(*parts):
    path = os.path.join(root, *parts)
    os.makedirs(path, exist_ok=True)
    return path


sizes = {}

# 1. no-op set: the files exist locally; the server has only the manifest.
install = makedirs("noop", "install")
served_noop = makedirs("served", "noop")
count = max(10, int(5000 * scale))
per_file = int(2_000_000_000 * scale) // count
lines, total = [], 0
for i in range(count):
    size = max(1, int(per_file * (0.25 + 1.5 * ((i * 7919) % 1000) / 1000)))
    start = (i * 104729) % (len(noise) - min(size, len(noise) - 1))
    data = (f"file {i}\n".encode() + noise[start:] + noise)[:size]
    name = f"data{i % 16:02d}/asset{i:05d}.bin"
    os.makedirs(os.path.dirname(os.path.join(install, name)), exist_ok=True)
    with open(os.path.join(install, name), "wb") as f:
        f.write(data)
    lines.append(manifest_line(name, 1, data))
    total += size
with open(os.path.join(served_noop, "update.dat"), "w") as f:
    f.writelines(lines)
sizes["noop_bytes"], sizes["noop_files"] = total, count

# 2. one stream to inflate.
inflate = makedirs("inflate")
raw = mixed(int(256 << 20) if scale >= 1 else max(1 << 20, int((256 << 20) * scale)), 2)
with open(os.path.join(inflate, "raw"), "wb") as f:
    f.write(raw)
pack_with_pigz(os.path.join(inflate, "raw"), os.path.join(inflate, "stream.z"))
sizes["inflate_bytes"] = len(raw)

# 3. many small files.
served_small = makedirs("served", "small")
count = max(10, int(2000 * scale))
lines = []
for i in range(count):
    data = mixed(4096, 1000 + i)
    name = f"f{i:05d}.dat"
    packed = zlib.compress(data, 9)
    with open(os.path.join(served_small, name), "wb") as f:
        f.write(packed)
    lines.append(manifest_line(name, len(packed), data))
with open(os.path.join(served_small, "update.dat"), "w") as f:
    f.writelines(lines)
sizes["small_files"] = count

# 4. one large file.
served_large = makedirs("served", "large")
size = max(1 << 20, int((512 << 20) * scale))
data = mixed(size, 4)
raw_path = os.path.join(root, "large-raw")
with open(raw_path, "wb") as f:
    f.write(data)
pack_with_pigz(raw_path, os.path.join(served_large, "game.pak"))
os.remove(raw_path)
with open(os.path.join(served_large, "update.dat"), "w") as f:
    f.write(manifest_line("game.pak", os.path.getsize(os.path.join(served_large, "game.pak")), data))
sizes["large_bytes"] = size

# 5. a release to pack.
release = makedirs("pack", "release")
count = max(10, int(400 * scale))
total = 0
for i in range(count):
    data = mixed(int(500_000 * (0.2 + 1.6 * rng.random())), 5000 + i)
    name = os.path.join(release, f"dir{i % 8}", f"part{i:04d}.dat")
    os.makedirs(os.path.dirname(name), exist_ok=True)
    with open(name, "wb") as f:
        f.write(data)
    total += len(data)
sizes["pack_bytes"] = total

with open(os.path.join(root, "sizes.json"), "w") as f:
    json.dump(sizes, f)
open(marker, "w").close()
