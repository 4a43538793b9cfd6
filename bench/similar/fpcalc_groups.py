#!/usr/bin/env python3
"""Groups of similar songs by chromaprint fingerprints.

Reads the output of `fpcalc -raw FILE...` on standard input and prints the groups in the
format of bench_similar (one path a line, groups separated by a blank line). Two songs match
when, at the best offset within +-MAX_SHIFT fingerprint words, the bit error rate of the
overlapping words is at most the threshold; the groups are the connected sets of matches.
Usage: fpcalc -raw FILE... | fpcalc_groups.py [THRESHOLD]   (default 0.25)
"""
import sys

MAX_SHIFT = 16
MIN_OVERLAP = 40


def pack(words):
    v = 0
    for i, w in enumerate(words):
        v |= w << (32 * i)
    return v


def ber(a, b):
    """a, b: (packed words, count)."""
    (va, na), (vb, nb) = a, b
    best = 1.0
    for shift in range(-MAX_SHIFT, MAX_SHIFT + 1):
        if shift >= 0:
            x, y, n = va >> (32 * shift), vb, min(na - shift, nb)
        else:
            x, y, n = va, vb >> (-32 * shift), min(na, nb + shift)
        if n < MIN_OVERLAP:
            continue
        bits = ((x ^ y) & ((1 << (32 * n)) - 1)).bit_count()
        best = min(best, bits / (32.0 * n))
    return best


def main():
    threshold = float(sys.argv[1]) if len(sys.argv) > 1 else 0.25
    prints, path = {}, None
    for line in sys.stdin:
        line = line.strip()
        if line.startswith("FILE="):
            path = line[5:]
        elif line.startswith("FINGERPRINT=") and path:
            words = line[12:]
            w = [int(x) & 0xFFFFFFFF for x in words.split(",") if x]
            prints[path] = (pack(w), len(w))
    paths = sorted(prints)
    parent = {p: p for p in paths}

    def find(p):
        while parent[p] != p:
            parent[p] = parent[parent[p]]
            p = parent[p]
        return p

    for i, a in enumerate(paths):
        for b in paths[i + 1:]:
            if ber(prints[a], prints[b]) <= threshold:
                parent[find(a)] = find(b)
    groups = {}
    for p in paths:
        groups.setdefault(find(p), []).append(p)
    out = []
    for g in sorted(groups.values()):
        if len(g) > 1:
            out.append("\n".join(g) + "\n")
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    main()
