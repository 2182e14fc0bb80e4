#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang, ASan and UBSan)
# and runs each one for a bounded time.
#
#   scripts/fuzz.sh [SECONDS] [load|save ...]
#
# SECONDS per target defaults to 60; both targets run unless named.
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
    targets=(load save)
fi
build=${FUZZ_BUILD_DIR:-build/fuzz}
forks=${FUZZ_FORKS:-0}

mkdir -p "${build}"
cmake --preset fuzz -B "${build}" > "${build}/configure.log" 2>&1 || { cat "${build}/configure.log"; exit 1; }
cmake --build "${build}" -j "$(nproc)" --target load_fuzzer save_fuzzer imgfilter_fuzz_corpus

status=0
for target in "${targets[@]}"; do
    work="${build}/fuzz/grown/${target}"
    artifacts="${build}/fuzz/artifacts"
    log="${build}/fuzz/${target}.log"
    mkdir -p "${work}" "${artifacts}"
    options=(-max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="${artifacts}/${target}-")
    if [ "${forks}" -gt 0 ]; then
        options+=(-fork="${forks}")
    fi
    echo "== fuzz ${target}: ${seconds} s"
    if "${build}/fuzz/${target}_fuzzer" "${options[@]}" "${work}" "${build}/fuzz/corpus/${target}" \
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
