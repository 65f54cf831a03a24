#!/usr/bin/env bash
# orvel-analyze on a 60 s melody (48000 Hz, notes with a little noise) at
# -r 16000, whole and with --fields time,fundamental, beside aubio's
# `aubiopitch -p yinfft -B 4096 -H 1024` on the same file: wall time,
# processor time (user + system) and peak memory, the programs taking turns
# round after round so that a load beside them touches all alike. Prints
# the table of docs/performance.md, each figure the median of the rounds
# with the fastest and slowest in brackets.
#   scripts/analyze_speed.sh [rounds, default 5] [another orvel-analyze to time beside, e.g. main's]
# Run it on a quiet machine: a build beside it is noise.
set -eu
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
rounds=${1:-5}
other=${2:+$(realpath "$2")}
orvel_install_missing
# The reference pitch tracker and GNU time serve this comparison alone.
ORVEL_PACKAGES=(aubio-tools time)
orvel_install_missing
orvel_build --target orvel-analyze orvel_reference_sounds >&2
analyze="$ORVEL_BUILD/orvel-analyze"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$ORVEL_BUILD/tests/orvel_reference_sounds" --melody "$work/melody.wav" 60
cd "$work"

names=("orvel-analyze -r 16000" "orvel-analyze -r 16000 --fields time,fundamental"
       "aubiopitch -p yinfft -B 4096 -H 1024")
commands=("$analyze -r 16000 melody.wav" "$analyze -r 16000 --fields time,fundamental melody.wav"
          "aubiopitch -p yinfft -B 4096 -H 1024 -i melody.wav")
if [ -n "$other" ]; then
    names+=("$2 -r 16000" "$2 -r 16000 --fields time,fundamental")
    commands+=("$other -r 16000 melody.wav" "$other -r 16000 --fields time,fundamental melody.wav")
fi

for _ in $(seq "$rounds"); do
    for i in "${!commands[@]}"; do
        read -r -a command <<<"${commands[$i]}"
        /usr/bin/time -a -o "times-$i" -f "%e %U %S %M" "${command[@]}" >/dev/null 2>"err-$i" ||
            { echo "${names[$i]} failed:" >&2; cat "err-$i" >&2; exit 1; }
    done
done

echo "| Program | Wall (s) | Processor (s) | Peak memory (MiB) |"
echo "|---|---|---|---|"
for i in "${!commands[@]}"; do
    # Median, least and greatest of wall, user + system and memory.
    sort -n -k1,1 "times-$i" | awk '{ print $1 }' >wall
    awk '{ print $2 + $3 }' "times-$i" | sort -n >cpu
    awk '{ print $4 / 1024 }' "times-$i" | sort -n >rss
    row() { awk '{ v[NR] = $1 } END { printf "%.3f (%.3f-%.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }' "$1"; }
    printf '| `%s` | %s | %s | %.1f |\n' "${names[$i]}" "$(row wall)" "$(row cpu)" \
        "$(awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' rss)"
done
