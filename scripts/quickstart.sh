#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what building imgconv
# needs (nothing of the test suites), builds the release preset (the
# optimised build that is installed) and converts a bundled sample IMG file
# to PNG.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== installing the Debian packages that building imgconv needs"
scripts/install-deps.sh build

echo "== building imgconv and the filter modules (preset release)"
mkdir -p build
cmake --preset release > build/quickstart-configure.log 2>&1 ||
    { cat build/quickstart-configure.log; exit 1; }
cmake --build build/release -j "$(nproc)" --target imgconv \
    > build/quickstart-build.log 2>&1 || { cat build/quickstart-build.log; exit 1; }

echo "== converting samples/bullseye-1plane.img"
mkdir -p build/quickstart
build/release/imgconv info samples/bullseye-1plane.img
build/release/imgconv decode samples/bullseye-1plane.img build/quickstart/bullseye-1plane.png
echo "wrote build/quickstart/bullseye-1plane.png"
