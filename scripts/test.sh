#!/usr/bin/env bash
# Builds Orlune and runs every test: the normal build (unit, integration and gui tests, with a
# JACK server on the dummy driver for the MIDI and audio tests and Xvfb for the window's
# end-to-end tests), the unit and integration tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the engine's threads under
# ThreadSanitizer, and a short run of every fuzz target (scripts/fuzz.sh, clang). The Debian
# package is made from the normal build and checked as installed files and as a program run
# with the source and build trees out of reach (tests/package/check_package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
stage_started=$SECONDS
# Each stage says how long it took: a CI run must end within its time.
stage_done() {
    echo "=== $1: $((SECONDS - stage_started)) s (total $((SECONDS - started)) s)"
    stage_started=$SECONDS
}

scripts/deps.sh
stage_done "packages"

jobs=$(nproc 2>/dev/null || echo 2)
# shellcheck source=scripts/cmake_configure.sh
source scripts/cmake_configure.sh

# Line tables only (-g1): enough for sanitizer and crash traces, and a third less compile time
# than full debug information in the Qt- and template-heavy code. The benchmarks are built by
# scripts/bench.sh.
orlune_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_BUILD_TESTS=ON \
    -DORLUNE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build -j "$jobs"
stage_done "normal build"

# The window runs in the normal build only: under the sanitizers its library and tests were a
# third of this build and two minutes of its tests, and the run must stay within CI's time. The
# program the integration tests run here is the headless one.
orlune_configure build-asan -DCMAKE_BUILD_TYPE=Debug -DORLUNE_SANITIZE=ON \
    -DORLUNE_BUILD_BENCH=OFF -DORLUNE_BUILD_GUI=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g1"
cmake --build build-asan -j "$jobs"
stage_done "sanitizer build"

# ThreadSanitizer: only the test that runs the engine's threads together, and the libraries it
# links, at -O1 (as ThreadSanitizer advises, and less to compile than -O2).
orlune_configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_SANITIZE_THREAD=ON \
    -DORLUNE_BUILD_BENCH=OFF -DORLUNE_BUILD_GUI=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
cmake --build build-tsan -j "$jobs" --target engine_concurrency_test
stage_done "ThreadSanitizer build"

# shellcheck source=scripts/jack.sh
source scripts/jack.sh
# shellcheck source=scripts/xvfb.sh
source scripts/xvfb.sh
orlune_jack_start
trap 'orlune_jack_stop; orlune_xvfb_stop' EXIT
# The window's end-to-end tests and screenshots run on a real (virtual) X server.
orlune_xvfb_start

status=0
stage_done "servers"
echo "=== Tests (build) ==="
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
stage_done "tests (build)"
echo "=== The Debian package: lintian, installed files, the packaged binary (build) ==="
tests/package/check_package.sh build || status=1
stage_done "package check"
echo "=== Tests under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan) ==="
# The kill-during-save test's thirty rounds run in the normal build; under the sanitizers ten
# show the same writer, and the JACK tests run one at a time, so each second counts.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" ORLUNE_KILL_ROUNDS=10 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
stage_done "tests (build-asan)"
echo "=== Engine threads under ThreadSanitizer (build-tsan) ==="
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
    build-tsan/tests/engine/engine_concurrency_test || status=1
stage_done "ThreadSanitizer test"
echo "=== Fuzz targets, 10 s each (build-fuzz) ==="
scripts/fuzz.sh 10 || status=1
stage_done "fuzz targets"
exit $status
