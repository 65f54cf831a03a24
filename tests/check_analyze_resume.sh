#!/usr/bin/env bash
# A batch into --output-dir killed in the middle of a file, then run again
# with --resume: no output is ever there half-written, the files done
# before the kill are not done again, and in the end every output is the
# one an uninterrupted run writes, which is what orvel-analyze -j 1 prints.
#
#     check_analyze_resume.sh ORVEL_ANALYZE REFERENCE_SOUNDS
#
# The kill lands in the fourth file for certain: that file comes through a
# pipe that the test fills with only the first half of the sound, so the
# program waits there, its output under way, until it is killed.
set -eu
analyze=$(realpath "$1")
sounds=$(realpath "$2")
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    exec 3>&- || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_analyze_resume: $*" >&2; exit 1; }

# Waits until the command succeeds, checking every 0.05 s for at most 120 s.
wait_for() {
    for _ in $(seq 2400); do "$@" && return 0; sleep 0.05; done
    return 1
}

mkdir "$work/sounds"
"$sounds" "$work/sounds" 6
cd "$work"
names=(a440.wav chord.wav low.wav glide.wav noise-delayed.wav off-grid.wav)
mkdir batch whole out
for name in "${names[@]}"; do cp "sounds/$name" "batch/$name"; done
files=("${names[@]/#/batch/}")

"$analyze" -j 1 "${files[@]}" >stdout.out
"$analyze" -j 2 --output-dir whole "${files[@]}"
for name in "${names[@]}"; do cat "whole/$name.jsonl"; done | cmp -s - stdout.out ||
    fail "the outputs of an uninterrupted run, in list order, differ from standard output"

# The killed run.
rm batch/glide.wav
mkfifo batch/glide.wav
exec 3<>batch/glide.wav  # read and write: the program's open finds a writer
size=$(stat -c %s sounds/glide.wav)
head -c $((size / 2)) sounds/glide.wav >&3 &
pids+=($!)
disown $!  # killed at the end: no word of it from the shell
"$analyze" --output-dir out "${files[@]}" 2>killed.err &
analyzer=$!
pids+=("$analyzer")
partial() { [ -n "$(find out -name '.glide.wav.jsonl.*' -size +0)" ]; }
wait_for partial || fail "the fourth file's output never began"
kill -KILL "$analyzer"
wait "$analyzer" 2>/dev/null || true
exec 3>&-

done_before=(a440.wav chord.wav low.wav)
listed=$(cd out && ls)
[ "$listed" = "$(printf '%s.jsonl\n' "${done_before[@]}")" ] ||
    fail "after the kill, out/ holds other outputs than the three done: $listed"
for name in "${done_before[@]}"; do
    cmp -s "out/$name.jsonl" "whole/$name.jsonl" || fail "$name.jsonl differs from the uninterrupted run's"
done
# Each output's name, inode and time of change: a file written again, which
# takes its name by a rename, has another inode.
stamps() { (cd out && stat -c '%n %i %y' "$@"); }
before=$(stamps "${done_before[@]/%/.jsonl}")

# The same batch again, the sound whole this time.
rm batch/glide.wav
cp sounds/glide.wav batch/glide.wav
"$analyze" --output-dir out --resume "${files[@]}" || fail "the resumed run failed"
[ "$(stamps "${done_before[@]/%/.jsonl}")" = "$before" ] ||
    fail "the resumed run wrote the files done before the kill again"
[ "$(cd out && ls -A)" = "$(printf '%s.jsonl\n' "${names[@]}" | sort)" ] ||
    fail "out/ holds other files than the outputs: $(cd out && ls -A)"
for name in "${names[@]}"; do
    cmp -s "out/$name.jsonl" "whole/$name.jsonl" || fail "$name.jsonl differs from the uninterrupted run's"
done

# Resumed again, nothing is left to do and nothing changes.
after=$(stamps "${names[@]/%/.jsonl}")
"$analyze" --output-dir out --resume "${files[@]}"
[ "$(stamps "${names[@]/%/.jsonl}")" = "$after" ] || fail "a run with every output there wrote one again"

# A file that cannot be read leaves no output, so that --resume tries it
# again; the others are written all the same (status 2).
mkdir partly
status=0
"$analyze" --output-dir partly batch/missing.wav batch/a440.wav 2>partly.err || status=$?
[ "$status" = 2 ] || fail "a missing file gave status $status, not 2"
[ "$(cd partly && ls -A)" = a440.wav.jsonl ] || fail "partly/ holds $(cd partly && ls -A)"

# An output that cannot be made (no file can be made in /proc) stops the
# batch with status 3, naming it.
status=0
"$analyze" --output-dir /proc batch/a440.wav 2>proc.err || status=$?
[ "$status" = 3 ] || fail "an output that could not be made gave status $status, not 3"
grep -q "^orvel-analyze: /proc/a440.wav.jsonl: " proc.err || fail "the error does not name the output: $(cat proc.err)"
