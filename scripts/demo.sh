#!/usr/bin/env bash
# The main job on simulated adapters: the driver host serves three fresh
# chips; the tool lists them, burns one efuse configuration over all of them
# with "Select All", and after a power cycle lists them again with their
# burned, counted-up addresses; then it dumps one and programs the SPI flash
# of another from an image. Everything runs in temporary directories and
# everything started here is stopped again, also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

scripts/deps.sh

cmake --preset default >/dev/null
cmake --build --preset default --target kd5510d kd5510efuse -j "$(nproc)"
host="$repo/build/default/host/kd5510d"
tool="$repo/build/default/tool/app/kd5510efuse"

work=$(mktemp -d)                              # device and state dirs: removed at the end
bench=$(mktemp -d "${TMPDIR:-/tmp}/kd5510-demo-XXXXXX")  # the tool's files: kept to read
host_pid=
net_pid=
namespaces=()
cleanup() {
  for pid in "$host_pid" "$net_pid"; do
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid"
      wait "$pid" || true
    fi
  done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export KD5510_DEVICE_DIR="$work/dev"
export KD5510_STATE_DIR="$work/state"
cd "$bench"  # the tool's working directory: MPConf.ini, log.txt, KD5510.ISO

wait_endpoints() {
  local n
  for _ in $(seq 300); do
    n=$(find "$KD5510_DEVICE_DIR" -maxdepth 1 -name 'KDUSBNET*' -type s 2>/dev/null | wc -l)
    [[ "$n" -ge "$1" ]] && return 0
    sleep 0.1
  done
  echo "demo: the driver host did not serve $1 adapters; its log:" >&2
  cat "$work/kd5510d.log" >&2
  return 1
}

# The fresh chips' IDs, and the burned ones after the power cycle, bind
# to the driver.
echo "=== driver host: three fresh simulated adapters"
"$host" --simulate 3 --bind 6A5D:5510 --bind 1234:ABCD >"$work/kd5510d.log" 2>&1 &
host_pid=$!
wait_endpoints 3

echo "=== search"
"$tool" search

echo "=== program: efuse over all adapters (\"Select All\")"
"$tool" program --mode efuse --all --mac 0A1B2C3D4E01 --manu ACME --pros "NET 100" \
  --vid 1234 --pid ABCD --led 0102 --bspi 1

echo "=== power cycle: each chip loads its burned configuration"
for chip in 0 1 2; do
  "$host" ctl replug "$chip"
done
# The adapters come back under their new IDs; wait until all three show.
for _ in $(seq 300); do
  [[ "$("$tool" search 2>/dev/null | grep -c '0A1B2C3D4E0[123]$')" -eq 3 ]] && break
  sleep 0.1
done

echo "=== search again: the burned, counted-up addresses"
"$tool" search

echo "=== dump: the adapter at control device 1"
"$tool" dump --slot 1
echo  # piped, the report ends as the dialog shows it: without a line end

echo "=== program: the SPI flash of control device 2 from .\\KD5510.ISO"
head -c 8192 /dev/urandom >KD5510.ISO
"$tool" program --mode spi --slot 2

echo "=== files"
echo "log:      $bench/log.txt"
cat log.txt
echo "settings: $bench/MPConf.ini"
cat MPConf.ini
# Two more adapters, cabled to each other, as Linux network interfaces of a
# second driver host: each goes into a network namespace of its own and
# they ping each other over link-local addresses.
echo "=== network interfaces: two cabled adapters, each in a namespace of its own"
if [[ "$(id -u)" -ne 0 ]]; then
  echo "demo: skipped: network interfaces and namespaces need root (run the demo as root)"
elif [[ ! -c /dev/net/tun ]]; then
  echo "demo: skipped: /dev/net/tun is missing (no TUN/TAP support)"
else
  "$host" --simulate 2 --cable 0:1 --netdev --netdev-name "kdemo%u" \
    --device-dir "$work/net-dev" --state "$work/net-state" >"$work/kd5510d-net.log" 2>&1 &
  net_pid=$!
  for _ in $(seq 300); do
    ip link show kdemo1 >/dev/null 2>&1 && break
    sleep 0.1
  done
  for side in 0 1; do
    ns="kdemo$side-$$"
    ip netns add "$ns"
    namespaces+=("$ns")
    ip link set "kdemo$side" netns "$ns"
    ip -n "$ns" addr add "169.254.55.$((side + 1))/16" dev "kdemo$side"
    ip -n "$ns" link set "kdemo$side" up
  done
  # Carrier comes with the driver's next link poll (every 2 s).
  for _ in $(seq 100); do
    [[ "$(ip netns exec "kdemo0-$$" cat /sys/class/net/kdemo0/carrier 2>/dev/null)" == 1 ]] && break
    sleep 0.1
  done
  for side in 0 1; do
    echo "namespace kdemo$side-$$:"
    ip -n "kdemo$side-$$" -br link
  done
  ip netns exec "kdemo0-$$" ping -c 3 -i 0.2 169.254.55.2 | tail -n 2
fi

echo "=== done: the driver hosts stop; $bench stays for reading"
