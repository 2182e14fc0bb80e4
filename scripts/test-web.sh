#!/usr/bin/env bash
# The browser tests: builds the page (the module compiled to WebAssembly,
# once for each reading profile) and the native imgconv that the tests
# compare with, installs the tests' npm packages, and runs the tests in the
# chromium on PATH, headless (records.test.mjs also compiles
# web/tools/records_js.c with `cc -m32`; gcc-multilib provides it).
#
#   scripts/test-web.sh                  build and test
#   scripts/test-web.sh --screenshot     also refresh web/screenshot.png
set -euo pipefail
cd "$(dirname "$0")/.."

screenshot=""
if [ "${1:-}" = "--screenshot" ]; then
    screenshot=web/screenshot.png
fi

echo "== web: build the module for wasm32 and the page"
web/build.sh

# The imgconv to compare with: IMGFILTER_IMGCONV when set (scripts/test-all.sh
# passes the one it has just built), else one built here.
imgconv="${IMGFILTER_IMGCONV:-}"
if [ -z "${imgconv}" ]; then
    echo "== web: build imgconv (native, for comparison)"
    mkdir -p build
    cmake --preset linux-x64 -B build/web-x64 > build/web-x64-configure.log 2>&1 \
        || { cat build/web-x64-configure.log; exit 1; }
    cmake --build build/web-x64 -j "$(nproc)" --target imgconv imgfilter imgfilter_complete
    imgconv=build/web-x64/imgconv
fi
if [ ! -x "${imgconv}" ]; then
    echo "no imgconv at ${imgconv}" >&2
    exit 1
fi

echo "== web: browser tests"
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
export IMGFILTER_IMGCONV="${imgconv}"
export IMGFILTER_WEB_SITE="${IMGFILTER_WEB_BUILD:-build/web-wasm}/site"
if [ -n "${screenshot}" ]; then
    export IMGFILTER_WEB_SCREENSHOT="${screenshot}"
fi
cd tests/web
node --test --test-concurrency=1 records.test.mjs web_kernel.test.mjs page.test.mjs modules.test.mjs
