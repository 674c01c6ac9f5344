#!/usr/bin/env bash
# Builds and tests everything: all suites under default and asan, the
# concurrency suites under tsan. Exits non-zero on the first failing stage.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# Sanitizer reports end the test that triggered them.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

for preset in default asan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$jobs"
done

# The Debian package, as root (its check mounts over /run and /var/lib in a
# namespace of its own): its build reuses the compiler cache the default
# build just filled, about a minute in all.
echo "=== package: build and check"
if [ "$(id -u)" -ne 0 ]; then
  echo "package: skipped: the package check needs root (run scripts/test.sh as root)"
else
  deb=$(scripts/package.sh)
  tests/packaging/package_check.sh "$deb"
fi

# Under tsan only the suites that race threads on purpose are built and run;
# each test is named after its executable target.
echo "=== tsan: configure and build the concurrency suites"
cmake --preset tsan >/dev/null
mapfile -t races < <(ctest --test-dir build/tsan -N -L concurrency | awk '/Test +#[0-9]+:/ {print $3}')
if [ ${#races[@]} -eq 0 ]; then
  echo "no concurrency suites found" >&2
  exit 1
fi
cmake --build --preset tsan -j "$jobs" --target "${races[@]}"
echo "=== tsan: test"
ctest --preset tsan -j "$jobs"
echo "=== all tests passed"
