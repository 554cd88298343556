# Shell helpers, sourced: two network namespaces, each with a TUN device
# lk0, joined by linkem. Addresses exist only inside the two namespaces:
#   $LK_NS_A: lk0 10.77.0.1 (peer 10.77.0.2)    $LK_NS_B: lk0 10.77.0.2 (peer 10.77.0.1)
# Callers set a trap that runs lk_teardown, which also stops linkem and
# every process left inside the namespaces.

LK_ADDR_A=10.77.0.1
LK_ADDR_B=10.77.0.2
LK_NS_A=""
LK_NS_B=""
LK_PID=""
LK_STATS=""
LK_WHY=""

# Succeeds when this shell can build the link; otherwise says why in LK_WHY.
lk_can_run() {
  if [ "$(id -u)" -ne 0 ]; then LK_WHY="needs root"; return 1; fi
  if [ ! -c /dev/net/tun ]; then LK_WHY="no /dev/net/tun"; return 1; fi
  if ! command -v ip >/dev/null; then LK_WHY="no ip (iproute2)"; return 1; fi
  local probe="lkprobe$$"
  if ! ip netns add "$probe" 2>/dev/null; then LK_WHY="ip netns add refused"; return 1; fi
  if ! ip -n "$probe" tuntap add dev lk0 mode tun 2>/dev/null; then
    ip netns del "$probe" 2>/dev/null
    LK_WHY="cannot make a TUN device in a namespace"; return 1
  fi
  ip -n "$probe" tuntap del dev lk0 mode tun 2>/dev/null
  ip netns del "$probe"
}

# Hex mask of every online CPU, as rps_cpus wants it.
lk_cpu_mask() {
  local n
  n=$(nproc)
  if [ "$n" -ge 32 ]; then n=32; fi
  printf '%x' $(((1 << n) - 1))
}

# lk_setup PREFIX: makes namespaces PREFIXa and PREFIXb with their devices.
lk_setup() {
  LK_NS_A="${1}a"
  LK_NS_B="${1}b"
  local ns addr peer
  for ns in "$LK_NS_A" "$LK_NS_B"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    # No IPv6 chatter (router solicitations, MLD) on the emulated link.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    ip -n "$ns" tuntap add dev lk0 mode tun
  done
  for ns in "$LK_NS_A" "$LK_NS_B"; do
    if [ "$ns" = "$LK_NS_A" ]; then addr=$LK_ADDR_A peer=$LK_ADDR_B; else addr=$LK_ADDR_B peer=$LK_ADDR_A; fi
    ip -n "$ns" addr add "$addr" peer "$peer/32" dev lk0
    # A queue of 4000 in front of the emulator absorbs a sender's bursts
    # (sendmmsg); what overflows it is counted as the emulator's own drop.
    ip -n "$ns" link set lk0 mtu 1500 txqueuelen 4000 up
    # Receive processing on other cores (packet steering), not in the
    # emulator's writer thread that hands the packet in.
    ip netns exec "$ns" sh -c "echo $(lk_cpu_mask) > /sys/class/net/lk0/queues/rx-0/rps_cpus"
  done
}

# lk_wait_for FILE TEXT SECONDS: waits until FILE contains TEXT.
lk_wait_for() {
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    grep -qs -- "$2" "$1" && return 0
    sleep 0.05
  done
  echo "timed out waiting for '$2' in $1" >&2
  return 1
}

# lk_start LINKEM STATSFILE [impairments...]: starts linkem between the two
# devices and waits until it is attached.
lk_start() {
  local bin=$1
  LK_STATS=$2
  shift 2
  rm -f "$LK_STATS" "$LK_STATS.ready"
  "$bin" --a "$LK_NS_A:lk0" --b "$LK_NS_B:lk0" --stats "$LK_STATS" "$@" \
    >"$LK_STATS.ready" 2>>"$LK_STATS.log" &
  LK_PID=$!
  lk_wait_for "$LK_STATS.ready" ready 10
}

# lk_stop: stops linkem; its counters are then in the stats file.
lk_stop() {
  [ -n "$LK_PID" ] || return 0
  kill -TERM "$LK_PID" 2>/dev/null || true
  wait "$LK_PID" 2>/dev/null || true
  LK_PID=""
}

# lk_stat a2b|b2a KEY: one counter of the last stopped run.
lk_stat() {
  sed -n "/^$1 /s/.* $2=\([0-9]*\).*/\1/p" "$LK_STATS"
}

# lk_teardown: stops linkem and whatever still runs in the namespaces,
# then deletes them. Safe to call twice.
lk_teardown() {
  lk_stop
  local ns pid
  for ns in "$LK_NS_A" "$LK_NS_B"; do
    [ -n "$ns" ] && [ -e "/run/netns/$ns" ] || continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
  done
  sleep 0.2
  for ns in "$LK_NS_A" "$LK_NS_B"; do
    [ -n "$ns" ] && [ -e "/run/netns/$ns" ] || continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip -n "$ns" tuntap del dev lk0 mode tun 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  LK_NS_A="" LK_NS_B=""
}
