#!/usr/bin/env bash
# Builds the Debian package kd5510_<version>_amd64.deb and prints its path.
# The package preset is the default build (same flags, so the compiler
# cache serves it) with the installed layout under /usr: kd5510d and
# kd5510efuse then default to /run/kd5510 and /var/lib/kd5510. Only the
# installed targets are built; CPack's DEB generator packs them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh >&2

cmake --preset package >/dev/null
cmake --build --preset package -j "$(nproc)" \
  --target kd5510d kd5510efuse kd5510d_man kd5510efuse_man kd_changelog >&2
rm -rf build/package/package
(cd build/package && cpack -G DEB >&2)
deb=$(ls build/package/package/kd5510_*_amd64.deb)
echo "$(pwd)/$deb"
