#!/usr/bin/env bash
# Builds the tool and shows, offline, what "Program" would burn onto a blank
# efuse area, then how that area reads back once the bytes are in.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake --preset default >/dev/null
cmake --build --preset default --target kd5510efuse -j "$(nproc)"
tool=build/default/tool/app/kd5510efuse

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
area="$work/area.bin"

# A blank area: 192 bytes of 0xFF.
head -c 192 /dev/zero | tr '\0' '\377' > "$area"

echo "=== preview: what Program would write onto the blank area"
preview=$("$tool" preview "$area" --mac 0011223344AB --manu Quillane --pros "USB 10/100 LAN" \
  --vid 6A5D --pid 5510 --led A93C --bspi 1)
printf '%s\n' "$preview"

# Burn the previewed bytes at the word address the preview names.
header=$(printf '%s\n' "$preview" | sed -n 1p)
bytes=$(printf '%s\n' "$preview" | sed -n 2p)
word=${header#word=}
word=${word%% *}
printf '%b' "$(printf '\\x%s' $bytes)" | dd of="$area" bs=1 seek=$((word * 2)) conv=notrunc status=none

echo "=== decode: the area with those bytes written"
"$tool" decode "$area"
