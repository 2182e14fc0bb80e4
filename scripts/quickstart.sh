#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what is needed, builds
# the linux-x64 preset and converts a bundled sample IMG file to PNG.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== installing the Debian packages the project needs"
scripts/install-deps.sh

echo "== building imgconv and the filter module (preset linux-x64)"
mkdir -p build
cmake --preset linux-x64 > build/quickstart-configure.log 2>&1 ||
    { cat build/quickstart-configure.log; exit 1; }
cmake --build build/linux-x64 -j "$(nproc)" --target imgconv > build/quickstart-build.log 2>&1 ||
    { cat build/quickstart-build.log; exit 1; }

echo "== converting samples/bullseye-1plane.img"
mkdir -p build/quickstart
build/linux-x64/imgconv info samples/bullseye-1plane.img
build/linux-x64/imgconv decode samples/bullseye-1plane.img build/quickstart/bullseye-1plane.png
echo "wrote build/quickstart/bullseye-1plane.png"
