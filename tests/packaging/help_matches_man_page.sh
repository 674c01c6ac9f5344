#!/usr/bin/env bash
# A program's --help and its man page name the same long options, and the
# man page names each short option the help offers.
#   help_matches_man_page.sh [--other NAME] MAN_PAGE PROGRAM [HELP ARGS]...
# with one help per '|', e.g. kd5510d.8 kd5510d --help '|' ctl --help.
# --other NAME: the page's examples also run program NAME; its options, from
# NAME to the end of the line, are not this program's.
set -euo pipefail
other=
if [[ ${1:-} == --other ]]; then other=$2; shift 2; fi
page=$1 program=$2
shift 2
help=
args=()
for word in "$@" '|'; do
  if [[ $word == '|' ]]; then help+=$("$program" "${args[@]}")$'\n'; args=(); else args+=("$word"); fi
done
# The roff's escapes out of the way: \- is a hyphen, fonts and glyphs go.
text=$(sed -e 's/\\-/-/g' -e 's/\\f\[[A-Z]*\]//g' -e 's/\\f[BIRPV]//g' -e 's/\\\[[a-z]*\]//g' "$page")
if [[ -n $other ]]; then text=$(sed -E "s/(^|[^a-z0-9])$other( ctl)? +-.*//" <<<"$text"); fi
long() { grep -oE -- '--[a-z][a-z0-9-]*' | sed 's/-*$//' | sort -u; }
failed=0
if ! diff <(long <<<"$help") <(long <<<"$text") >/tmp/help-man-$$.diff; then
  echo "$(basename "$page"): long options differ (< only in --help, > only in the man page):" >&2
  cat /tmp/help-man-$$.diff >&2
  failed=1
fi
rm -f /tmp/help-man-$$.diff
for short in $(grep -oE -- '(^|[ ,|[])-[a-z]([ ,|]|$)' <<<"$help" | grep -oE -- '-[a-z]' | sort -u); do
  if ! grep -qE -- "(^|[^a-z0-9-])${short}([^a-z0-9-]|$)" <<<"$text"; then
    echo "$(basename "$page"): $short is in --help, not in the man page" >&2
    failed=1
  fi
done
[[ $failed -eq 0 ]] && echo "$(basename "$page"): --help and the man page name the same options"
exit $failed
