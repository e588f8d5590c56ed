#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own, created for this
# run and removed after it, with every step bounded in time.
#   run_under_wine.sh WINE WINESERVER PROGRAM.exe [ARGS...]
set -uo pipefail
wine=$1 wineserver=$2
shift 2
here=$(dirname "$0")

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/plimvard-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
trap '"$here/wine_prefix.sh" remove "$WINEPREFIX" "$wine" "$wineserver"' EXIT
# Set up apart, so that the program's own time limit is not spent on it.
"$here/wine_prefix.sh" create "$WINEPREFIX" "$wine" "$wineserver" || exit 1

timeout 120 "$wine" "$@" </dev/null
status=$?
[ "$status" -eq 124 ] && echo "$1 did not finish within 120 s"
exit "$status"
