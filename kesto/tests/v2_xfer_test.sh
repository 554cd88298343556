#!/usr/bin/env bash
# Two-process tests of the UDP back end: kesto-xfer as server and client on
# loopback, optionally through kesto_relay (drops, reorders, counts DATA),
# files compared byte by byte.
#   v2_xfer_test.sh XFER RELAY CASE [SIZE_MIB]
# Cases:
#   roundtrip  upload and download, 4 channels, every encryption type 0..5
#   relay      the same through a relay that drops 2 % and reorders
#   resume-put kill -9 the uploading client at ~40 %: the server session ends
#              with the time-out after 5 s and keeps its checkpoint; a new
#              upload sends only the missing blocks (counted by the relay)
#   resume-get the same for a download with kill -9 of the server
#   rate       one channel capped at 200 Mbit/s for ~20 s: goodput within 10 %
#   trace      an upload through the relay with the rate-control trace on at
#              both ends: the sender's pacing lines account for every byte and
#              block it sent, and every rate it took is one the receiver's
#              estimator advised
set -euo pipefail
xfer=$1 relay=$2 case=$3 mib=${4:-64}
work=$(mktemp -d "${TMPDIR:-/tmp}/kesto-xfer.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do echo "== $f" >&2; tail -5 "$f" >&2; done; exit 1; }

mkdir -p "$work/srv" "$work/cli" "$work/src"
block=992

# start_server DIR LOG ARGS...: sets server_pid and server_port.
start_server() {
  local dir=$1 log=$2; shift 2
  rm -f "$work/port"
  "$xfer" serve --dir "$dir" --port-file "$work/port" "$@" >"$log" 2>"$log.err" &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  [ -s "$work/port" ] || fail "server did not start"
  server_port=$(cat "$work/port")
}

# start_relay TO_PORT ARGS...: sets relay_pid and relay_port.
start_relay() {
  local to=$1; shift
  rm -f "$work/rport"
  "$relay" --to "$to" --port-file "$work/rport" --stats "$work/relay.stats" "$@" \
    >"$work/relay.log" 2>"$work/relay.err" &
  relay_pid=$!
  pids+=("$relay_pid")
  for _ in $(seq 100); do [ -s "$work/rport" ] && break; sleep 0.05; done
  relay_port=$(cat "$work/rport")
}

stop_relay() {
  kill -TERM "$relay_pid"
  wait "$relay_pid" || true
}

# field NAME LINE: the value of NAME=... in LINE.
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

make_file() {  # make_file NAME MIB
  head -c $(($2 * 1048576)) /dev/urandom >"$work/src/$1"
}

# Blocks a checkpoint file claims (before its resume offset, or set) and
# its resume block: "held first".
checkpoint_info() {
  od -An -v -tu1 "$1" | awk -v bs="$block" '
    { for (i = 1; i <= NF; i++) b[n++] = $i }
    END {
      off = 0; for (i = 24; i < 32; i++) off = off * 256 + b[i]
      held = off / bs
      for (i = 32; i < n - 4; i++) { v = b[i]; while (v) { held += v % 2; v = int(v / 2) } }
      printf "%d %d\n", held, off / bs
    }'
}

# wait_progress LOG BYTES: until the transfer writing LOG holds BYTES.
wait_progress() {
  local held
  for _ in $(seq 600); do
    held=$( (grep progress "$1" || true) | tail -1 | sed -n 's/.*held=\([0-9]*\).*/\1/p')
    [ -n "$held" ] && [ "$held" -ge "$2" ] && return 0
    sleep 0.05
  done
  fail "no progress to $2 bytes in $1"
}

# check_resumed CHECKPOINT_INFO FILE COPY DIRECTION: after a resumed transfer
# of FILE into COPY, the relay (direction up or down) saw no block before the
# checkpoint's resume block and no more distinct blocks than were missing.
check_resumed() {
  local held first total missing stats min distinct
  read -r held first <<<"$1"
  total=$(( ($(stat -c %s "$2") + block - 1) / block ))
  missing=$((total - held))
  stats=$(cat "$work/relay.stats")
  cmp -s "$2" "$3" || fail "resumed transfer differs"
  [ ! -e "$(dirname "$3")/.f.cbm" ] || fail "checkpoint left after success"
  min=$(field "$4_min_block" "$stats") distinct=$(field "$4_distinct" "$stats")
  echo "checkpoint held $held of $total blocks from block $first; relay: $stats"
  [ "$min" -ge "$first" ] || fail "block $min before the resume block $first was sent"
  [ "$distinct" -le $((missing + missing / 50 + 64)) ] ||
    fail "$distinct distinct blocks sent for $missing missing"
}

# Upload then download one file with encryption type $1, optionally through
# the relay ($2 = 1).
transfer_pair() {
  local enc=$1 via=$2 name="f$1"
  rm -rf "$work/srv"/* "$work/srv"/.??* "$work/cli"/* "$work/cli"/.??* 2>/dev/null || true
  start_server "$work/srv" "$work/server-$enc.log" --enc "$enc" --sessions 2 --log ${XFER_LOG:-0}
  local port=$server_port
  if [ "$via" = 1 ]; then
    start_relay "$server_port" --drop 20 --reorder 50 --seed "$((enc + 7))"
    port=$relay_port
  fi
  cp "$work/src/f" "$work/src/$name"
  "$xfer" put --port "$port" --file "$work/src/$name" --channels 4 --enc "$enc" \
    --initial-rate 400000000 >"$work/put-$enc.log" 2>/dev/null || fail "upload enc $enc"
  cmp -s "$work/src/$name" "$work/srv/$name" || fail "uploaded file differs (enc $enc)"
  "$xfer" get --port "$port" --name "$name" --dir "$work/cli" --channels 4 --enc "$enc" \
    --initial-rate 400000000 >"$work/get-$enc.log" 2>/dev/null || fail "download enc $enc"
  cmp -s "$work/src/$name" "$work/cli/$name" || fail "downloaded file differs (enc $enc)"
  wait "$server_pid" || fail "server exit (enc $enc)"
  [ "$(grep -c 'session .* wait=1 ' "$work/server-$enc.log")" = 2 ] || fail "server sessions (enc $enc)"
  [ "$via" = 1 ] && stop_relay
  echo "enc $enc: $(cat "$work/put-$enc.log") | $(cat "$work/get-$enc.log")"
  rm -f "$work/src/$name"
}

case $case in
  roundtrip|relay)
    make_file f "$mib"
    for enc in 0 1 2 3 4 5; do transfer_pair "$enc" "$([ "$case" = relay ] && echo 1 || echo 0)"; done
    ;;

  resume-put)
    make_file f "$mib"
    size=$(stat -c %s "$work/src/f")
    start_server "$work/srv" "$work/server.log" --sessions 2
    # Paced so that ~40 % is reached after a second or more.
    "$xfer" put --port "$server_port" --file "$work/src/f" --channels 2 \
      --rate 100000000 --progress >"$work/put1.log" 2>/dev/null &
    client=$!
    pids+=("$client")
    wait_progress "$work/put1.log" $((size * 4 / 10))
    kill -9 "$client"
    killed=$(date +%s.%N)
    for _ in $(seq 200); do grep -q '^session ' "$work/server.log" && break; sleep 0.05; done
    line=$(grep '^session ' "$work/server.log") || fail "server session did not end"
    ended=$(date +%s.%N)
    [ "$(field error "$line")" = -483 ] || fail "server session error: $line"
    awk -v a="$killed" -v b="$ended" 'BEGIN { exit !(b - a >= 4.5 && b - a <= 7.5) }' ||
      fail "session ended $(awk -v a="$killed" -v b="$ended" 'BEGIN{print b-a}') s after the kill"
    [ -s "$work/srv/.f.cbm" ] || fail "no checkpoint kept"
    info=$(checkpoint_info "$work/srv/.f.cbm")
    start_relay "$server_port" --drop 0 --reorder 0
    "$xfer" put --port "$relay_port" --file "$work/src/f" --channels 2 >"$work/put2.log" 2>/dev/null ||
      fail "second upload"
    stop_relay
    wait "$server_pid" || fail "server exit"
    check_resumed "$info" "$work/src/f" "$work/srv/f" up
    ;;

  resume-get)
    make_file f "$mib"
    size=$(stat -c %s "$work/src/f")
    start_server "$work/src" "$work/server1.log" --sessions 1 --rate 100000000
    "$xfer" get --port "$server_port" --name f --dir "$work/cli" --channels 2 --progress \
      >"$work/get1.log" 2>/dev/null &
    client=$!
    pids+=("$client")
    wait_progress "$work/get1.log" $((size * 4 / 10))
    kill -9 "$server_pid"
    if wait "$client"; then fail "download reported success after the server died"; fi
    line=$(grep '^get ' "$work/get1.log") || fail "client did not report"
    [ "$(field result "$line")" = -483 ] || fail "client result: $line"
    [ -s "$work/cli/.f.cbm" ] || fail "client kept no checkpoint"
    info=$(checkpoint_info "$work/cli/.f.cbm")
    start_server "$work/src" "$work/server2.log" --sessions 1
    start_relay "$server_port" --drop 0 --reorder 0
    "$xfer" get --port "$relay_port" --name f --dir "$work/cli" --channels 2 >"$work/get2.log" \
      2>/dev/null || fail "second download"
    stop_relay
    wait "$server_pid" || fail "server exit"
    check_resumed "$info" "$work/src/f" "$work/cli/f" down
    ;;

  rate)
    # 200 Mbit/s = 25,000,000 bytes/s: 500,000,000 bytes take 20 s.
    head -c 500000000 /dev/urandom >"$work/src/f"
    start_server "$work/srv" "$work/server.log" --sessions 1
    "$xfer" put --port "$server_port" --file "$work/src/f" --channels 1 --rate 200000000 \
      >"$work/put.log" 2>/dev/null || fail "upload"
    line=$(cat "$work/put.log")
    echo "$line"
    awk -v g="$(field goodput_mbps "$line")" 'BEGIN { exit !(g >= 180 && g <= 220) }' ||
      fail "goodput $(field goodput_mbps "$line") Mbit/s outside 180..220"
    cmp -s "$work/src/f" "$work/srv/f" || fail "file differs"
    ;;

  trace)
    # Two channels sharing 48 Mbit/s: ~2 s, so the estimator runs.
    make_file f "$mib"
    size=$(stat -c %s "$work/src/f")
    start_server "$work/srv" "$work/server.log" --sessions 1 --trace "$work/rcv.trace"
    start_relay "$server_port" --drop 20 --reorder 0 --seed 3
    "$xfer" put --port "$relay_port" --file "$work/src/f" --channels 2 --rate 48000000 \
      --trace "$work/snd.trace" >"$work/put.log" 2>/dev/null || fail "upload"
    stop_relay
    wait "$server_pid" || fail "server exit"
    cmp -s "$work/src/f" "$work/srv/f" || fail "file differs"
    line=$(cat "$work/put.log")
    echo "$line"
    for kind in pace pacesum ack rate ackmap; do
      grep -q " $kind sid=" "$work/snd.trace" || fail "no $kind line in the sender's trace"
    done
    for kind in est ackcycle; do
      grep -q " $kind sid=" "$work/rcv.trace" || fail "no $kind line in the receiver's trace"
    done
    # Both channels come from one host: one estimator for the two.
    grep -q " est .* path=0 paths=2 " "$work/rcv.trace" || fail "no estimator run of the two paths"
    ! grep -q " est .* path=1 " "$work/rcv.trace" || fail "path 1 has an estimator of its own"
    grep -Eq ' est .* lost=[1-9]' "$work/rcv.trace" || fail "the relay's drops never showed as loss"
    # Every datagram the sender built is in one pacing line, each block once as a first send.
    sum() { grep " $1 sid=" "$work/snd.trace" | sed -n "s/.* $2=\([0-9]*\).*/\1/p" | awk '{s += $1} END {print s + 0}'; }
    [ "$(sum pace bytes)" = "$(field payload_bytes "$line")" ] ||
      fail "pacing lines account for $(sum pace bytes) of $(field payload_bytes "$line") bytes"
    [ "$(sum pacesum fresh)" = $(((size + block - 1) / block)) ] ||
      fail "$(sum pacesum fresh) first sends for $(((size + block - 1) / block)) blocks"
    # A rate the sender took from an ACK was advised by the receiver's estimator
    # (or, before its first window, as the session's start share).
    advised=$(sed -n 's/.* \(est\|start\) .* advise_Bps=\([0-9]*\).*/\2/p' "$work/rcv.trace" | sort -u)
    for r in $(sed -n 's/.* rate .* rate_Bps=[0-9]*->\([0-9]*\).*/\1/p' "$work/snd.trace" | sort -u); do
      grep -qx "$r" <<<"$advised" || fail "the sender took rate $r, never advised"
    done
    ;;

  *) echo "unknown case $case" >&2; exit 2 ;;
esac
echo "PASS $case"
