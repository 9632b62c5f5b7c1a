#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Orlune need.
# Idempotent: only missing packages are installed.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config python3
    librtmidi-dev libspdlog-dev nlohmann-json3-dev libcli11-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    jackd2 libjack-jackd2-dev
    fluidsynth fluid-soundfont-gm aubio-tools
    libeigen3-dev
    libfftw3-dev portaudio19-dev libaubio-dev sox ffmpeg
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
    qt6-base-dev qt6-svg-dev xvfb xauth libgl-dev
    lld
    # The fuzz targets: clang with its libFuzzer runtime; llvm for llvm-symbolizer (traces).
    clang libclang-rt-dev llvm
    # The Debian package (scripts/package.sh: CPack's dependency scan needs dpkg-shlibdeps and
    # file) and its check (tests/package/check_package.sh): validators of the installed desktop
    # files, lintian, man, strace to trace the packaged binary, xprop and xwininfo for its window.
    dpkg-dev file desktop-file-utils appstream lintian man-db strace x11-utils
    # The window's close test sends a window manager's close request to the real program on
    # Xvfb (tests/gui/session/wm_close.py).
    python3-xlib
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

# As root no sudo is needed (and a bare "-E" would be taken for the command).
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
    SUDO=(sudo -E)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
