#!/usr/bin/env bash
# Many boards at once: 16 simulated adapters on a bus whose control
# transfers take 125 us, each round on a fresh kd5510d (fresh chips). Times
# `kd5510efuse program` for one adapter alone, for all 16 with --jobs 16 and
# for all 16 with --jobs 1, efuse and SPI (a 1,044,480-byte image), and
# prints the table rows. The host's start is not timed; the tool's is, in
# every figure alike.
#
#   bench/gang/gang_rows.sh BUILD_DIR [ROUNDS]
#
# ROUNDS (default 3) rounds of the efuse figures and of the SPI figures for
# one and for 16 jobs; the SPI run one after another takes two minutes and
# is timed once. Medians are printed.
set -euo pipefail
build=$(cd "${1:?usage: gang_rows.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds="${2:-3}"
tool="$build/tool/app/kd5510efuse"
host="$build/host/kd5510d"
adapters=16
latency=125

tree=$(mktemp -d)
host_pid=""
stop_host() {
  if [ -n "$host_pid" ]; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
    host_pid=""
  fi
}
trap 'stop_host; rm -rf "$tree"' EXIT

head -c 1044480 /dev/urandom >"$tree/KD5510.ISO"

# A fresh host with fresh chips, serving all its control devices.
start_host() {
  stop_host
  rm -rf "$tree/dev" "$tree/state" "$tree/work"
  mkdir -m 700 "$tree/dev"
  mkdir "$tree/state" "$tree/work"
  KD5510_DEVICE_DIR="$tree/dev" "$host" -q --simulate "$adapters" --state "$tree/state" \
    --usb-latency-us "$latency" >"$tree/host.log" 2>&1 &
  host_pid=$!
  for _ in $(seq 1 100); do
    [ -S "$tree/dev/KDUSBNET0F" ] && return 0
    sleep 0.05
  done
  echo "gang_rows.sh: kd5510d did not serve its adapters" >&2
  return 1
}

# Seconds one program command takes, after the settings for its mode are saved.
time_program() {
  local mode="$1"; shift
  cp "$tree/KD5510.ISO" "$tree/work/"
  (cd "$tree/work" && KD5510_DEVICE_DIR="$tree/dev" "$tool" save --mode "$mode" --mac 0A1B2C3D4E01 \
     --vid 0B95 --pid 772B --manu BENCH --pros GANG --led 0000 --bspi 0 >/dev/null)
  local start end
  start=$(date +%s.%N)
  (cd "$tree/work" && KD5510_DEVICE_DIR="$tree/dev" "$tool" program --mode "$mode" "$@" >"$tree/program.out" 2>&1) || {
    echo "gang_rows.sh: program --mode $mode $* failed:" >&2; cat "$tree/program.out" >&2
    return 1
  }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Each round's host is stopped in the round itself: the rounds run in a
# pipeline's subshell, which the EXIT trap does not cover.
measure() {
  local mode="$1" count="$2"; shift 2
  for _ in $(seq 1 "$count"); do
    start_host
    time_program "$mode" "$@" || { stop_host; return 1; }
    stop_host
  done | median
}

# Rows in the columns of the bench table: figure, measured, baseline (same
# run), ratio, goal, holds, memory and CPU.
row() {
  local what="$1" figure="$2" base="$3" goal="$4"
  local ratio holds
  ratio=$(echo "$figure / $base" | bc -l)
  holds=$([ "$(echo "$ratio <= $goal" | bc -l)" = 1 ] && echo yes || echo NO)
  printf "| %s | %.3f s | one adapter alone: %.3f s | %.2fx | at most %.1fx | %s | - |\n" "$what" "$figure" "$base" \
    "$ratio" "$goal" "$holds"
}
stated() {
  local what="$1" figure="$2" base="$3"
  printf "| %s | %.3f s | one adapter alone: %.3f s | %.2fx | stated | - | - |\n" "$what" "$figure" "$base" \
    "$(echo "$figure / $base" | bc -l)"
}

echo "=== gang: efuse" >&2
efuse_one=$(measure efuse "$rounds" --slot 0)
efuse_gang=$(measure efuse "$rounds" --all --jobs "$adapters")
efuse_seq=$(measure efuse "$rounds" --all --jobs 1)
echo "=== gang: SPI" >&2
spi_one=$(measure spi "$rounds" --slot 0)
spi_gang=$(measure spi "$rounds" --all --jobs "$adapters")
spi_seq=$(measure spi 1 --all --jobs 1)

row "16 adapters, efuse, --jobs 16, 125 us bus (whole command)" "$efuse_gang" "$efuse_one" 1.3
stated "16 adapters, efuse, --jobs 1, 125 us bus (whole command)" "$efuse_seq" "$efuse_one"
row "16 adapters, SPI 1 MiB, --jobs 16, 125 us bus (whole command)" "$spi_gang" "$spi_one" 1.3
stated "16 adapters, SPI 1 MiB, --jobs 1, 125 us bus (whole command)" "$spi_seq" "$spi_one"
