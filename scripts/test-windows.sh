#!/usr/bin/env bash
# Builds the 32-bit Windows DLL (preset windows-i686) from nothing with the
# mingw-w64 cross compiler and runs its tests under wine: the Windows test
# host that loads imgfilter.dll and imgfilter-complete.dll through the
# stand-in OSMIDE.dll, and the check of the DLLs' export and import tables.
# Wine runs without a display and quietly, in a fresh prefix inside the
# build folder. WINDOWS_BUILD_DIR moves the build folder (default
# build/windows-i686).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=windows-i686
build=${WINDOWS_BUILD_DIR:-build/${preset}}
for tool in i686-w64-mingw32-g++-win32 i686-w64-mingw32-objdump wine wineboot wineserver; do
    command -v "$tool" > /dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

echo "== ${preset}: configure and build"
mkdir -p "$(dirname "${build}")"
cmake --preset "${preset}" -B "${build}" --fresh > "${build}-configure.log" 2>&1 || { cat "${build}-configure.log"; exit 1; }
cmake --build "${build}" -j "$(nproc)"
echo "== ${preset}: test under wine"
ctest --test-dir "${build}" --output-on-failure --no-tests=error
