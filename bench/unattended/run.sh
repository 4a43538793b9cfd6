#!/usr/bin/env bash
# bench_unattended on the identical-files corpus of bench/identical (made once by its
# make_corpus.py, fixed seed, and kept): the program's whole unattended run against
# `jdupes -r -q` and bench_identical, whole process against whole process, interleaved, medians.
#
#   bench/unattended/run.sh [--files 20000] [--runs 5] [--corpus DIR]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
files=20000
runs=5
corpus=""
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
bin="$here/../../build/bench/bench_unattended"
[ -x "$bin" ] || { echo "run.sh: no $bin; build first" >&2; exit 1; }
[ -n "$corpus" ] || corpus="${TMPDIR:-/tmp}/zelkora-identical-corpus-$files"
python3 "$here/../identical/make_corpus.py" "$corpus" --files "$files"
find "$corpus" -type f -print0 | xargs -0 cat > /dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin" --runs "$runs" "$corpus"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
