#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang, ASan and UBSan)
# and runs each one for a bounded time.
#
#   scripts/fuzz.sh [SECONDS] [load|save|imgconv ...]
#
# SECONDS per target defaults to 60; every target runs unless named. The
# imgconv target runs imgconv's readers and conversions on real files; it
# is seeded with the project's own pictures (<build>/fuzz/imgconv-corpus).
# Every target runs with ASan's max_allocation_size_mb and libFuzzer's
# -rss_limit_mb: an input that makes anything allocate for a picture it
# does not hold is a failure.
# FUZZ_FORKS=N runs N fuzzing processes per target (libFuzzer's -fork);
# FUZZ_BUILD_DIR moves the build folder (default build/fuzz).
#
# Each target starts from the generated seed corpus and the saved
# regression inputs (fuzz/regressions/<target>/) and keeps what it learns in
# <build>/fuzz/grown/<target>, so later runs go on from there. An input that
# fails a check is written to <build>/fuzz/artifacts/; the script then
# fails, and the input belongs in fuzz/regressions/<target>/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    targets=(load save imgconv)
fi
build=${FUZZ_BUILD_DIR:-build/fuzz}
forks=${FUZZ_FORKS:-0}

mkdir -p "${build}"
cmake --preset fuzz -B "${build}" > "${build}/configure.log" 2>&1 || { cat "${build}/configure.log"; exit 1; }
# The whole build: the shared libraries and imgconv link too.
cmake --build "${build}" -j "$(nproc)"

status=0
for target in "${targets[@]}"; do
    work="${build}/fuzz/grown/${target}"
    artifacts="${build}/fuzz/artifacts"
    log="${build}/fuzz/${target}.log"
    mkdir -p "${work}" "${artifacts}"
    seeds="${build}/fuzz/corpus/${target}"
    if [ "${target}" = imgconv ]; then
        seeds="${build}/fuzz/imgconv-corpus"
    fi
    options=(-max_total_time="${seconds}" -timeout=10 -rss_limit_mb=512 -malloc_limit_mb=256
             -print_final_stats=1 -artifact_prefix="${artifacts}/${target}-")
    if [ "${forks}" -gt 0 ]; then
        options+=(-fork="${forks}")
    fi
    echo "== fuzz ${target}: ${seconds} s"
    if ASAN_OPTIONS="max_allocation_size_mb=256${ASAN_OPTIONS:+:${ASAN_OPTIONS}}" \
        "${build}/fuzz/${target}_fuzzer" "${options[@]}" "${work}" "${seeds}" \
        "fuzz/regressions/${target}" > "${log}" 2>&1; then
        grep -E '^#[0-9]+[[:space:]]+DONE' "${log}" | tail -1 || true
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "${log}" || true
    else
        status=1
        tail -40 "${log}"
        echo "== fuzz ${target}: FAILED; the input is in ${artifacts}/" >&2
    fi
done
exit "${status}"
