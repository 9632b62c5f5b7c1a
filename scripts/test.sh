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

scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

# Line tables only (-g1): enough for sanitizer and crash traces, and a third less compile time
# than full debug information in the Qt- and template-heavy code. The benchmarks are built by
# scripts/bench.sh.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_BUILD_TESTS=ON \
    -DORLUNE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build -j "$jobs"

# The window's tests run in the normal build only: under the sanitizers they were a third of
# this build and two minutes of its tests, and the run must stay within CI's time.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORLUNE_SANITIZE=ON -DORLUNE_BUILD_BENCH=OFF \
    -DORLUNE_BUILD_GUI_TESTS=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g1"
cmake --build build-asan -j "$jobs"

# ThreadSanitizer: only the test that runs the engine's threads together.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_SANITIZE_THREAD=ON \
    -DORLUNE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build-tsan -j "$jobs" --target engine_concurrency_test

# shellcheck source=scripts/jack.sh
source scripts/jack.sh
# shellcheck source=scripts/xvfb.sh
source scripts/xvfb.sh
orlune_jack_start
trap 'orlune_jack_stop; orlune_xvfb_stop' EXIT
# The window's end-to-end tests and screenshots run on a real (virtual) X server.
orlune_xvfb_start

status=0
echo "=== Tests (build) ==="
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "=== The Debian package: lintian, installed files, the packaged binary (build) ==="
tests/package/check_package.sh build || status=1
echo "=== Tests under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan) ==="
# The kill-during-save test's thirty rounds run in the normal build; under the sanitizers ten
# show the same writer, and the JACK tests run one at a time, so each second counts.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" ORLUNE_KILL_ROUNDS=10 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
echo "=== Engine threads under ThreadSanitizer (build-tsan) ==="
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
    build-tsan/tests/engine/engine_concurrency_test || status=1
echo "=== Fuzz targets, 10 s each (build-fuzz) ==="
scripts/fuzz.sh 10 || status=1
exit $status
