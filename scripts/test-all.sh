#!/usr/bin/env bash
# Builds every configuration from nothing and runs every test:
# the module on x86-64, on i386, and on x86-64 under ASan and UBSan, then
# the 32-bit Windows DLL under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
for preset in linux-x64 linux-i386 linux-x64-sanitize; do
    echo "== ${preset}: configure and build"
    mkdir -p build
    cmake --preset "${preset}" --fresh > "build/${preset}-configure.log" 2>&1 || { cat "build/${preset}-configure.log"; exit 1; }
    cmake --build "build/${preset}" -j "${jobs}"
    echo "== ${preset}: test"
    ctest --preset "${preset}" -j "${jobs}"
done

# The 32-bit Windows DLL, cross-built and tested under wine.
scripts/test-windows.sh

# The module compiled to WebAssembly, its page tested in headless chromium
# against the imgconv built above.
IMGFILTER_IMGCONV=build/linux-x64/imgconv scripts/test-web.sh
