#!/usr/bin/env bash
# orvel-analyze's output on fixed sound files, compared byte for byte with
# the output recorded in tests/data/analyze_reference: whatever changes inside,
# what a user or a script reads from it must stay the same.
#
#     check_analyze_reference.sh ORVEL_ANALYZE REFERENCE_SOUNDS [--record]
#
# --record writes the reference afresh instead (only for a change meant to
# show, said so in its commit).
set -eu
analyze=$(realpath "$1")
sounds=$(realpath "$2")
record=${3:-}
reference=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/data/analyze_reference

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sounds" "$work"
cd "$work"

tones="a440.wav off-grid.wav low.wav chord.wav glide.wav"
# name: options and files; name=other: the output must equal case name's
cases=(
    "r8000: -r 8000 $tones"
    "r16000: -r 16000 $tones"
    "r16000-decay: -r 16000 -d 3 $tones"
    "r48000: -r 48000 a440.wav off-grid.wav glide.wav"
    "r48000-decay: -r 48000 -d 6 chord.wav"
    "delay8000: -r 8000 --corr 2 noise-delayed.wav"
    "delay16000: -r 16000 --corr 2 noise-delayed.wav"
    "delay16000-decay: -r 16000 -d 2 --corr 2 noise-delayed.wav"
    "delay48000: -r 48000 --corr 2 noise-delayed.wav"
    "delay48000-decay: -r 48000 -d 5 -w 16384 --corr 2 noise-delayed.wav"
    "csv12000: --csv -r 12000 -w 8192 -n 1 --corr 2 chord.wav noise-delayed.wav"
    "tuned16000: -r 16000 --a4 442 --temperament werckmeister3 --tonic F a440.wav chord.wav"
    # Files at once print what they print one after another.
    "r16000-decay=j3: -r 16000 -d 3 -j 3 $tones"
    "csv12000=j2: --csv -r 12000 -w 8192 -n 1 -j 2 --corr 2 chord.wav noise-delayed.wav"
    # name/LIST: run with --fields LIST; the output must be case name's with
    # only those fields. Each leaves out other stages: the correlation, the
    # read-out and the strip, the fundamental, or every one of them.
    "r16000/time,fundamental: -r 16000 $tones"
    "r16000-decay/block,note,hz,r,level: -r 16000 -d 3 $tones"
    "r16000-decay/file,pitch_classes,fundamental,skipped: -r 16000 -d 3 -j 3 $tones"
    "r48000-decay/level,max: -r 48000 -d 6 chord.wav"
    "delay16000-decay/time,max,min: -r 16000 -d 2 --corr 2 noise-delayed.wav"
    "delay48000-decay/file,block,time: -r 48000 -d 5 -w 16384 --corr 2 noise-delayed.wav"
    "tuned16000/fundamental: -r 16000 --a4 442 --temperament werckmeister3 --tonic F a440.wav chord.wav"
    "csv12000/time,fundamental: --csv -r 12000 -w 8192 -n 1 --corr 2 chord.wav noise-delayed.wav"
    "csv12000/file,note,pitch_classes,min,skipped: --csv -r 12000 -w 8192 -n 1 --corr 2 chord.wav noise-delayed.wav"
)

# The fields in $1 (comma-separated names) of orvel-analyze's output on
# standard input, each as it was printed: of a JSON line the top-level
# members of those names (split at the commas outside strings, objects and
# arrays), of CSV the columns (file names here hold no comma), and the
# "exit" line as it is.
select_fields() {
    awk -v fields="$1" '
        BEGIN {
            n = split(fields, list, ",")
            for (i = 1; i <= n; i++) wanted[list[i]] = 1
        }
        /^exit / { print; next }
        /^\{/ {
            body = substr($0, 2, length($0) - 2)
            out = ""; depth = 0; quoted = 0; start = 1
            for (i = 1; i <= length(body) + 1; i++) {
                c = i <= length(body) ? substr(body, i, 1) : ","
                if (quoted) {
                    if (c == "\\") i++
                    else if (c == "\"") quoted = 0
                } else if (c == "\"") quoted = 1
                else if (c == "{" || c == "[") depth++
                else if (c == "}" || c == "]") depth--
                else if (c == "," && depth == 0) {
                    member = substr(body, start, i - start)
                    key = member; sub(/^"/, "", key); sub(/".*/, "", key)
                    if (key in wanted) out = out (out == "" ? "" : ",") member
                    start = i + 1
                }
            }
            print "{" out "}"
            next
        }
        FNR == 1 {
            FS = ","; $0 = $0; keep = ""
            for (i = 1; i <= NF; i++) {
                field = $i
                if ($i ~ /^pc[0-9]+$/) field = "pitch_classes"
                else if ($i ~ /^(max|min|fundamental)_/) { field = $i; sub(/_.*/, "", field) }
                if (field in wanted) keep = keep " " i
            }
            nkeep = split(keep, columns, " ")
        }
        {
            line = ""
            for (i = 1; i <= nkeep; i++) line = line (i > 1 ? "," : "") $(columns[i])
            print line
        }'
}

failed=0
for case in "${cases[@]}"; do
    name=${case%%:*}
    read -r -a args <<<"${case#*:}"
    fields=
    if [[ $name == */* ]]; then
        fields=${name#*/}
        expected=${name%%/*}
        name=$expected-fields-${fields//,/-}
        args=(--fields "$fields" "${args[@]}")
    else
        expected=${name%%=*}
        [ "$expected" = "$name" ] || name=$expected-${name#*=}
    fi
    status=0
    "$analyze" "${args[@]}" >"$name.out" 2>"$name.err" || status=$?
    echo "exit $status" >>"$name.out"
    wanted=$reference/$expected.out
    if [ -n "$fields" ]; then
        select_fields "$fields" <"$reference/$expected.out" >"$name.wanted"
        wanted=$name.wanted
    fi
    if [ "$record" = --record ]; then
        [ "$expected" != "$name" ] || cp "$name.out" "$reference/$name.out"
    elif ! cmp -s "$name.out" "$wanted"; then
        echo "$name: orvel-analyze ${args[*]} differs from the reference:" >&2
        diff "$wanted" "$name.out" | head -n 20 >&2 || true
        failed=1
    fi
done
[ "$record" != --record ] || echo "recorded ${#cases[@]} cases in $reference" >&2
exit $failed
