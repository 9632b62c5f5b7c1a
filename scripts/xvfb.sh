# shellcheck shell=bash
# Starts and stops a virtual X server for the window tests that need a real display (end-to-end
# runs and screenshots). Source it, then:
#
#   orlune_xvfb_start || exit 1   # exports ORLUNE_TEST_DISPLAY=:N of a fresh Xvfb
#   ...run the tests...
#   orlune_xvfb_stop              # stops only the server orlune_xvfb_start started
#
# The display goes to the tests as ORLUNE_TEST_DISPLAY, not DISPLAY, so the other window
# tests keep the offscreen platform and the no-display test still sees no display.

ORLUNE_XVFB_PID=""

orlune_xvfb_start() {
    if ! command -v Xvfb >/dev/null 2>&1; then
        echo "orlune_xvfb_start: Xvfb is missing (Debian package xvfb)" >&2
        return 1
    fi
    local n
    for n in $(seq 91 120); do
        if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
            break
        fi
    done
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    ORLUNE_XVFB_PID=$!
    disown "$ORLUNE_XVFB_PID" 2>/dev/null || true
    local waited=0
    until [ -e "/tmp/.X11-unix/X${n}" ]; do
        if ! kill -0 "$ORLUNE_XVFB_PID" 2>/dev/null || [ "$waited" -ge 100 ]; then
            echo "orlune_xvfb_start: Xvfb :$n did not start" >&2
            ORLUNE_XVFB_PID=""
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    export ORLUNE_TEST_DISPLAY=":$n"
    echo "orlune_xvfb_start: Xvfb $ORLUNE_XVFB_PID serves display :$n"
}

orlune_xvfb_stop() {
    if [ -z "$ORLUNE_XVFB_PID" ]; then
        return 0
    fi
    kill -TERM "$ORLUNE_XVFB_PID" 2>/dev/null || true
    ORLUNE_XVFB_PID=""
}
