#!/usr/bin/env bash
# The Wine prefix of the windows tests:
#   wine-prefix.sh start PREFIX EXE   a fresh prefix (wineboot), unless EXE
#                                     is missing outside the windows stage
#   wine-prefix.sh stop PREFIX        ends its wineserver and every Wine
#                                     process of it
# Every Wine command is bounded, and its streams go to PREFIX.log: Wine's
# helper processes keep the streams they were started with, and CTest
# would wait for them to close.
set -uo pipefail
action=$1 prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
log=$prefix.log

stop() {
  [ -d "$prefix" ] || return 0
  timeout -k 5 30 wineserver -k </dev/null >>"$log" 2>&1
  timeout -k 5 30 wineserver -w </dev/null >>"$log" 2>&1
  return 0
}

case $action in
start)
  exe=$3
  if [ ! -f "$exe" ] && [ "${QORBIN_WINDOWS_STAGE:-}" != 1 ]; then
    echo "no $exe: the windows tests skip (scripts/build-windows builds it)"
    exit 0
  fi
  command -v wine >/dev/null || { echo "wine is not installed (scripts/setup)" >&2; exit 1; }
  stop
  rm -rf "$prefix"
  : >"$log"
  if ! timeout -k 5 150 wine wineboot -i </dev/null >>"$log" 2>&1; then
    echo "wineboot failed or took over 150 s; its output:" >&2
    tail -n 30 "$log" >&2
    stop
    exit 1
  fi
  echo "Wine prefix $prefix ready"
  ;;
stop)
  stop
  echo "Wine prefix $prefix stopped"
  ;;
*)
  echo "usage: wine-prefix.sh start PREFIX EXE | stop PREFIX" >&2
  exit 2
  ;;
esac
