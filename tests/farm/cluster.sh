# A local Slurm cluster in a folder, for the farm test (sourced by tests/farm/run.sh,
# which runs as the first process of its own PID, mount and network namespaces, so
# that every daemon and task ends with it). One controller and `nodes` compute nodes,
# all on 127.0.0.1 with a port each, run as root without systemd; state, spool, PID
# and log files live under $cluster. The cluster's machine has a name and a hosts file
# of its own (UTS and mount namespaces), so that it does not depend on how the real
# machine's /etc/hosts resolves the real machine's name.

cluster_host=varnelfarm

# cluster_start FOLDER NODES CPUS_PER_NODE MEMORY_MB_PER_NODE
cluster_start() {
  cluster=$1
  local nodes=$2 cpus=$3 memory=$4
  mkdir -p "$cluster"/{munge,state,spool,log,run}
  chmod 700 "$cluster/munge"
  # A network namespace starts with lo down; glibc resolves "localhost" only with an
  # address besides 127.0.0.1 on it.
  ip link set lo up
  ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true
  # With NoInAddrAny the daemons listen on the address their own host name resolves to,
  # and the clients connect to the controller's: both must be 127.0.0.1. Debian's
  # installer maps the machine's name to 127.0.1.1, which nothing here listens on.
  hostname "$cluster_host"
  printf '127.0.0.1\tlocalhost %s\n::1\tlocalhost ip6-localhost ip6-loopback\n' "$cluster_host" >"$cluster/hosts"
  mount --bind "$cluster/hosts" /etc/hosts

  dd if=/dev/urandom of="$cluster/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$cluster/munge/munge.key"
  munged --force --key-file="$cluster/munge/munge.key" --socket="$cluster/munge/munge.socket" \
    --pid-file="$cluster/run/munged.pid" --log-file="$cluster/log/munged.log" --seed-file="$cluster/munge/seed"

  export SLURM_CONF=$cluster/slurm.conf
  cat >"$SLURM_CONF" <<CONF
ClusterName=varnelfarm
SlurmctldHost=$cluster_host
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
# cred_expire is also how long a requeued job waits before it starts again.
AuthInfo=socket=$cluster/munge/munge.socket,cred_expire=5
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmctldPort=6817
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool/%n
SlurmctldPidFile=$cluster/run/slurmctld.pid
SlurmdPidFile=$cluster/run/slurmd-%n.pid
SlurmctldLogFile=$cluster/log/slurmctld.log
SlurmdLogFile=$cluster/log/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
# Array tasks start at once, and a requeued one as soon as it may.
SchedulerParameters=batch_sched_delay=0,sched_interval=1
SchedulerType=sched/builtin
# A node whose daemon stops answering is down within seconds, and its jobs requeued.
SlurmdTimeout=5
MessageTimeout=3
SlurmctldTimeout=10
MinJobAge=600
JobRequeue=1
ReturnToService=1
KillWait=5
CONF
  local n
  for ((n = 1; n <= nodes; n++)); do
    echo "NodeName=node$n NodeHostname=$cluster_host NodeAddr=127.0.0.1 Port=$((17000 + n)) CPUs=$cpus RealMemory=$memory State=UNKNOWN" >>"$SLURM_CONF"
  done
  echo "PartitionName=farm Nodes=node[1-$nodes] Default=YES MaxTime=INFINITE State=UP" >>"$SLURM_CONF"

  slurmctld -i
  for ((n = 1; n <= nodes; n++)); do
    mkdir -p "$cluster/spool/node$n"
    slurmd -N "node$n"
  done
  # Up when every node is idle.
  local tries
  for ((tries = 0; tries < 60; tries++)); do
    if [ "$(timeout 5 sinfo -h -N -o '%t' 2>/dev/null | grep -c '^idle')" -eq "$nodes" ]; then return 0; fi
    sleep 0.5
  done
  echo "farm: the cluster did not come up:" >&2
  timeout 5 sinfo -N >&2 || true
  tail -n 20 "$cluster"/log/*.log >&2
  return 1
}

# The processes of one node: its slurmd and the step daemons it started (each holds
# the node's log open), and the tasks they run (which carry SLURMD_NODENAME). PIDs
# are those of this namespace.
node_processes() {
  local node=$1 proc pid
  local log=$cluster/log/slurmd-$node.log
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    [ "$pid" != "$$" ] && [ "$pid" != "$BASHPID" ] || continue
    if ls -l "$proc/fd" 2>/dev/null | grep -q -- "-> $log\$" ||
      tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qx "SLURMD_NODENAME=$node"; then
      echo "$pid"
    fi
  done
}

# Ends a node as a crash would: every process of it stops at once (node_freeze), then
# is killed (node_kill), so that none reports the others' end to the controller; or,
# once stopped, goes on again (node_thaw).
node_freeze() {
  local node=$1
  mapfile -t crashed < <(node_processes "$node")
  [ ${#crashed[@]} -gt 0 ] || return 1
  kill -STOP "${crashed[@]}" 2>/dev/null || true
}
node_kill() {
  kill -KILL "${crashed[@]}" 2>/dev/null || true
}
node_thaw() {
  kill -CONT "${crashed[@]}" 2>/dev/null || true
}
