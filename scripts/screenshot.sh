#!/usr/bin/env bash
# Pictures of the operator's window for the documentation: kd5510d serves
# three simulated adapters, kd5510efuse opens its window on a virtual
# screen (Xvfb), and the dialog is photographed after a search and after a
# passing efuse run on "Select All". Writes docs/images/kd5510efuse-search.png
# and docs/images/kd5510efuse-pass.png. Everything runs in a temporary
# directory and everything started here is stopped again, also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

scripts/deps.sh

cmake --preset default >/dev/null
cmake --build --preset default --target kd5510d kd5510efuse -j "$(nproc)"
host="$repo/build/default/host/kd5510d"
tool="$repo/build/default/tool/app/kd5510efuse"
images="$repo/docs/images"
mkdir -p "$images"

work=$(mktemp -d)
xvfb_pid= host_pid= tool_pid=
stop() {  # pid: TERM, then wait
  if [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1"
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$tool_pid"
  stop "$host_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "screenshot: $*" >&2
  for log in "$work"/*.log; do [[ -s "$log" ]] && { echo "--- $log" >&2; cat "$log" >&2; }; done
  exit 1
}

wait_for() {  # tries description command...
  local tries=$1 what=$2
  shift 2
  for _ in $(seq "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "$what did not happen"
}

# A virtual screen on a free display number, without TCP.
for n in $(seq 120 160); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb ":$n" -nolisten tcp -screen 0 1280x1024x24 >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  break
done
[[ -n "$xvfb_pid" ]] || fail "no free display number"
wait_for 100 "the virtual screen" xdpyinfo

export KD5510_DEVICE_DIR="$work/dev"
"$host" --simulate 3 --device-dir "$KD5510_DEVICE_DIR" --state "$work/state" >"$work/kd5510d.log" 2>&1 &
host_pid=$!
wait_for 300 "kd5510d serving three adapters" \
  test -S "$KD5510_DEVICE_DIR/KDUSBNET02"

mkdir "$work/bench"
cd "$work/bench"
printf '[CFG]\r\nmac=0A1B2C3D4E01\r\nmanu=ACME\r\npros=NET 100\r\nvid=6A5D\r\npid=5510\r\nled=0\r\nbspi=0\r\nbmpspi=0\r\n' \
  >MPConf.ini
# The window's trace tells where each control is.
export KD5510_WINDOW_TRACE="$work/window.trace"
"$tool" >"$work/kd5510efuse.log" 2>&1 &
tool_pid=$!
wait_for 200 "the window's layout" grep -q '^control 1000 ' "$KD5510_WINDOW_TRACE"
window=$(xdotool search --onlyvisible --name '^KD5510Efuse ' | head -1)
[[ -n "$window" ]] || fail "no window"
xdotool windowfocus --sync "$window"

click() {  # control id: the middle of its rectangle
  local x y w h
  read -r x y w h < <(awk -v id="$1" '$1 == "control" && $2 == id { print $3, $4, $5, $6 }' \
    "$KD5510_WINDOW_TRACE" | tail -1)
  xdotool mousemove --window "$window" $((x + w / 2)) $((y + h / 2)) click 1
}

lines() { [[ -f log.txt ]] && [[ $(wc -l <log.txt) -ge $1 ]]; }
click 1002  # Search
wait_for 50 "the list of three adapters" grep -q '^entries 1001 4 ' "$KD5510_WINDOW_TRACE"
sleep 0.5
import -window "$window" "$images/kd5510efuse-search.png"

click 1000  # Program, on "Select All"
wait_for 300 "three log lines" lines 3
sleep 0.5
import -window "$window" "$images/kd5510efuse-pass.png"
echo "screenshot: wrote $images/kd5510efuse-search.png and $images/kd5510efuse-pass.png"
