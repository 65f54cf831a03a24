#!/usr/bin/env bash
# The README's GNU parallel recipes, run for real on this machine (the
# sshlogin ":" is the local one): one orvel-analyze per file, the files from
# a list, and what they print collected in list order must be byte for byte
# what orvel-analyze -j 1 prints for the same list: JSON lines and CSV
# (one header kept) on standard output, and the outputs of --output-dir
# joined in list order.
#
#     check_analyze_parallel.sh ORVEL_ANALYZE REFERENCE_SOUNDS
set -eu
analyze=$(realpath "$1")
sounds=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_analyze_parallel: $*" >&2; exit 1; }

# parallel keeps its state under $HOME (or PARALLEL_HOME): the test's own.
export HOME=$work/home PARALLEL_HOME=$work/home/.parallel
mkdir -p "$PARALLEL_HOME"
mkdir "$work/sounds"
"$sounds" "$work/sounds" 3
cd "$work"
# More files than parallel runs at once, so that they finish out of order.
printf '%s\n' sounds/glide.wav sounds/a440.wav sounds/noise-delayed.wav sounds/low.wav sounds/chord.wav \
    sounds/off-grid.wav >files.txt
echo : >hosts.txt
mapfile -t files <files.txt
run_parallel() { parallel --will-cite --sshloginfile hosts.txt -j 3 "$@"; }

"$analyze" -j 1 -n 1 "${files[@]}" >expected.jsonl
run_parallel --keep-order "$analyze" -n 1 {} :::: files.txt >got.jsonl
cmp -s got.jsonl expected.jsonl || fail "JSON lines collected by parallel differ from orvel-analyze -j 1"

"$analyze" -j 1 -n 1 --csv "${files[@]}" >expected.csv
run_parallel --keep-order "$analyze" -n 1 --csv {} :::: files.txt | awk 'NR == 1 { header = $0 } NR == 1 || $0 != header' >got.csv
cmp -s got.csv expected.csv || fail "CSV collected by parallel differs from orvel-analyze -j 1 --csv"

mkdir out
run_parallel "$analyze" -n 1 --output-dir out --resume {} :::: files.txt
while read -r file; do cat "out/${file##*/}.jsonl"; done <files.txt >joined.jsonl
cmp -s joined.jsonl expected.jsonl || fail "the outputs of --output-dir joined in list order differ from orvel-analyze -j 1"
