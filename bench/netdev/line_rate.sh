#!/usr/bin/env bash
# What carrying adapters' traffic at line rate costs the machine: cabled
# pairs of kd5510d --netdev adapters, each interface in a network namespace
# of its own with a link-local address, carry iperf3 TCP both ways at once,
# paced at 94 Mbit/s a direction, on every pair at once. Beside it, in the
# same run, the same pairs through TAP-to-TAP relays (kd_bench_netdev, one
# process a pair). For 16 adapters (8 pairs) and for one pair: every
# direction's received Mbit/s and the CPU the host (resp. all relays) used
# while the traffic flowed. Prints rows of scripts/bench.sh's table.
# Root only. Usage: bench/netdev/line_rate.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-8}
pace=94M
if [[ "$(id -u)" -ne 0 ]]; then
  echo "line_rate: needs root (network interfaces and namespaces)" >&2
  exit 2
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 4)); then
  echo "line_rate: SECONDS must be a number of at least 4" >&2
  exit 2
fi

cmake --preset default >/dev/null
cmake --build --preset default --target kd5510d kd_bench_netdev -j 2 >/dev/null
host=build/default/host/kd5510d
relay=build/default/bench/netdev/kd_bench_netdev

tag=$$
work=$(mktemp -d "/tmp/line_rate.$tag.XXXXXX")
pids=()        # what carries the frames: kd5510d or the relays
helpers=()     # iperf3 servers and clients
namespaces=()
stop_all() {
  local pid
  for pid in "${helpers[@]}" "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${helpers[@]}" "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  helpers=()
  pids=()
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  namespaces=()
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The address of interface I (pairs 2p, 2p+1): one address each, all in
# 169.254.0.0/16.
address() { echo "169.254.$((70 + $1 / 2)).$((1 + $1 % 2))"; }

# Waits until the N interfaces PREFIX0-TAG ... exist, 10 s at most.
wait_links() {
  local prefix=$1 count=$2 i
  for ((i = 0; i < count; i++)); do
    for _ in $(seq 100); do ip link show "$prefix$i-$tag" >/dev/null 2>&1 && break; sleep 0.1; done
    ip link show "$prefix$i-$tag" >/dev/null 2>&1 || { echo "line_rate: $prefix$i-$tag did not appear" >&2; return 1; }
  done
}

# Moves each of the N interfaces PREFIXi-TAG into a namespace of its own,
# addressed and up, and waits for every carrier (10 s at most in all).
place() {
  local prefix=$1 count=$2 i ns link
  for ((i = 0; i < count; i++)); do
    link="$prefix$i-$tag"
    ns="lr$tag-$i"
    ip netns add "$ns"
    namespaces+=("$ns")
    ip link set "$link" netns "$ns"
    ip -n "$ns" addr add "$(address "$i")/16" dev "$link"
    ip -n "$ns" link set lo up
    ip -n "$ns" link set "$link" up
  done
  for ((i = 0; i < count; i++)); do
    for _ in $(seq 100); do
      [[ "$(ip netns exec "lr$tag-$i" cat "/sys/class/net/$prefix$i-$tag/carrier" 2>/dev/null)" == 1 ]] && break
      sleep 0.1
    done
    [[ "$(ip netns exec "lr$tag-$i" cat "/sys/class/net/$prefix$i-$tag/carrier" 2>/dev/null)" == 1 ]] ||
      { echo "line_rate: $prefix$i-$tag has no carrier" >&2; return 1; }
  done
}

# Counts the CPU of the processes given from FROM to TO seconds after it
# has started and touched READY (the traffic starts then): utime + stime
# (all threads, ended ones too), the context switches of every thread, and
# threads. Prints where the window began and ended (seconds after READY),
# its CPU seconds, context switches and threads at its end.
sampler() {
  python3 - "$(getconf CLK_TCK)" "$@" <<'EOF'
import glob, sys, time
tick, ready, start, end = float(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
pids = sys.argv[5:]
launch = time.monotonic()
open(ready, 'w').close()

def now():
    return time.monotonic() - launch

def snapshot():
    at, ticks, switches, threads = now(), 0, 0, 0
    for pid in pids:
        fields = open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()
        ticks += int(fields[11]) + int(fields[12])
        for status in glob.glob(f'/proc/{pid}/task/*/status'):
            try:
                for line in open(status):
                    if line.startswith(('voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches')):
                        switches += int(line.split()[1])
            except OSError:
                pass  # the thread ended between the listing and the read
        for line in open(f'/proc/{pid}/status'):
            if line.startswith('Threads:'):
                threads += int(line.split()[1])
    return at, ticks, switches, threads

time.sleep(max(0.0, start - now()))
t0, c0, s0, _ = snapshot()
time.sleep(max(0.0, end - now()))
t1, c1, s1, threads = snapshot()
print('%.3f %.3f %.4f %d %d' % (t0, t1, (c1 - c0) / tick, s1 - s0, threads))
EOF
}

# Runs iperf3 --bidir on the N/2 placed pairs at once and counts the CPU of
# the processes in pids[] from 1 s after the clients' start to 0.5 s before
# their end, when every connection is up and pacing. Leaves
# NAME.clientP.json for each pair and NAME.cpu (the sampler's line).
traffic() {
  local name=$1 count=$2 pair server client sampling
  local servers=() clients=()
  for ((pair = 0; pair < count / 2; pair++)); do
    ip netns exec "lr$tag-$((2 * pair + 1))" iperf3 -s -1 -B "$(address $((2 * pair + 1)))" \
      >"$work/$name.server$pair.log" 2>&1 &
    servers+=($!)
    helpers+=($!)
  done
  for ((pair = 0; pair < count / 2; pair++)); do
    for _ in $(seq 50); do
      [[ -n "$(ip netns exec "lr$tag-$((2 * pair + 1))" ss -Hltn 'sport = :5201')" ]] && break
      sleep 0.1
    done
  done
  # The sampler's own start-up (slow on a busy machine) before the traffic's.
  sampler "$work/$name.ready" 1 "$((seconds - 1)).5" "${pids[@]}" >"$work/$name.cpu" &
  sampling=$!
  helpers+=($!)
  for _ in $(seq 300); do [[ -e "$work/$name.ready" ]] && break; sleep 0.05; done
  [[ -e "$work/$name.ready" ]] || { echo "line_rate: the CPU sampler did not start" >&2; return 1; }
  for ((pair = 0; pair < count / 2; pair++)); do
    ip netns exec "lr$tag-$((2 * pair))" iperf3 -c "$(address $((2 * pair + 1)))" \
      -B "$(address $((2 * pair)))" --bidir -b "$pace" -t "$seconds" --connect-timeout 3000 -J \
      >"$work/$name.client$pair.json" 2>"$work/$name.client$pair.err" &
    clients+=($!)
    helpers+=($!)
  done
  for client in "${clients[@]}"; do wait "$client" || true; done
  wait "$sampling"
  for server in "${servers[@]}"; do
    # A server whose client never came waits for ever: bounded here.
    for _ in $(seq 30); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  done
  helpers=()
  echo "=== $name: $(awk '{ printf "CPU counted from %.2f s to %.2f s: %.2f CPU seconds, %d context switches, %d threads", $1, $2, $3, $4, $5 }' "$work/$name.cpu")" >&2
}

# One run through COUNT/2 relays.
run_relays() {
  local name=$1 count=$2 pair
  for ((pair = 0; pair < count / 2; pair++)); do
    "$relay" "rl$((2 * pair))-$tag" "rl$((2 * pair + 1))-$tag" 2>"$work/$name.relay$pair.log" &
    pids+=($!)
  done
  wait_links rl "$count"
  place rl "$count"
  traffic "$name" "$count"
  stop_all
}

# One run through kd5510d with COUNT adapters cabled in pairs.
run_host() {
  local name=$1 count=$2 pair cables=()
  for ((pair = 0; pair < count / 2; pair++)); do cables+=(--cable "$((2 * pair)):$((2 * pair + 1))"); done
  mkdir -p "$work/$name.dev" "$work/$name.state"
  chmod 700 "$work/$name.dev"
  "$host" -q --simulate "$count" "${cables[@]}" --netdev --netdev-name "lk%u-$tag" \
    --device-dir "$work/$name.dev" --state "$work/$name.state" 2>"$work/$name.host.log" &
  pids+=($!)
  wait_links lk "$count"
  place lk "$count"
  traffic "$name" "$count"
  stop_all
}

run_relays relays16 16
run_host host16 16
run_relays relays2 2
run_host host2 2

# Rows in the columns of the bench table: figure, measured, baseline (same
# run), ratio, goal, holds, memory and CPU.
python3 - "$work" "$seconds" <<'EOF'
import glob, json, sys
work, seconds = sys.argv[1], float(sys.argv[2])

def load(name, seconds):
    mbits, retransmits, lost = [], 0, 0
    for path in sorted(glob.glob(f'{work}/{name}.client*.json')):
        try:
            run = json.load(open(path))
        except ValueError:
            run = {'error': 'no JSON from iperf3'}
        end = run.get('end', {})
        for received, sent in (('sum_received', 'sum_sent'),
                               ('sum_received_bidir_reverse', 'sum_sent_bidir_reverse')):
            mbit = end.get(received, {}).get('bits_per_second', 0) / 1e6
            mbits.append(mbit)
            retransmits += end.get(sent, {}).get('retransmits', 0)
            lost += 1 if 'error' in run or mbit == 0 else 0
    start, stop, cpu, switches, threads = open(f'{work}/{name}.cpu').read().split()
    window = float(stop) - float(start)
    late = float(start) > 2 or float(stop) > seconds
    if late:
        print(f'line_rate: {name}: CPU counted from {start} s to {stop} s, not inside the traffic', file=sys.stderr)
    carried = sum(mbits)
    cores = float(cpu) / window
    print(f'=== {name}: ' + ' '.join('%.1f' % m for m in mbits) + ' Mbit/s received', file=sys.stderr)
    return {
        'mbits': mbits, 'carried': carried, 'cores': cores,
        # % of one core for every 100 Mbit/s carried, all directions together
        'per100': cores * 100 / (carried / 100) if carried > 0 else float('inf'),
        'slowest': min(mbits), 'retransmits': retransmits, 'lost': lost,
        'switches': int(switches) / window, 'threads': int(threads), 'window': window, 'late': late,
    }

def cost(run):
    return '%.1f %% of a core per 100 Mbit/s, slowest direction %.1f Mbit/s' % (run['per100'], run['slowest'])

def usage(run, what):
    lost = ', %d directions lost' % run['lost'] if run['lost'] else ''
    late = ' (CPU window not inside the traffic)' if run['late'] else ''
    return '%s %.2f cores over %.1f s%s for %.0f Mbit/s carried, %d retransmits%s' % (
        what, run['cores'], run['window'], late, run['carried'], run['retransmits'], lost)

def row(figure, host, relays, relay_what, goal, need_every):
    ratio = host['per100'] / relays['per100']
    holds = ratio <= 1.5 and (not need_every or host['slowest'] >= 90)
    print('| %s | %s | %s: %s | %.2fx | %s | %s | %s; %s |' % (
        figure, cost(host), relay_what, cost(relays), ratio, goal, 'yes' if holds else 'NO',
        usage(host, 'kd5510d'), usage(relays, 'relays')))

host16, relays16 = load('host16', seconds), load('relays16', seconds)
host2, relays2 = load('host2', seconds), load('relays2', seconds)
row('16 adapters at line rate (8 cabled pairs, iperf3 --bidir at 94 Mbit/s each way, all at once)',
    host16, relays16, '8 TAP-to-TAP relays', 'at most 1.5x, every direction at least 90 Mbit/s', True)
row('One pair at line rate (iperf3 --bidir at 94 Mbit/s each way)',
    host2, relays2, 'one TAP-to-TAP relay', 'at most 1.5x', False)
print('| kd5510d threads and context switches, 16 adapters at line rate | %d threads, %.0f context switches/s |'
      ' 8 relays: %d threads, %.0f context switches/s | %.2fx | stated | - | - |' % (
          host16['threads'], host16['switches'], relays16['threads'], relays16['switches'],
          host16['switches'] / relays16['switches'] if relays16['switches'] else float('inf')))
EOF
