# shellcheck shell=bash
# Configures a build folder the same way for every script: Ninja, and ccache as the compiler
# launcher when it is installed. Source it, then:
#
#   orlune_configure BUILD_DIR [cmake options...]
#
# A folder configured earlier with another generator (Unix Makefiles) is emptied first: CMake
# refuses to switch generators in place.

orlune_configure() {
    local build=$1
    shift
    local generator="Ninja"
    if ! command -v ninja >/dev/null 2>&1; then
        generator="Unix Makefiles"
    fi
    if [ -f "$build/CMakeCache.txt" ] &&
        ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$build/CMakeCache.txt"; then
        echo "orlune_configure: $build was made with another generator; configuring it anew" >&2
        rm -rf "$build"
    fi
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        # Paths below the checkout are hashed relative to it, so another clone or worktree finds
        # the same objects; the precompiled headers need the sloppiness.
        export CCACHE_BASEDIR="$PWD"
        export CCACHE_NOHASHDIR=1
        export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$build" -G "$generator" "${launcher[@]}" "$@"
}
