#!/usr/bin/env bash
# The Debian package as a user meets it, without installing it: lintian,
# the programs run from an unpacked root (--version, --help), the unit
# through systemd-analyze verify, the man pages through man, and kd5510d's
# installed defaults: with no directory option or variable it serves
# /run/kd5510 and keeps its state in /var/lib/kd5510 (in a mount namespace
# of its own, over empty file systems, so the machine's are not touched),
# and kd5510efuse finds it there. Root only.
#   package_check.sh DEB
set -euo pipefail
deb=$1
version=$(dpkg-deb -f "$deb" Version)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

echo "--- lintian"
lintian --fail-on error "$deb"

dpkg-deb -x "$deb" "$root"
chmod 0755 "$root"  # another user runs the unpacked tool too
mkdir -m 1777 "$root/work"
efuse=$root/usr/bin/kd5510efuse host=$root/usr/sbin/kd5510d
echo "--- --version, --help"
[[ $("$efuse" --version | head -1) == "kd5510efuse $version" ]] || fail "kd5510efuse --version: $("$efuse" --version)"
"$efuse" --version | grep -q '^window: "KD5510Efuse V' || fail "kd5510efuse --version names no window title"
[[ $("$host" --version) == "kd5510d $version" ]] || fail "kd5510d --version: $("$host" --version)"
"$efuse" --help | grep -q '^usage: kd5510efuse' || fail "kd5510efuse --help"
# The installed help states the installed rule.
"$host" --help | grep -qx 'Without --device-dir: $KD5510_DEVICE_DIR, else /run/kd5510.' || fail "kd5510d --help: device directory rule"
"$host" --help | grep -qx 'Without --state: $KD5510_STATE_DIR, else /var/lib/kd5510.' || fail "kd5510d --help: state directory rule"

echo "--- man pages"
for page in "$root"/usr/share/man/man1/kd5510efuse.1.gz "$root"/usr/share/man/man8/kd5510d.8.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^SYNOPSIS\|^NAME' || fail "$(basename "$page") shows nothing"
done

echo "--- systemd-analyze verify"
if command -v systemd-analyze >/dev/null; then
  # The unit as installed, its program at the unpacked path; man finds the
  # unpacked page its Documentation= names.
  unit=$root/kd5510d.service
  sed "s|^ExecStart=/usr/sbin/kd5510d|ExecStart=$host|" "$root/usr/lib/systemd/system/kd5510d.service" >"$unit"
  out=$(MANPATH=$root/usr/share/man systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $out"
  [[ -z $out ]] || fail "systemd-analyze verify: $out"
else
  echo "skipped: no systemd-analyze"
fi

echo "--- installed defaults"
# A private /run and /var/lib: the unpacked host serves one simulated chip
# with no directory option and none of the KD5510_ variables.
unshare --mount --propagation private bash -euo pipefail -c '
  root=$1 host=$2 efuse=$3
  mount -t tmpfs tmpfs /run
  mount -t tmpfs tmpfs /var/lib
  env -i PATH=/usr/bin:/bin "$host" --simulate 1 2>"$root/host.log" &
  pid=$!
  trap "kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null || true" EXIT
  for _ in $(seq 200); do [[ -S /run/kd5510/kd5510d.ctl ]] && break; sleep 0.05; done
  [[ -S /run/kd5510/KDUSBNET00 ]] || { cat "$root/host.log" >&2; echo "no endpoint in /run/kd5510" >&2; exit 1; }
  [[ -f /var/lib/kd5510/chip00.efuse ]] || { echo "no chip state in /var/lib/kd5510" >&2; exit 1; }
  cd "$root/work"
  [[ $(env -i "$efuse" search) == "KDUSBNET00 000000000000" ]] || { echo "kd5510efuse did not find the host" >&2; exit 1; }
  # Another user looks in the same place (and may not use a root host).
  out=$(env -i setpriv --reuid=65534 --regid=65534 --clear-groups "$efuse" search 2>&1) && exit 1
  [[ $out == *"kd5510d at /run/kd5510 cannot be used: permission denied"* ]] || { echo "as nobody: $out" >&2; exit 1; }
' check "$root" "$host" "$efuse" || fail "installed defaults"
echo "package check: $(basename "$deb") passed"
