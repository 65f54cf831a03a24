#!/usr/bin/env bash
#SBATCH --job-name=orvel-analyze
#SBATCH --cpus-per-task=2
#SBATCH --output=orvel-analyze-%A_%a.log
# orvel-analyze over a list of sound files as a Slurm job array: each array
# task takes its share of the list (the files whose line number, counted
# from 0, leaves its task's remainder when divided by the number of tasks)
# and writes each file's output into OUTDIR with --output-dir --resume, so
# that a task run again (requeued, or the whole array submitted again after
# a failure) only does what is not done yet. scripts/cluster/orvel-merge.sh
# then joins the outputs in list order.
#
#     sbatch --array=0-7 orvel-analyze.sbatch LIST OUTDIR [orvel-analyze options]
#
# LIST: one sound file a line, as the compute nodes see it; files of one
# name in two folders would share one output, which orvel-merge.sh refuses.
# OUTDIR: a directory every node can write to. The options (-r 16000,
# --csv, --fields ...) go to every orvel-analyze; give the merge --csv too
# when they hold it. ORVEL_ANALYZE names the program when it is not on
# PATH. Without an array, one task does the whole list.
set -eu
if [ $# -lt 2 ]; then
    echo "usage: sbatch --array=0-N orvel-analyze.sbatch LIST OUTDIR [orvel-analyze options]" >&2
    exit 1
fi
list=$1
outdir=$2
shift 2
analyze=${ORVEL_ANALYZE:-orvel-analyze}
task=$(( ${SLURM_ARRAY_TASK_ID:-0} - ${SLURM_ARRAY_TASK_MIN:-0} ))
tasks=${SLURM_ARRAY_TASK_COUNT:-1}
cpus=${SLURM_CPUS_PER_TASK:-1}

mine=()
line=0
while IFS= read -r file || [ -n "$file" ]; do
    [ -n "$file" ] || continue
    if [ $(( line % tasks )) -eq "$task" ]; then
        mine+=("$file")
    fi
    line=$(( line + 1 ))
done <"$list"
[ ${#mine[@]} -gt 0 ] || exit 0
# One file at a time keeps about 1.7 of 2 processors busy: files at once
# only when the task has more.
exec "$analyze" -j $(( cpus > 2 ? cpus / 2 : 1 )) "$@" --output-dir "$outdir" --resume "${mine[@]}"
