#!/usr/bin/env python3
"""A corpus shaped like a home folder for bench_identical, from a fixed seed.

    make_corpus.py DIR [--files 20000] [--seed 1]

Many small files, some large (log-spread sizes, 1 byte to 64 MiB); about a quarter of the files
in sets of two to five copies; some files that share size and head with another but differ
later; hidden files and folders. 20,000 files make about 1.2 GB, 100,000 about 6 GB. Writes
DIR/.complete last; an existing complete corpus of the same shape is kept.
"""
import argparse
import math
import os
import random
import sys


def size_of(rng):
    r = rng.random()
    if r < 0.002:
        lo, hi = 20, 26  # 1 MiB to 64 MiB
    elif r < 0.10:
        lo, hi = 14, 20  # 16 KiB to 1 MiB
    else:
        lo, hi = 0, 14   # 1 byte to 16 KiB
    return max(1, int(2 ** rng.uniform(lo, hi)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    stamp = os.path.join(a.dir, ".complete")
    shape = f"files={a.files} seed={a.seed}\n"
    if os.path.exists(stamp) and open(stamp).read() == shape:
        return 0
    if os.path.exists(a.dir) and os.listdir(a.dir):
        print(f"make_corpus: {a.dir} exists and is not a complete corpus of this shape", file=sys.stderr)
        return 1
    rng = random.Random(a.seed)
    folders = []
    for top in ["Documents", "Pictures", "Music", "Downloads", "Projects", ".cache", ".config", "Videos"]:
        for i in range(a.files // 160 + 1):
            depth = rng.randint(1, 3)
            parts = [top] + [f"{'.' if rng.random() < 0.03 else ''}d{rng.randint(0, 40)}" for _ in range(depth)]
            folders.append(os.path.join(*parts))
    made = 0
    total = 0
    unit = 0
    previous = None
    while made < a.files:
        size = size_of(rng)
        if previous is not None and rng.random() < 0.03:
            # Same size and head as the last content, a difference further on (or in the head
            # of small files).
            data = bytearray(previous)
            at = rng.randrange(len(data))
            data[at] ^= 0x5A
            data = bytes(data)
        else:
            data = rng.randbytes(size)
        previous = data
        copies = rng.randint(2, 5) if rng.random() < 0.087 else 1
        for k in range(copies):
            if made >= a.files:
                break
            folder = os.path.join(a.dir, rng.choice(folders))
            os.makedirs(folder, exist_ok=True)
            name = f"{'.' if rng.random() < 0.02 else ''}f{unit}_{k}.dat"
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            made += 1
            total += len(data)
        unit += 1
    with open(stamp, "w") as f:
        f.write(shape)
    print(f"make_corpus: {made} files, {total} bytes in {a.dir}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
