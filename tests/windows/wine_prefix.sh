#!/usr/bin/env bash
# wine_prefix.sh setup|shutdown PREFIX SCRATCH
# setup: makes a fresh wine prefix and an empty scratch folder for the
# Windows tests, and checks that wine runs a program without a display or a
# question on the terminal. shutdown: stops the prefix's wineserver so that
# nothing is left running after the tests.
# WINEPREFIX, WINEARCH, WINEDEBUG and WINEDLLOVERRIDES come from ctest.
set -euo pipefail
action=$1
prefix=$2
scratch=$3
export WINEPREFIX="$prefix"

case "$action" in
setup)
    if [ -d "$prefix" ]; then
        wineserver -k 2>/dev/null || true
        rm -rf "$prefix"
    fi
    rm -rf "$scratch"
    mkdir -p "$scratch"
    # Closed stdin: wine never waits for an answer.
    timeout 180 wineboot -i </dev/null
    timeout 60 wine cmd /c exit </dev/null
    echo "wine prefix ready: $(wine --version)"
    ;;
shutdown)
    wineserver -k 2>/dev/null || true
    ;;
*)
    echo "usage: $0 setup|shutdown PREFIX SCRATCH" >&2
    exit 2
    ;;
esac
