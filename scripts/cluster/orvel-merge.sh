#!/usr/bin/env bash
# Joins the outputs that orvel-analyze --output-dir wrote for the files of
# LIST (one a line, empty lines skipped) in list order on standard output:
# the same bytes as one orvel-analyze run over the whole list. With --csv,
# the first file's header line is kept and the others' dropped.
#
#     orvel-merge.sh [--csv] LIST OUTDIR > all.jsonl
#
# Exit status 1, naming them, when files of the list share a name (their
# outputs would be one) or when an output is missing (a file that could
# not be read, or a task that has not finished): nothing is printed then.
set -eu
csv=
if [ "${1:-}" = --csv ]; then
    csv=1
    shift
fi
if [ $# -ne 2 ]; then
    echo "usage: orvel-merge.sh [--csv] LIST OUTDIR" >&2
    exit 1
fi
list=$1
outdir=$2
extension=$([ -n "$csv" ] && echo csv || echo jsonl)

outputs=()
while IFS= read -r file || [ -n "$file" ]; do
    [ -n "$file" ] && outputs+=("$outdir/${file##*/}.$extension")
done <"$list"
shared=$(printf '%s\n' "${outputs[@]}" | sort | uniq -d)
if [ -n "$shared" ]; then
    echo "orvel-merge: files of one name share an output:" $shared >&2
    exit 1
fi
missing=0
for output in "${outputs[@]}"; do
    if [ ! -f "$output" ]; then
        echo "orvel-merge: $output is missing" >&2
        missing=1
    fi
done
[ "$missing" = 0 ] || exit 1

first=1
for output in "${outputs[@]}"; do
    if [ -n "$csv" ] && [ -z "$first" ]; then
        tail -n +2 "$output"
    else
        cat "$output"
    fi
    first=
done
