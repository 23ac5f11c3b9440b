#!/usr/bin/env bash
# run-in-own-shell.sh <wine-run> <wine-prefix> <program.exe> [arguments...]
# Runs a Windows test program under Wine with a shell of its own: a private X display and a Wine
# prefix that no other test uses, so that the shell (Wine's explorer, which holds the
# notification-area icons) is started on this display and lives exactly as long as this run.
# Another test's prefix would keep a shell started on another test's display, which goes away
# with that test.
set -euo pipefail
wine_run=${1:?usage: run-in-own-shell.sh <wine-run> <wine-prefix> <program.exe> [arguments...]}
prefix=${2:?usage: run-in-own-shell.sh <wine-run> <wine-prefix> <program.exe> [arguments...]}
shift 2
if [[ -z ${CORVANE_OWN_DISPLAY:-} ]]; then
  exec env CORVANE_OWN_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "${BASH_SOURCE[0]}" \
    "$wine_run" "$prefix" "$@"
fi
# The prefix's server (and with it its shell) ends with this run, also when the test fails.
stop() { WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || :; }
trap stop EXIT
# A server left from an interrupted run would still hold a shell on a display that is gone.
stop
"$wine_run" "$prefix" "$@"
