#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) in build-fuzz/ with clang and runs each for SECONDS
# (default 60), as many at once as there are cores (ORLUNE_FUZZ_JOBS), from a copy of its
# checked-in seeds (the repository is not modified) with its dictionary. A run over one second
# counts as a failure (timeout), leaks are reported. Prints per target the executions,
# executions per second, coverage and what was found; exits non-zero when any target found a
# crash, leak or timeout.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 600 fuzz_midi_action
#
# ORLUNE_FUZZ_RUNS=N ends a target's run after N executions if that comes before SECONDS.
#
# The work corpus grows from run to run in build-fuzz/fuzz-work/<target>/corpus/. The findings
# of a target's last run are in build-fuzz/fuzz-work/<target>/findings/; reproduce one with
#   build-fuzz/fuzz/<target> <file>
# and its log (stderr of the target) is build-fuzz/fuzz-work/<target>/run.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
    exit 2
fi

jobs=$(nproc 2>/dev/null || echo 2)
build=build-fuzz
# shellcheck source=scripts/cmake_configure.sh
source scripts/cmake_configure.sh
# Only the libraries the targets link: no window, no tests. -O1 as libFuzzer advises: most of
# the speed of -O2 at a fraction of the compile time.
orlune_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DORLUNE_BUILD_FUZZ=ON -DORLUNE_BUILD_TESTS=OFF -DORLUNE_BUILD_BENCH=OFF \
    -DORLUNE_BUILD_GUI=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
cmake --build "$build" -j "$jobs" --target orlune_fuzz

if [ $# -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets <"$build/fuzz/targets.txt"
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"

# One target's run; its table row goes to $work/row, its failure to $work/failed.
run_target() {
    local target=$1
    local binary="$build/fuzz/$target"
    local work="$build/fuzz-work/$target"
    rm -rf "$work/findings" "$work/row" "$work/failed"
    mkdir -p "$work/corpus" "$work/findings"
    if [ ! -x "$binary" ]; then
        echo "no such fuzz target: $target" >&2
        printf '%-22s  no such target\n' "$target" >"$work/row"
        touch "$work/failed"
        return
    fi
    if [ -d "fuzz/corpus/$target" ]; then
        cp -n fuzz/corpus/"$target"/* "$work/corpus/" 2>/dev/null || true
    fi
    # libFuzzer takes one dictionary: the target's own, plus the JSON syntax when its first
    # line says it reads JSON.
    local dict_args=()
    if [ -f "fuzz/dict/$target.dict" ]; then
        cat "fuzz/dict/$target.dict" >"$work/dict"
        if head -n 1 "fuzz/dict/$target.dict" | grep -q '^# JSON'; then
            cat fuzz/dict/json.dict >>"$work/dict"
        fi
        dict_args=(-dict="$work/dict")
    fi
    # stdout and stderr of the code under test are closed (its log lines would flood the
    # output); libFuzzer and the sanitizers report on a copy of stderr.
    # The entropic schedule is off: with the thousands of features an engine run touches, its
    # bookkeeping took over half the time (the action target ran four times as fast without it,
    # at the same coverage).
    local rc=0
    "$binary" "$work/corpus" "${dict_args[@]}" -max_total_time="$seconds" \
        -runs="${ORLUNE_FUZZ_RUNS:--1}" -timeout=1 -detect_leaks=1 -entropic=0 \
        -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="$work/findings/" \
        >"$work/run.log" 2>&1 || rc=$?

    # A run that fails on its first input prints no coverage.
    local execs rate cov ft crashes leaks timeouts found
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/run.log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/run.log" | tail -1)
    cov=$({ grep -o 'cov: [0-9]*' "$work/run.log" || true; } | tail -1 | cut -d' ' -f2)
    ft=$({ grep -o 'ft: [0-9]*' "$work/run.log" || true; } | tail -1 | cut -d' ' -f2)
    crashes=$(find "$work/findings" -type f \( -name 'crash-*' -o -name 'oom-*' \) | wc -l)
    leaks=$(find "$work/findings" -type f -name 'leak-*' | wc -l)
    timeouts=$(find "$work/findings" -type f -name 'timeout-*' | wc -l)
    found="crashes $crashes, leaks $leaks, timeouts $timeouts"
    if [ "$rc" -ne 0 ] || [ $((crashes + leaks + timeouts)) -gt 0 ]; then
        found="$found: FAILED (exit $rc; see $work/run.log)"
        touch "$work/failed"
    fi
    printf '%-22s %12s %9s %7s %7s  %s\n' "$target" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
        "${ft:-?}" "$found" >"$work/row"
}

# As many targets at once as there are cores (ORLUNE_FUZZ_JOBS to choose): each is one process.
parallel=${ORLUNE_FUZZ_JOBS:-$jobs}
running=0
for target in "${targets[@]}"; do
    run_target "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

status=0
printf '%-22s %12s %9s %7s %7s  %s\n' target executions exec/s cov ft found
for target in "${targets[@]}"; do
    work="$build/fuzz-work/$target"
    cat "$work/row" 2>/dev/null || printf '%-22s  did not run\n' "$target"
    if [ -e "$work/failed" ] || [ ! -e "$work/row" ]; then
        status=1
    fi
done
exit $status
