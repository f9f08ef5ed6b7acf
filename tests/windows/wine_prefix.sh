#!/usr/bin/env bash
# Makes the Wine prefix the windows tests share (once; later runs reuse it)
# and waits until Wine has finished setting it up.
set -euo pipefail
prefix="$1"
command -v wine >/dev/null || { echo "wine is not installed (scripts/setup --windows installs it)"; exit 1; }
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
if [ ! -f "$prefix/system.reg" ]; then
  wineboot --init
fi
wineserver --wait
test -f "$prefix/system.reg"
