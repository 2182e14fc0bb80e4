#!/usr/bin/env bash
# Builds every configuration from nothing and runs every test, as stages:
# the module on x86-64, on i386, and on x86-64 under ASan and UBSan, then
# the 32-bit Windows DLL under wine, the page in headless chromium, the
# fuzz targets' fixed check runs, the concurrency tests under
# ThreadSanitizer, the benchmarks' inner loops once, the x86-64 suite
# under valgrind, and the Debian package installed and removed.
#
# Each stage prints one line: its name, passed or failed, and its time; its
# whole output goes to build/test-all/NAME.log, whose path is printed when
# it fails. The last line is the verdict, "N passed, M failed" (stages).
# The script exits non-zero when any stage failed; a stage that fails does
# not stop the stages after it.
#
#   scripts/test-all.sh                        every stage
#   IMGFILTER_STAGES='linux-x64-*' scripts/test-all.sh
#                                              only the stages whose names
#                                              match one of the patterns
#                                              (separated by spaces)
#
# A new stage is one line at the end: stage NAME command [arguments...].
set -uo pipefail
cd "$(dirname "$0")/.."

log_dir=build/test-all
mkdir -p "${log_dir}"
passed=0
failed=0

selected() {
    local pattern
    [ -z "${IMGFILTER_STAGES:-}" ] && return 0
    for pattern in ${IMGFILTER_STAGES}; do
        # shellcheck disable=SC2053  # the pattern is a glob on purpose
        [[ "$1" == ${pattern} ]] && return 0
    done
    return 1
}

# stage NAME command...: runs the command with its output in the stage's
# log, and prints the stage's line.
stage() {
    local name="$1"
    shift
    selected "${name}" || return 0
    local log="${log_dir}/${name}.log"
    local started="${EPOCHREALTIME}"
    local outcome=passed
    if ! ("$@") > "${log}" 2>&1 < /dev/null; then
        outcome=failed
    fi
    local seconds
    seconds=$(awk -v a="${started}" -v b="${EPOCHREALTIME}" 'BEGIN { printf "%.1f", b - a }')
    if [ "${outcome}" = passed ]; then
        passed=$((passed + 1))
        printf '%-24s passed %8s s\n' "${name}" "${seconds}"
    else
        failed=$((failed + 1))
        printf '%-24s FAILED %8s s   log: %s\n' "${name}" "${seconds}" "${log}"
    fi
}

jobs=$(nproc)

# The real files the corpus test reads (label corpus), when they are there:
# beside the project in ../shared/gem-corpus, unless IMGFILTER_CORPUS names
# another folder. They are never copied into the project.
if [ -z "${IMGFILTER_CORPUS:-}" ] && [ -d ../shared/gem-corpus/files ]; then
    IMGFILTER_CORPUS="$(cd ../shared/gem-corpus && pwd)"
fi
export IMGFILTER_CORPUS="${IMGFILTER_CORPUS:-}"

configure_and_build() {
    local preset="$1"
    shift
    cmake --preset "${preset}" --fresh "$@" && cmake --build "build/${preset}" -j "${jobs}"
}

# The benchmarks are no tests and time nothing here: they are built so that
# they keep compiling, and their inner loops run once briefly (a few
# seconds in all); a case that reports an error fails the stage.
bench_smoke() {
    cmake --preset bench --fresh -DIMGFILTER_BUILD_TESTS=OFF || return 1
    cmake --build build/bench -j "${jobs}" --target imgfilter_bench || return 1
    build/bench/bench/imgfilter_bench --benchmark_filter='DecodeLine|Merge|EncodeRow' \
        --benchmark_min_time=0.01 | tee build/bench-smoke.log || return 1
    ! grep -q 'ERROR OCCURRED' build/bench-smoke.log
}

# The whole x86-64 suite once more under valgrind memcheck: an error or a
# leak in any test fails it. Programs that a test starts in turn (imgconv
# under its Python tests, the corpus test's decoder) are not traced; the
# ASan build covers those. The corpus test (label corpus), the Python
# package's tests, the desktop loader's and the GIMP plug-in's (labels
# python, gdk-pixbuf, gimp) are left out here: all valgrind would trace of
# them is the Python interpreter, for minutes; nor do the Qt plugin's
# (label qt), which read the whole corpus through Qt. The ASan build runs
# them all, with the sanitizer preloaded where the client is not built
# with it.
memcheck() {
    ctest --test-dir build/linux-x64 -T memcheck -LE 'corpus|python|gdk-pixbuf|qt|gimp' -j "${jobs}" --output-on-failure \
        --overwrite MemoryCheckCommand="$(command -v valgrind)" \
        --overwrite "MemoryCheckCommandOptions=--error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect"
}

stage install-deps scripts/install-deps.sh test
for preset in linux-x64 linux-i386 linux-x64-sanitize; do
    stage "${preset}-build" configure_and_build "${preset}"
    stage "${preset}-test" ctest --preset "${preset}" -j "${jobs}"
done
# The 32-bit Windows DLL, cross-built and tested under wine.
stage windows scripts/test-windows.sh
# The module compiled to WebAssembly, its page tested in headless chromium
# against the imgconv built above.
stage web env IMGFILTER_IMGCONV=build/linux-x64/imgconv scripts/test-web.sh
# The fuzz targets: every seed and saved regression input replayed, then a
# fixed number of executions from a fixed seed, the same on every run.
stage fuzz scripts/fuzz.sh check
# The concurrency tests (label concurrency) under ThreadSanitizer.
stage linux-x64-tsan-build configure_and_build linux-x64-tsan
stage linux-x64-tsan-test ctest --preset linux-x64-tsan -L concurrency -j "${jobs}"
stage bench-smoke bench_smoke
stage valgrind memcheck
# The Debian package: built, installed on this machine, its loader and
# imgconv used from the installation, removed again (needs root).
stage package scripts/test-package.sh

echo "${passed} passed, ${failed} failed"
[ "${failed}" -eq 0 ]
