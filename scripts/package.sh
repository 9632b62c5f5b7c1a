#!/usr/bin/env bash
# Builds Orlune's Debian package and prints its path (the only line on standard output).
#
#   scripts/package.sh             a Release build in build-package/ (no tests, no benchmarks)
#   scripts/package.sh BUILD_DIR   packages an existing configured build as it is built (the
#                                  test script packages its own build/ this way: no third build)
#
# Then: sudo apt install ./build-package/orlune_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 1 ]; then
    echo "usage: scripts/package.sh [BUILD_DIR]" >&2
    exit 2
fi

scripts/deps.sh >&2
jobs=$(nproc 2>/dev/null || echo 2)
if [ $# -eq 0 ]; then
    build="build-package"
    # shellcheck source=scripts/cmake_configure.sh
    source scripts/cmake_configure.sh
    orlune_configure "$build" -DCMAKE_BUILD_TYPE=Release -DORLUNE_BUILD_TESTS=OFF \
        -DORLUNE_BUILD_BENCH=OFF >&2
else
    build=$1
    if [ ! -f "$build/CPackConfig.cmake" ]; then
        echo "scripts/package.sh: $build is not a configured build (no CPackConfig.cmake)" >&2
        exit 2
    fi
fi
# CPack installs the whole project, so everything the build holds must be up to date.
cmake --build "$build" -j "$jobs" >&2

# A package of another version left there would be taken for this one.
rm -f "$build"/orlune_*.deb
(cd "$build" && cpack -G DEB) >&2
debs=("$build"/orlune_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "scripts/package.sh: cpack made no single orlune_*.deb in $build" >&2
    exit 1
fi
realpath "${debs[0]}"
