#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need,
# and only when one of them is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  # a compiler cache: a clean clone or a branch switch rebuilds only what changed
  ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev nlohmann-json3-dev
  clang libclang-rt-dev
  tshark
  # network interfaces: namespaces, links and traffic between them
  iproute2 iperf3
  # ping across the adapters' interfaces (demo and traffic tests)
  iputils-ping
  # the operator's window and the tests that drive it on a virtual screen
  libwxgtk3.2-dev xvfb xauth xdotool imagemagick x11-utils
  # the window's compact style is a GTK style sheet, and its layout trace reads GTK's
  # allocation; the window and the test screen ask the X server directly
  libgtk-3-dev libx11-dev
  # real USB through libusb, tested against an emulated bus
  libusb-1.0-0-dev umockdev libumockdev-dev
  # the address ledger's back ends, and a real PostgreSQL server its tests start for themselves
  libsqlite3-dev libpq-dev postgresql
  # the SHA-256 of each SPI image the ledger records (libcrypto's digest, not one of our own)
  libssl-dev
  # man pages made from docs/ (pandoc), read and checked as a user reads them (man-db)
  pandoc man-db
  # the Debian package: checked by lintian, its service by systemd-analyze
  lintian systemd
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # tshark asks whether non-root users may capture; the answer does not matter here.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo_cmd[@]}" debconf-set-selections || true
  # iperf3 asks whether to run as a daemon; the tests start their own.
  echo "iperf3 iperf3/start_daemon boolean false" | "${sudo_cmd[@]}" debconf-set-selections || true
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
