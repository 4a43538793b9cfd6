#!/usr/bin/env python3
"""A fixed-seed tree for bench_dupfolders: top trees of depth <= 8, a third of them copied 1-3
times keeping names and layout, some copies near misses (a byte changed deep, a file added, a
sub-folder removed). Default: about 10,000 folders, 60,000 files and 1 GB.

usage: make_tree.py OUT [--folders N] [--bytes B] [--seed S]
"""
import argparse, os, random, shutil

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--folders", type=int, default=10000)
    ap.add_argument("--bytes", type=int, default=1 << 30)
    ap.add_argument("--seed", type=int, default=20261226)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)
    # Originals take about 60 % of the folders; copies the rest.
    budget = int(a.folders * 0.6)
    mean = max(1, a.bytes // (a.folders * 6))
    made = 0
    tops = []

    def blob(n):
        return rng.getrandbits(8 * n).to_bytes(n, "little") if n else b""

    def make(path, depth):
        nonlocal made
        os.makedirs(path, exist_ok=True)
        made += 1
        for f in range(rng.randint(2, 10)):
            size = int(rng.expovariate(1.0 / mean)) + 1
            with open(os.path.join(path, "f%d.bin" % f), "wb") as fh:
                fh.write(blob(min(size, 64 << 20)))
        if depth < 8:
            for s in range(rng.choice([0, 0, 1, 1, 2, 3])):
                if made >= budget:
                    return
                make(os.path.join(path, "s%d" % s), depth + 1)

    i = 0
    while made < budget:
        top = os.path.join(a.out, "top%d" % i)
        make(top, 0)
        tops.append(top)
        i += 1
    n = 0
    for t in tops[::3]:
        for _ in range(rng.randint(1, 3)):
            copy = os.path.join(a.out, "copy%d" % n)
            n += 1
            shutil.copytree(t, copy)
            kind = rng.randrange(5)
            files = [os.path.join(r, f) for r, _, fs in os.walk(copy) for f in fs]
            subs = [os.path.join(r, d) for r, ds, _ in os.walk(copy) for d in ds]
            if kind == 0 and files:
                p = max(files, key=lambda x: x.count(os.sep))
                data = bytearray(open(p, "rb").read())
                data[len(data) // 2] ^= 1
                open(p, "wb").write(data)
            elif kind == 1:
                open(os.path.join(copy, "added.bin"), "wb").write(blob(100))
            elif kind == 2 and subs:
                shutil.rmtree(rng.choice(subs))

if __name__ == "__main__":
    main()
