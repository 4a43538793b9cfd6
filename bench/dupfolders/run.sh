#!/bin/bash
# Times bench_dupfolders (normal and fast mode) against rmlint -D on one tree, whole process
# against whole process, warm page cache, median of N interleaved runs, and checks that both
# report the same groups of folders (rmlint's duplicate_dir entries grouped by checksum).
#
# usage: run.sh BUILD_DIR TREE [RUNS]
set -euo pipefail
build=$1 tree=$(realpath "$2") runs=${3:-5}
ours=$build/bench/bench_dupfolders
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
groups_of_rmlint() {
  python3 - "$1" <<'PY'
import json, sys, collections
g = collections.defaultdict(set)
for e in json.load(open(sys.argv[1])):
    if e.get("type") == "duplicate_dir":
        g[e["checksum"]].add(e["path"])
print("\n\n".join("\n".join(sorted(s)) for s in sorted(sorted(x) for x in g.values() if len(x) > 1)))
PY
}
sorted_groups() {
  python3 -c '
import sys
t = sys.stdin.read().strip()
gs = [sorted(b.split("\n")) for b in t.split("\n\n") if b]
print("\n\n".join("\n".join(g) for g in sorted(gs)))'
}
cat "$tree" > /dev/null 2>&1 || true
find "$tree" -type f -exec cat {} + > /dev/null
declare -a t_norm t_fast t_rm
for i in $(seq "$runs"); do
  for who in norm fast rm; do
    start=$(date +%s.%N)
    case $who in
      norm) /usr/bin/time -f %M -o "$work/mem.$who" "$ours" "$tree" > "$work/out.$who" ;;
      fast) /usr/bin/time -f %M -o "$work/mem.$who" "$ours" --fast "$tree" > "$work/out.$who" ;;
      rm) (cd "$work" && /usr/bin/time -f %M -o "$work/mem.$who" rmlint -D --hidden -o json:"$work/rm.json" "$tree" > /dev/null) ;;
    esac
    end=$(date +%s.%N)
    eval "t_$who+=(\$(echo \"\$end - \$start\" | bc))"
  done
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mn=$(median "${t_norm[@]}") mf=$(median "${t_fast[@]}") mr=$(median "${t_rm[@]}")
sorted_groups < "$work/out.norm" > "$work/g.norm"
sorted_groups < "$work/out.fast" > "$work/g.fast"
groups_of_rmlint "$work/rm.json" > "$work/g.rm"
same() { cmp -s "$1" "$2" && echo same || echo DIFFERENT; }
echo "normal: ${mn}s ($(cat "$work/mem.norm") KB)  fast: ${mf}s ($(cat "$work/mem.fast") KB)  rmlint: ${mr}s ($(cat "$work/mem.rm") KB)"
echo "ratio normal/rmlint: $(echo "scale=2; $mn / $mr" | bc)  fast/rmlint: $(echo "scale=2; $mf / $mr" | bc)"
echo "groups: normal vs rmlint $(same "$work/g.norm" "$work/g.rm"), fast vs rmlint $(same "$work/g.fast" "$work/g.rm"), normal vs fast $(same "$work/g.norm" "$work/g.fast")"
echo "group counts: ours $(grep -c . "$work/g.norm" >/dev/null; awk 'BEGIN{RS=""} END{print NR}' "$work/g.norm"), rmlint $(awk 'BEGIN{RS=""} END{print NR}' "$work/g.rm")"
