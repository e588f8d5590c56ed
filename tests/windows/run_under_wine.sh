#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own, created for this
# run and removed after it, with every step bounded in time.
#   run_under_wine.sh WINE WINESERVER PROGRAM.exe [ARGS...]
set -uo pipefail
wine=$1 wineserver=$2
shift 2

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/plimvard-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
# No prompts to install Mono or Gecko into the new prefix; no display needed.
export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() {
  timeout 30 "$wineserver" -k >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# The first start of a prefix sets it up; done apart so that the program's own
# time limit is not spent on it.
if ! timeout 300 "$wine" wineboot --init </dev/null >"$WINEPREFIX/wineboot.log" 2>&1; then
  echo "wineboot failed or timed out:"
  cat "$WINEPREFIX/wineboot.log"
  exit 1
fi
timeout 30 "$wineserver" -w

timeout 120 "$wine" "$@" </dev/null
status=$?
[ "$status" -eq 124 ] && echo "$1 did not finish within 120 s"
exit "$status"
