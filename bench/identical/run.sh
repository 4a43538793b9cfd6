#!/usr/bin/env bash
# bench_identical against `jdupes -r -q` on the same corpus, whole process against whole process
# (start-up included), warm page cache, interleaved runs, medians; then the same with a warm
# cache database on our side. Checks that both print the same sets.
#
#   bench/identical/run.sh [--files 20000] [--runs 5] [--corpus DIR] [--bin PATH] [-- OPTIONS...]
#
# OPTIONS go to bench_identical (e.g. --threads 4). The corpus is made once by make_corpus.py
# (fixed seed) and kept; scratch files go to a mkdtemp folder removed at the end.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
files=20000
runs=5
corpus=""
bin="$here/../../build/bench/bench_identical"
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
command -v jdupes >/dev/null || { echo "run.sh: jdupes is not installed (scripts/setup.sh)" >&2; exit 1; }
[ -x "$bin" ] || { echo "run.sh: no $bin; build first" >&2; exit 1; }
[ -n "$corpus" ] || corpus="${TMPDIR:-/tmp}/zelkora-identical-corpus-$files"
python3 "$here/make_corpus.py" "$corpus" --files "$files"
corpus="$(cd "$corpus" && pwd)"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/identical-run-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# Warm page cache for both sides.
find "$corpus" -type f -print0 | xargs -0 cat > /dev/null

# One timed whole process: wall seconds and peak resident kB into the named variables.
timed() {
  local out="$1"; shift
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$scratch/rss" "$@" > "$out"
  t1=$(date +%s%N)
  WALL=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  RSS=$(cat "$scratch/rss")
}

# The sets of a jdupes-style listing, normalised: paths sorted in a set, sets sorted.
norm() {
  python3 - "$1" <<'EOF'
import sys
sets, cur = [], []
for line in open(sys.argv[1]).read().split("\n"):
    if line:
        cur.append(line)
    elif cur:
        sets.append("\t".join(sorted(cur))); cur = []
if cur:
    sets.append("\t".join(sorted(cur)))
print("\n".join(sorted(sets)))
EOF
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

series() {
  local label="$1"; shift
  local ours_w=() ours_m=() peer_w=() peer_m=()
  for i in $(seq 1 "$runs"); do
    # Alternate who goes first.
    if [ $((i % 2)) -eq 1 ]; then
      timed "$scratch/ours.txt" "$bin" --hidden "$@" "${extra[@]}" "$corpus"; ours_w+=("$WALL"); ours_m+=("$RSS")
      timed "$scratch/peer.txt" jdupes -r -q "$corpus"; peer_w+=("$WALL"); peer_m+=("$RSS")
    else
      timed "$scratch/peer.txt" jdupes -r -q "$corpus"; peer_w+=("$WALL"); peer_m+=("$RSS")
      timed "$scratch/ours.txt" "$bin" --hidden "$@" "${extra[@]}" "$corpus"; ours_w+=("$WALL"); ours_m+=("$RSS")
    fi
    if ! cmp -s <(norm "$scratch/ours.txt") <(norm "$scratch/peer.txt"); then
      echo "run.sh: the sets differ (run $i, $label)" >&2
      diff <(norm "$scratch/ours.txt") <(norm "$scratch/peer.txt") | head -20 >&2
      exit 1
    fi
  done
  local ow pw om pm sets
  ow=$(printf '%s\n' "${ours_w[@]}" | median)
  pw=$(printf '%s\n' "${peer_w[@]}" | median)
  om=$(printf '%s\n' "${ours_m[@]}" | median)
  pm=$(printf '%s\n' "${peer_m[@]}" | median)
  sets=$(norm "$scratch/peer.txt" | grep -c . || true)
  printf '%-28s bench_identical %7.3f s %8d kB   jdupes %7.3f s %8d kB   ratio %.2f   sets %d\n' \
    "$label" "$ow" "$om" "$pw" "$pm" "$(awk -v a="$ow" -v b="$pw" 'BEGIN { print a / b }')" "$sets"
  echo "  ours:   ${ours_w[*]}"
  echo "  jdupes: ${peer_w[*]}"
}

echo "corpus $corpus: $(find "$corpus" -type f | wc -l) files, $(du -sb "$corpus" | cut -f1) bytes; $runs runs each, medians"
series "fresh cache database"
mkdir -p "$scratch/cache"
"$bin" --hidden --cache "$scratch/cache" "${extra[@]}" "$corpus" > /dev/null
series "warm cache database" --cache "$scratch/cache"
echo "where the time goes (one run, fresh cache database):"
"$bin" --hidden --profile "${extra[@]}" "$corpus" 2>&1 > /dev/null | sed 's/^/  /'
