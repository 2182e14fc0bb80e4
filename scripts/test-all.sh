#!/usr/bin/env bash
# Builds every configuration from nothing and runs every test:
# the module on x86-64, on i386, and on x86-64 under ASan and UBSan, then
# the 32-bit Windows DLL under wine; then the fuzz targets for a minute
# each, the concurrency tests under ThreadSanitizer, and the x86-64 suite
# under valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The real files the corpus test reads (label corpus), when they are there:
# beside the project in ../shared/gem-corpus, unless IMGFILTER_CORPUS names
# another folder. They are never copied into the project.
if [ -z "${IMGFILTER_CORPUS:-}" ] && [ -d ../shared/gem-corpus/files ]; then
    IMGFILTER_CORPUS="$(cd ../shared/gem-corpus && pwd)"
fi
export IMGFILTER_CORPUS="${IMGFILTER_CORPUS:-}"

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

# Proof against bad input and faults.
# The fuzz targets, each for a bounded time (IMGFILTER_FUZZ_SECONDS, 60 by
# default), from the seed corpus and the saved regression inputs.
scripts/fuzz.sh "${IMGFILTER_FUZZ_SECONDS:-60}"

# The concurrency tests (label concurrency) under ThreadSanitizer.
echo "== linux-x64-tsan: configure and build"
cmake --preset linux-x64-tsan --fresh > build/linux-x64-tsan-configure.log 2>&1 || { cat build/linux-x64-tsan-configure.log; exit 1; }
cmake --build build/linux-x64-tsan -j "${jobs}"
echo "== linux-x64-tsan: test"
ctest --preset linux-x64-tsan -L concurrency -j "${jobs}"

# The benchmarks are no tests and time nothing here: they are built so that
# they keep compiling, and their inner loops run once briefly (a few
# seconds in all); a case that reports an error fails the run.
echo "== bench: build the benchmarks and run the inner loops once"
cmake --preset bench --fresh -DIMGFILTER_BUILD_TESTS=OFF > build/bench-configure.log 2>&1 || { cat build/bench-configure.log; exit 1; }
cmake --build build/bench -j "${jobs}" --target imgfilter_bench imgfilter_pipe
build/bench/bench/imgfilter_bench --benchmark_filter='DecodeLine|Merge|EncodeRow' \
    --benchmark_min_time=0.01 > build/bench-smoke.log 2>&1 || { cat build/bench-smoke.log; exit 1; }
if grep -q 'ERROR OCCURRED' build/bench-smoke.log; then cat build/bench-smoke.log; exit 1; fi

# The whole x86-64 suite once more under valgrind memcheck: an error or a
# leak in any test fails it. Programs that a test starts in turn (imgconv
# under its Python tests, the corpus test's decoder) are not traced; the
# ASan build covers those. The corpus test (label corpus) is left out
# here: all it would run under valgrind is its Python driver, for minutes.
echo "== linux-x64: test under valgrind memcheck"
ctest --test-dir build/linux-x64 -T memcheck -LE corpus -j "${jobs}" --output-on-failure \
    --overwrite MemoryCheckCommand="$(command -v valgrind)" \
    --overwrite "MemoryCheckCommandOptions=--error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect"
