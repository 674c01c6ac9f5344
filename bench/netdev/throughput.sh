#!/usr/bin/env bash
# TCP throughput through two cabled adapters of kd5510d (--netdev), beside
# that of a user-space relay that only copies frames between two TAP
# interfaces, measured with iperf3 in the same run, both directions. Each
# interface sits in a network namespace of its own with a link-local
# address. With PROFILE=1 the host is sampled with perf during a third run.
# Root only. Usage: bench/netdev/throughput.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
if [[ "$(id -u)" -ne 0 ]]; then
  echo "throughput: needs root (network interfaces and namespaces)" >&2
  exit 2
fi

cmake --preset default >/dev/null
cmake --build --preset default --target kd5510d kd_bench_netdev -j "$(nproc)" >/dev/null
host=build/default/host/kd5510d
relay=build/default/bench/netdev/kd_bench_netdev

work=$(mktemp -d)
tag=$$
pids=()
namespaces=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_link() {
  for _ in $(seq 300); do ip link show "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "throughput: $1 did not appear" >&2
  return 1
}

# Moves interfaces $1 and $2 into namespaces of their own, addressed, up.
place() {
  local side link ns
  for side in 0 1; do
    link=$([[ $side == 0 ]] && echo "$1" || echo "$2")
    ns="tp$side-$tag"
    ip netns add "$ns"
    namespaces+=("$ns")
    ip link set "$link" netns "$ns"
    ip -n "$ns" addr add "169.254.66.$((side + 1))/16" dev "$link"
    ip -n "$ns" link set "$link" up
    ip -n "$ns" link set lo up
  done
  for _ in $(seq 100); do
    [[ "$(ip netns exec "tp0-$tag" cat "/sys/class/net/$1/carrier" 2>/dev/null)" == 1 ]] && break
    sleep 0.1
  done
}

unplace() {
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  namespaces=()
}

# Mbit/s received, one direction ($1: "" forward, "-R" reverse).
iperf() {
  ip netns exec "tp1-$tag" iperf3 -s -1 -B 169.254.66.2 >/dev/null 2>&1 &
  local server=$!
  sleep 0.5
  ip netns exec "tp0-$tag" iperf3 -c 169.254.66.2 -t "$seconds" $1 -J >"$work/iperf.json" || true
  wait "$server" || true
  python3 -c "
import json
end = json.load(open('$work/iperf.json'))['end']
print('%.0f %d' % (end['sum_received']['bits_per_second'] / 1e6, end['sum_sent'].get('retransmits', 0)))"
}

measure() {  # name link_a link_b
  local forward reverse
  forward=$(iperf "")
  reverse=$(iperf "-R")
  printf '%-28s %8s Mbit/s (%s retransmits)   %8s Mbit/s (%s retransmits)\n' "$1" \
    "${forward% *}" "${forward#* }" "${reverse% *}" "${reverse#* }"
  echo "${forward% *} ${reverse% *} ${forward#* } ${reverse#* }" >"$work/$2.result"
}

printf '%-28s %24s   %24s\n' "" "0 -> 1" "1 -> 0"

"$relay" "rl0-$tag" "rl1-$tag" 2>"$work/relay.log" &
pids+=($!)
wait_link "rl1-$tag"
place "rl0-$tag" "rl1-$tag"
measure "user-space TAP relay" relay
kill -TERM "${pids[-1]}"; wait "${pids[-1]}" || true; unset 'pids[-1]'
unplace

"$host" -q --simulate 2 --cable 0:1 --netdev --netdev-name "kp%u-$tag" \
  --device-dir "$work/dev" --state "$work/state" 2>"$work/host.log" &
pids+=($!)
host_pid=${pids[-1]}
wait_link "kp1-$tag"
place "kp0-$tag" "kp1-$tag"
measure "kd5510d cabled pair" pair

if [[ "${PROFILE:-0}" == 1 ]] && command -v perf >/dev/null; then
  ip netns exec "tp1-$tag" iperf3 -s -1 -B 169.254.66.2 >/dev/null 2>&1 &
  server=$!
  sleep 0.5
  ip netns exec "tp0-$tag" iperf3 -c 169.254.66.2 -t "$seconds" >/dev/null &
  client=$!
  sleep 1
  perf record -q -g -p "$host_pid" -o "$work/perf.data" -- sleep "$((seconds - 2))" >/dev/null 2>&1
  wait "$client" "$server" || true
  echo "=== where kd5510d spends its time (perf, 0 -> 1, self time)"
  perf report -i "$work/perf.data" --no-children --sort symbol --stdio 2>/dev/null \
    | grep -E '^ +[0-9]' | head -25
fi

read -r relay_f relay_r relay_fx relay_rx <"$work/relay.result"
read -r pair_f pair_r pair_fx pair_rx <"$work/pair.result"
python3 -c "print('pair / relay: %.2f (0 -> 1), %.2f (1 -> 0)' % ($pair_f / $relay_f, $pair_r / $relay_r))"
# The same as a row of scripts/bench.sh's table: the lower of the two ratios counts.
python3 -c "
ratio = min($pair_f / $relay_f, $pair_r / $relay_r)
print('| TCP through two adapters as Linux interfaces (iperf3, 0->1 / 1->0) | %s / %s Mbit/s | TAP-to-TAP relay %s / %s Mbit/s | %.2fx | at least 0.8x | %s | TCP retransmits %s / %s (relay %s / %s) |'
      % ('$pair_f', '$pair_r', '$relay_f', '$relay_r', ratio, 'yes' if ratio >= 0.8 else 'no',
         '$pair_fx', '$pair_rx', '$relay_fx', '$relay_rx'))"
