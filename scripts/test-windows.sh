#!/usr/bin/env bash
# Builds the 32-bit Windows DLL (preset windows-i686) from nothing with the
# mingw-w64 cross compiler and runs its tests under wine: the Windows test
# host that loads imgfilter.dll through the stand-in OSMIDE.dll, and the
# check of the DLLs' export and import tables. Wine runs without a display
# and quietly, in a fresh prefix inside the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=windows-i686
for tool in i686-w64-mingw32-g++-win32 i686-w64-mingw32-objdump wine wineboot wineserver; do
    command -v "$tool" > /dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

echo "== ${preset}: configure and build"
mkdir -p build
cmake --preset "${preset}" --fresh > "build/${preset}-configure.log" 2>&1 || { cat "build/${preset}-configure.log"; exit 1; }
cmake --build "build/${preset}" -j "$(nproc)"
echo "== ${preset}: test under wine"
ctest --preset "${preset}"
