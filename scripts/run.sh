#!/usr/bin/env bash
# Builds Orlune (installing what is missing) and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
# shellcheck source=scripts/cmake_configure.sh
source scripts/cmake_configure.sh
orlune_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target orlune
exec build/src/orlune "$@"
