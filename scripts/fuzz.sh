#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang, ASan and UBSan)
# and runs them, in one of two ways:
#
#   scripts/fuzz.sh check [load|save|imgconv ...]
#       The test command's run, the same on every machine and every run:
#       each target replays every seed and saved regression input, then
#       fuzzes from them with a fixed seed for a fixed number of
#       executions (FUZZ_RUNS overrides the per-target counts below), into
#       a corpus folder made new for the run. What it finds is a fault of
#       the change under test, never of chance or of the machine's speed.
#   scripts/fuzz.sh [explore] [SECONDS] [load|save|imgconv ...]
#       Exploration for development: a random seed, SECONDS per target (60
#       by default), and the corpus grown in <build>/fuzz/grown/<target>
#       kept, so later runs go on from there. Its findings become
#       regression inputs (below), which every check run then replays.
#
# Every target runs unless named. The imgconv target runs imgconv's readers
# and conversions on real files; it is seeded with the project's own
# pictures (<build>/fuzz/imgconv-corpus). Every target runs with ASan's
# max_allocation_size_mb and libFuzzer's -rss_limit_mb: an input that makes
# anything allocate for a picture it does not hold is a failure.
# FUZZ_FORKS=N runs N fuzzing processes per target (libFuzzer's -fork,
# exploration only); FUZZ_BUILD_DIR moves the build folder (default
# build/fuzz).
#
# An input that fails a check is written to <build>/fuzz/artifacts/; the
# script then fails, and the input belongs in fuzz/regressions/<target>/
# once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=explore
case "${1:-}" in
    check | explore)
        mode=$1
        shift
        ;;
esac
seconds=60
if [ "${mode}" = explore ] && [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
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

# The executions of a check run, about 45 s a target on this project's
# machines; libFuzzer's seed makes the inputs they try the same each time.
check_runs() {
    case "$1" in
        save) echo "${FUZZ_RUNS:-6000}" ;;
        *) echo "${FUZZ_RUNS:-50000}" ;;
    esac
}

status=0
for target in "${targets[@]}"; do
    work="${build}/fuzz/grown/${target}"
    if [ "${mode}" = check ]; then
        work="${build}/fuzz/check/${target}"
        rm -rf "${work}"
    fi
    artifacts="${build}/fuzz/artifacts"
    log="${build}/fuzz/${target}.log"
    mkdir -p "${work}" "${artifacts}"
    seeds="${build}/fuzz/corpus/${target}"
    if [ "${target}" = imgconv ]; then
        seeds="${build}/fuzz/imgconv-corpus"
    fi
    options=(-timeout=10 -rss_limit_mb=512 -malloc_limit_mb=256
             -print_final_stats=1 -artifact_prefix="${artifacts}/${target}-")
    if [ "${mode}" = check ]; then
        # A slow machine takes longer for the same executions; the cap
        # only keeps a machine that is far too slow from running for ever.
        options+=(-seed=1 -runs="$(check_runs "${target}")" -max_total_time=900)
        echo "== fuzz ${target}: check, $(check_runs "${target}") executions from seed 1"
    else
        options+=(-max_total_time="${seconds}")
        if [ "${forks}" -gt 0 ]; then
            options+=(-fork="${forks}")
        fi
        echo "== fuzz ${target}: ${seconds} s"
    fi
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
