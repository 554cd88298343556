#!/usr/bin/env bash
# Smoke run of the emulated link: one short lossy cell between two fresh
# namespaces. Asserts that data crossed intact and that the emulated loss
# was applied and counted -- never speed. Exit 77 (skipped) without root,
# /dev/net/tun or `ip netns`.
#   smoke.sh LINKEM LINKEM_PROBE
set -euo pipefail
linkem=$1 probe=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/linkem/netns.sh
. "$here/netns.sh"
if ! lk_can_run; then
  echo "linkem smoke skipped: $LK_WHY"
  exit 77
fi
work=$(mktemp -d)
trap 'lk_teardown; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
lk_setup "lks$$"
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*; do echo "--- $f" >&2; cat "$f" >&2; done
  exit 1
}
impair=(--rate 50mbit --queue 50ms --delay 5ms --jitter 1ms --loss 2% --reorder 1% --max-seconds 60)

# 1. UDP: every datagram arrives intact or was dropped by the emulated link,
# and the counts add up exactly (nothing else crosses the link).
sent=3000
lk_start "$linkem" "$work/udp.stats" "${impair[@]}" --seed 5
ip netns exec "$LK_NS_B" "$probe" udp-recv --port 9000 --count $sent --seed 3 --idle-ms 1500 --timeout 20 \
  >"$work/udp.out" &
recv=$!
lk_wait_for "$work/udp.out" listening 10 || fail "UDP receiver did not start"
ip netns exec "$LK_NS_A" "$probe" udp-send --to "$LK_ADDR_B" --port 9000 --count $sent --pps 3000 --seed 3 \
  >/dev/null || fail "udp-send"
wait $recv || fail "UDP receiver saw corrupt or duplicated datagrams"
lk_stop
got=$(sed -n 's/.*received=\([0-9]*\).*/\1/p' "$work/udp.out")
in=$(lk_stat a2b packets_in) out=$(lk_stat a2b packets_out) lost=$(lk_stat a2b loss_drops)
queue=$(lk_stat a2b queue_drops) own=$(lk_stat a2b own_drops) kernel=$(lk_stat a2b kernel_drops)
[ "$((in + kernel))" -eq "$sent" ] || fail "linkem read $in + kernel-dropped $kernel datagrams, $sent were sent"
[ "$lost" -gt 0 ] || fail "no emulated loss counted at 2%"
[ "$out" -eq "$((in - lost - queue - own))" ] || fail "a2b counters do not add up: in=$in out=$out"
[ "$got" -eq "$out" ] || fail "receiver got $got datagrams, linkem handed on $out"
[ "$(lk_stat a2b reordered)" -gt 0 ] || fail "no reordering counted at 1%"
echo "udp: sent=$sent received=$got emulated_loss=$lost reordered=$(lk_stat a2b reordered)"

# 2. TCP: 4 MiB cross intact through loss both ways (data and ACKs).
bytes=$((4 << 20))
lk_start "$linkem" "$work/tcp.stats" "${impair[@]}" --seed 6
ip netns exec "$LK_NS_B" "$probe" tcp-recv --port 9001 --bytes $bytes --seed 4 --timeout 25 >"$work/tcp.out" &
recv=$!
lk_wait_for "$work/tcp.out" listening 10 || fail "TCP receiver did not start"
ip netns exec "$LK_NS_A" "$probe" tcp-send --to "$LK_ADDR_B" --port 9001 --bytes $bytes --seed 4 --timeout 25 \
  >/dev/null || fail "tcp-send"
wait $recv || fail "TCP data did not arrive intact"
lk_stop
[ "$(lk_stat a2b loss_drops)" -gt 0 ] || fail "no data segment lost at 2%"
[ "$(lk_stat b2a loss_drops)" -gt 0 ] || fail "no ACK lost at 2%"
echo "tcp: $(tail -1 "$work/tcp.out"); lost a2b=$(lk_stat a2b loss_drops) b2a=$(lk_stat b2a loss_drops)"
echo "linkem smoke passed"
