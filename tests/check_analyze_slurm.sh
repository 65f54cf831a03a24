#!/usr/bin/env bash
# scripts/cluster/orvel-analyze.sbatch as a job array on a single-node Slurm
# of the test's own (munged, slurmctld and slurmd, their configuration,
# state, sockets, logs and key in a temporary directory, ports on 127.0.0.1
# only, process tracking without cgroups), its outputs joined by
# scripts/cluster/orvel-merge.sh and compared byte for byte with
# orvel-analyze -j 1 on the same list, in JSON lines and in CSV. Every
# daemon it started is stopped, by its process id, whatever happens.
#
#     check_analyze_slurm.sh ORVEL_ANALYZE REFERENCE_SOUNDS
set -eu
# slurmd starts a job's processes as the job's user, which takes root: as
# anyone else the test cannot run a node, and says so (CTest: skipped).
if [ "$(id -u)" -ne 0 ]; then
    echo "check_analyze_slurm: skipped: a Slurm node needs root" >&2
    exit 77
fi
analyze=$(realpath "$1")
sounds=$(realpath "$2")
cluster=$(cd "$(dirname "${BASH_SOURCE[0]}")/../scripts/cluster" && pwd)
work=$(mktemp -d)
chmod 711 "$work"
pids=()
stop() {
    # Newest first: slurmd, slurmctld, then munged, which both still use.
    local i
    for (( i = ${#pids[@]} - 1; i >= 0; i-- )); do
        kill "${pids[$i]}" 2>/dev/null || true
        for _ in $(seq 200); do kill -0 "${pids[$i]}" 2>/dev/null || break; sleep 0.05; done
        kill -KILL "${pids[$i]}" 2>/dev/null || true
        wait "${pids[$i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop EXIT
fail() {
    echo "check_analyze_slurm: $*" >&2
    for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
    exit 1
}
# Waits until the command succeeds, checking every 0.1 s for at most $1 s.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $(( seconds * 10 ))); do "$@" && return 0; sleep 0.1; done
    return 1
}
# A TCP port nobody listens on, for the daemons.
free_port() {
    local port
    while :; do
        port=$(( 20000 + RANDOM % 20000 ))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
}

# munge: a key of our own in a private directory; its socket in one that
# every user may pass through, as munged insists.
mkdir -m 700 "$work/munge-key"
mkdir -m 711 "$work/munge"
head -c 1024 /dev/urandom >"$work/munge-key/key"
chmod 400 "$work/munge-key/key"
munged --foreground --key-file="$work/munge-key/key" --socket="$work/munge/socket" \
    --pid-file="$work/munge-key/pid" --log-file="$work/munged.log" --seed-file="$work/munge-key/seed" \
    2>>"$work/munged.log" &
pids+=($!)
wait_for 30 test -S "$work/munge/socket" || fail "munged did not start"

host=$(hostname -s)
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
mkdir "$work/state" "$work/spool"
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=orvel-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -D -i 2>>"$work/slurmctld.log" &
pids+=($!)
slurmd -D 2>>"$work/slurmd.log" &
pids+=($!)
node_idle() { [ "$(sinfo -h -N -o %t 2>/dev/null)" = idle ]; }
wait_for 120 node_idle || fail "the node did not come up idle: $(sinfo -N 2>&1)"

mkdir "$work/sounds"
"$sounds" "$work/sounds" 3
cd "$work"
printf '%s\n' "$work"/sounds/{glide,a440,noise-delayed,low,chord,off-grid}.wav >files.txt
mapfile -t files <files.txt

# The array of three tasks, two files each, in JSON lines and in CSV.
for format in jsonl csv; do
    options=(-r 16000)
    merge=()
    if [ "$format" = csv ]; then
        options+=(--csv --fields file,time,note,fundamental,max)
        merge=(--csv)
    fi
    mkdir "out-$format"
    timeout 600 sbatch --wait --quiet --array=0-2 --chdir="$work" --output="$work/task-$format-%a.log" \
        --export=ALL,ORVEL_ANALYZE="$analyze" "$cluster/orvel-analyze.sbatch" files.txt "out-$format" "${options[@]}" ||
        fail "the $format array failed: $(cat task-"$format"-*.log)"
    bash "$cluster/orvel-merge.sh" "${merge[@]}" files.txt "out-$format" >"merged.$format" || fail "the $format merge failed"
    "$analyze" -j 1 "${options[@]}" "${files[@]}" >"expected.$format"
    cmp -s "merged.$format" "expected.$format" || fail "the merged $format output differs from orvel-analyze -j 1"
done

# The merge refuses an incomplete batch instead of joining what is there.
rm out-jsonl/low.wav.jsonl
if bash "$cluster/orvel-merge.sh" files.txt out-jsonl >/dev/null 2>merge.err; then
    fail "the merge joined a batch with an output missing"
fi
grep -q "out-jsonl/low.wav.jsonl is missing" merge.err || fail "the merge did not name the missing output: $(cat merge.err)"
