#!/usr/bin/env python3
"""Precision and recall over pairs of the groups a program printed.

Usage: score.py SET_FOLDER GROUPS_FILE [--format sets|lines]
  sets:  one path a line, groups separated by a blank line (bench_similar, jdupes);
  lines: one group a line, paths separated by spaces (findimagedupes).
Truth: two files are similar when their names share the part before the first dot.
Prints: precision recall found_pairs true_pairs, then per variant the share of its files found
with their base.
"""
import itertools
import os
import sys


def base(p):
    return os.path.basename(p).split(".", 1)[0]


def variant(p):
    parts = os.path.basename(p).split(".")
    return parts[1] if len(parts) > 2 else "orig"


def read_groups(path, fmt):
    groups, cur = [], []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if fmt == "lines":
                if line.strip():
                    groups.append(line.split())
                continue
            if not line:
                if cur:
                    groups.append(cur)
                cur = []
            else:
                cur.append(line)
    if cur:
        groups.append(cur)
    return groups


def main():
    folder, out = sys.argv[1], sys.argv[2]
    fmt = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--format" else "sets"
    files = [os.path.join(folder, n) for n in os.listdir(folder)]
    by_base = {}
    for f in files:
        by_base.setdefault(base(f), []).append(os.path.basename(f))
    truth = set()
    for names in by_base.values():
        for a, b in itertools.combinations(sorted(names), 2):
            truth.add((a, b))
    found = set()
    for g in read_groups(out, fmt):
        names = sorted(os.path.basename(p) for p in g)
        for a, b in itertools.combinations(names, 2):
            found.add((a, b))
    tp = len(found & truth)
    precision = tp / len(found) if found else 1.0
    recall = tp / len(truth) if truth else 1.0
    print(f"{precision:.3f} {recall:.3f} {len(found)} {len(truth)}")
    # Per variant: the share of its copies that are paired with their original.
    stats = {}
    for a, b in truth:
        for x, y in ((a, b), (b, a)):
            if variant(y) == "orig" and variant(x) != "orig":
                s = stats.setdefault(variant(x), [0, 0])
                s[1] += 1
                s[0] += (min(x, y), max(x, y)) in found
    print(" ".join(f"{v}={s[0]}/{s[1]}" for v, s in sorted(stats.items())))


if __name__ == "__main__":
    main()
