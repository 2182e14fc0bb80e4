#!/usr/bin/env bash
# Builds the browser viewer: the module compiled to WebAssembly and the
# page around it, in build/web-wasm/site (IMGFILTER_WEB_BUILD=DIR builds in
# DIR instead, DIR/site the page).
#
#   web/build.sh            build only
#   web/build.sh --serve    build, then serve the page on http://127.0.0.1:8080/
#                           (PORT=... to choose another port)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${IMGFILTER_WEB_BUILD:-build/web-wasm}"
if [ ! -f "${build_dir}/build.ninja" ]; then
    cmake -S web -B "${build_dir}" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$(pwd)/web/cmake/wasm32-wasi.cmake" \
        -DCMAKE_BUILD_TYPE=Release > "${build_dir}.configure.log" 2>&1 \
        || { cat "${build_dir}.configure.log"; exit 1; }
fi
cmake --build "${build_dir}"

if [ "${1:-}" = "--serve" ]; then
    exec node web/serve.mjs "${build_dir}/site" "${PORT:-8080}"
fi
