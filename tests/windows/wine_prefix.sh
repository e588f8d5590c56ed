#!/usr/bin/env bash
# Sets up a Wine prefix of its own, with its server kept running, or ends the
# server and removes the prefix; every step bounded in time.
#   wine_prefix.sh create|remove PREFIX WINE WINESERVER
set -uo pipefail
action=$1 prefix=$2 wine=$3 wineserver=$4
export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64
# No prompts to install Mono or Gecko into the new prefix; no display needed.
export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=

case $action in
  create)
    [ -d "$prefix" ] && timeout 30 "$wineserver" -k >/dev/null 2>&1
    rm -rf "$prefix" && mkdir -p "$prefix" || exit 1
    # One server for every program run in the prefix, instead of one each,
    # and with it Wine's own services, started here: started by a test's
    # program, they would hold its output open.
    "$wineserver" -p </dev/null >/dev/null 2>&1
    if ! timeout 300 "$wine" wineboot --init </dev/null >"$prefix/wineboot.log" 2>&1; then
      echo "wineboot failed or timed out:"
      cat "$prefix/wineboot.log"
      exit 1
    fi ;;
  remove)
    timeout 30 "$wineserver" -k >/dev/null 2>&1
    rm -rf "$prefix" ;;
  *)
    echo "wine_prefix.sh: create or remove, not '$action'" >&2
    exit 2 ;;
esac
