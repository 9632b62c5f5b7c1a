# shellcheck shell=bash
# Starts and stops a JACK server for the MIDI integration tests. Source it, then:
#
#   orlune_jack_start || exit 1   # reuses a running server, otherwise starts a dummy one
#   ...run the tests...
#   orlune_jack_stop              # stops only a server that orlune_jack_start started
#
# Safe under `set -euo pipefail`, also from an EXIT trap.
#
# The dummy driver needs no sound card, no D-Bus and no real-time rights, so it runs in
# containers and CI, as root or as a normal user. The 1024-frame period matters: RtMidi's JACK
# output hands a bounded number of events to JACK per period, and the tests send bursts.
#
# Settings (environment): ORLUNE_JACK_RATE (48000), ORLUNE_JACK_PERIOD (1024),
# ORLUNE_JACK_TIMEOUT seconds to wait for the server (10).

ORLUNE_JACK_PID=""
ORLUNE_JACK_LOG=""

# True when a JACK server answers. Never starts one: libjack would otherwise try to start a
# server with its default (sound card) settings.
orlune_jack_running() {
    JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1
}

orlune_jack_start() {
    if ! command -v jackd >/dev/null 2>&1 || ! command -v jack_lsp >/dev/null 2>&1; then
        echo "orlune_jack_start: jackd and jack_lsp are missing (Debian package jackd2)" >&2
        return 1
    fi
    if orlune_jack_running; then
        echo "orlune_jack_start: using the JACK server that is already running"
        return 0
    fi
    if [ -n "$ORLUNE_JACK_PID" ] && kill -0 "$ORLUNE_JACK_PID" 2>/dev/null; then
        echo "orlune_jack_start: jackd ($ORLUNE_JACK_PID) is running but does not answer" >&2
        return 1
    fi

    local rate="${ORLUNE_JACK_RATE:-48000}"
    local period="${ORLUNE_JACK_PERIOD:-1024}"
    local timeout="${ORLUNE_JACK_TIMEOUT:-10}"
    ORLUNE_JACK_LOG="$(mktemp "${TMPDIR:-/tmp}/orlune-jackd.XXXXXX.log")" || return 1

    JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1 \
        jackd --no-realtime -d dummy -r "$rate" -p "$period" >"$ORLUNE_JACK_LOG" 2>&1 &
    ORLUNE_JACK_PID=$!
    # Not a job of the calling shell: a plain `wait` there must not wait for the server.
    disown "$ORLUNE_JACK_PID" 2>/dev/null || true

    local waited=0
    local limit=$((timeout * 10))
    until orlune_jack_running; do
        if ! kill -0 "$ORLUNE_JACK_PID" 2>/dev/null; then
            echo "orlune_jack_start: jackd exited at start; its output:" >&2
            sed 's/^/    /' "$ORLUNE_JACK_LOG" >&2
            ORLUNE_JACK_PID=""
            return 1
        fi
        if [ "$waited" -ge "$limit" ]; then
            echo "orlune_jack_start: jackd ($ORLUNE_JACK_PID) did not answer within ${timeout} s;" \
                "its output:" >&2
            sed 's/^/    /' "$ORLUNE_JACK_LOG" >&2
            orlune_jack_stop
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    echo "orlune_jack_start: jackd $ORLUNE_JACK_PID runs (dummy, ${rate} Hz, ${period} frames)"
}

orlune_jack_stop() {
    if [ -z "$ORLUNE_JACK_PID" ]; then
        return 0
    fi
    local pid="$ORLUNE_JACK_PID"
    ORLUNE_JACK_PID=""
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        local waited=0
        while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 50 ]; do
            sleep 0.1
            waited=$((waited + 1))
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "orlune_jack_stop: jackd ($pid) ignored SIGTERM; killing it" >&2
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    wait "$pid" 2>/dev/null || true
    if [ -n "$ORLUNE_JACK_LOG" ]; then
        rm -f "$ORLUNE_JACK_LOG"
        ORLUNE_JACK_LOG=""
    fi
    return 0
}
