#!/usr/bin/env bash
# Builds the default preset and runs every benchmark once, in one process,
# then prints one table: each figure beside its baseline measured in the
# same run, the ratio, the goal and whether it holds, with memory and CPU
# figures. Benchmarks' own progress goes to stderr.
#
#   scripts/bench.sh [--traffic-seconds N] [--out FILE]
#
# --traffic-seconds N  how long kd5510d serves control traffic for its
#                      growth figure (default 20; 600 gives the 10-minute one)
# --out FILE           also write the table to FILE
set -euo pipefail
cd "$(dirname "$0")/.."

traffic=20
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --traffic-seconds) traffic="${2:?--traffic-seconds needs a number}"; shift 2 ;;
    --traffic-seconds=*) traffic="${1#*=}"; shift ;;
    --out) out="${2:?--out needs a file}"; shift 2 ;;
    --out=*) out="${1#*=}"; shift ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done
case "$traffic" in
  ''|*[!0-9]*) echo "bench.sh: bad --traffic-seconds '$traffic'" >&2; exit 2 ;;
esac

scripts/deps.sh

echo "=== configure and build (default preset)" >&2
cmake --preset default >/dev/null
targets=(kd_bench kd5510d kd5510efuse)
cmake --build --preset default -j "$(nproc)" --target "${targets[@]}" >&2

table=$(mktemp)
trap 'rm -f "$table"' EXIT

echo "=== run" >&2
build/default/bench/kd_bench --kd5510d=build/default/host/kd5510d \
  --traffic-seconds="$traffic" >"$table"

# TCP through two adapters as Linux interfaces is measured by the netdev
# bench (root only: it makes interfaces and namespaces); its last line is
# the table's row.
tcp_row="| TCP through two adapters as Linux interfaces (iperf3) | not measured: %s | a user-space TAP-to-TAP relay | - | at least 0.8x | - | - |"
if [ "$(id -u)" -ne 0 ]; then
  printf "$tcp_row\n" "needs root" >>"$table"
elif ! bench/netdev/throughput.sh 5 >"$table.tcp"; then
  printf "$tcp_row\n" "bench/netdev/throughput.sh failed" >>"$table"
else
  cat "$table.tcp" >&2
  grep '^|' "$table.tcp" >>"$table"
fi
rm -f "$table.tcp"

# What carrying the adapters' traffic at line rate costs the machine: CPU
# per 100 Mbit/s of kd5510d beside TAP-to-TAP relays, 16 adapters and one
# pair (root only, about 50 s).
echo "=== adapters at line rate (bench/netdev/line_rate.sh)" >&2
line_row="| 16 adapters at line rate (8 cabled pairs, iperf3 --bidir at 94 Mbit/s each way) | not measured: %s | 8 TAP-to-TAP relays | - | at most 1.5x, every direction at least 90 Mbit/s | - | - |"
if [ "$(id -u)" -ne 0 ]; then
  printf "$line_row\n" "needs root" >>"$table"
elif ! bench/netdev/line_rate.sh 8 >"$table.line"; then
  printf "$line_row\n" "bench/netdev/line_rate.sh failed" >>"$table"
else
  grep '^|' "$table.line" >>"$table"
fi
rm -f "$table.line"

# Many boards at once: kd5510efuse against kd5510d on a 125 us bus, each
# round on fresh chips (about three minutes, most of it 16 SPI boards one
# after another, timed once so the gain shows).
echo "=== many boards at once (bench/gang/gang_rows.sh)" >&2
if ! bench/gang/gang_rows.sh build/default 3 >"$table.gang"; then
  echo "| 16 adapters at once | not measured: bench/gang/gang_rows.sh failed | - | - | - | - | - |" >>"$table"
else
  cat "$table.gang" >>"$table"
fi
rm -f "$table.gang"

echo
cat "$table"
if [ -n "$out" ]; then cp "$table" "$out"; fi
