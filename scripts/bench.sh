#!/usr/bin/env bash
# Builds and runs the benchmarks and prints their figures:
#  - engine-added latency (note-on in -> bend + note-on out, in process) and a 1,000-message burst;
#  - allocations and mutex locks of one note-on and one note-off in every mode;
#  - reference frequencies (the pitch model in a fixed, the Tavren and a consonance mode), the
#    scale mode's key lookup and note-on
#    and note-off beside the fixed mode's, and one slider-drag step with 15 notes;
#  - the live tuner's worker, CPU per second of audio with a steady tone;
#  - an MTS output: a whole note-on and note-off in the Tavren mode (each key tuned first) and
#    in a fixed temperament, and one whole 128-key table;
#  - consonance solves (3, 8, 15 notes) and variant selection (0, 5, 11 sounding classes);
#  - progressions through every adaptive mode (a comma pump, the circle of fifths, a chorale
#    phrase; legato and detached, chords held 0.6 and 2.5 s): per chord the worst fifth and third
#    against pure, the drift of a returning chord and the largest jump of a held common tone,
#    from the bends sent; then the engine time of one pass of each;
#  - the panic with 15 notes sounding and the pedal down: the engine's time for one and two
#    outputs, and from a request on another thread until the last set-up message is out;
#  - the pitch estimator per frame (2048 and 4096) beside aubio's yin and yinfft;
#  - whole-file analysis of a 5-minute FLAC beside aubiopitch, and the peak memory growth while
#    analysing a 60-minute file (both files generated once into /tmp);
#  - one repaint of the keyboard view with 15 sounding notes (offscreen Qt, goal < 2 ms);
#  - the tuner's trace graph: a 600-point trace redraw (goal well under 1 ms) and one grid and
#    piano-roll redraw over F2..F5 (offscreen Qt);
#  - the window's event pump: one tick of 50 messages on the UI thread (offscreen Qt);
#  - window start to first frame: session construction to the window's first paint, cold (the
#    first in the process) and warm (offscreen Qt, goal < 0.5 s);
#  - the tuner window fed a report every 10 ms: UI-thread CPU and heavy redraws per second
#    (offscreen Qt);
#  - idle cost of `orlune --headless` with a JACK input and output open and nothing played,
#    as CPU time over wall time measured from /proc over 10 s;
#  - start-up with a 50 MB damaged file in each place it reads (scripts/hostile_startup.sh):
#    seconds to running, peak memory and the longest line printed;
#  - on a JACK server of their own (dummy driver, 48 kHz, 1024 frames, its log captured):
#    200 SIGKILLs of `orlune --headless` while bindings make it rewrite last_tuning.json and its
#    bindings file (files checked, failures, kills inside a write), and the soak: one million
#    random MIDI events through its real ports (lost or stuck notes, engine-added latency, RSS
#    and CPU per event first and last); a soak run with missed cycles is repeated (at most
#    three runs). ORLUNE_SOAK_SEED (1) and ORLUNE_SOAK_EVENTS (1000000) change it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
# shellcheck source=scripts/cmake_configure.sh
source scripts/cmake_configure.sh
orlune_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_BUILD_BENCH=ON
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target bench_engine_latency bench_note_path_probe bench_tuning bench_mts bench_adaptive bench_adaptive_engine bench_progressions bench_panic bench_tuner bench_jack_idle_peer bench_pitch bench_analysis bench_keyboard_paint bench_trace_graph bench_window_pump bench_window_start bench_tuner_window bench_soak headless_kill_save_test orlune

echo "=== Engine latency and burst (in process) ==="
build/bench/bench_engine_latency --benchmark_counters_tabular=true

echo "=== Allocations and locks of one note-on and note-off per mode ==="
build/bench/bench_note_path_probe

echo "=== Reference frequencies, the scale mode's note path and the slider drag ==="
build/bench/bench_tuning

echo "=== MTS output: note-on and note-off with the key's tuning, a whole table ==="
build/bench/bench_mts

echo "=== Consonance solves and variant selection ==="
build/bench/bench_adaptive

echo "=== Whole note-ons in the adaptive modes ==="
build/bench/bench_adaptive_engine

echo "=== Intonation of progressions in the adaptive modes (from the bends sent) ==="
build/bench/bench_progressions

echo "=== Panic with 15 notes and the pedal down (goal: a few ms of engine time) ==="
build/bench/bench_panic --benchmark_counters_tabular=true

echo "=== Live tuner worker: CPU per second of 44.1 kHz audio (goal < 2 % of one core) ==="
build/bench/bench_tuner --benchmark_counters_tabular=true

echo "=== Pitch estimator per frame, beside aubio ==="
build/bench/bench_pitch

echo "=== Audio-file analysis: throughput beside aubiopitch, memory for an hour ==="
build/bench/bench_analysis

echo "=== Keyboard view repaint with 15 sounding notes (offscreen) ==="
QT_QPA_PLATFORM=offscreen build/bench/bench_keyboard_paint

echo "=== Tuner trace graph: 600-point trace, grid and piano roll (offscreen) ==="
QT_QPA_PLATFORM=offscreen build/bench/bench_trace_graph

echo "=== The window's event pump (UI thread) ==="
build/bench/bench_window_pump

echo "=== Window start to first frame (offscreen, goal < 0.5 s) ==="
QT_QPA_PLATFORM=offscreen build/bench/bench_window_start --benchmark_counters_tabular=true

echo "=== Tuner window fed a report every 10 ms (offscreen, UI thread) ==="
QT_QPA_PLATFORM=offscreen build/bench/bench_tuner_window 5

echo "=== Idle cost: orlune --headless with ports open, no input ==="
# shellcheck source=scripts/jack.sh
source scripts/jack.sh
orlune_jack_start
work=$(mktemp -d)
peer_pid=""
orlune_pid=""
cleanup() {
    [ -n "$orlune_pid" ] && kill "$orlune_pid" 2>/dev/null || true
    [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    orlune_jack_stop
    rm -rf "$work"
}
trap cleanup EXIT

build/bench/bench_jack_idle_peer idlepeer >"$work/peer.out" 2>&1 &
peer_pid=$!
for _ in $(seq 50); do grep -q ready "$work/peer.out" 2>/dev/null && break; sleep 0.1; done
mkdir -p "$work/data"
cat >"$work/data/midi_ports.json" <<JSON
{"in": "idlepeer-kbd:out", "out": "idlepeer-synth:in",
 "active_inputs": ["idlepeer-kbd:out"], "active_outputs": ["idlepeer-synth:in"]}
JSON
HOME="$work" ORLUNE_HOME="$work/data" ORLUNE_MIDI_API=jack build/src/orlune --headless >"$work/orlune.out" 2>&1 &
orlune_pid=$!
sleep 3 # start-up and connection
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$orlune_pid/stat"; }
# Nanoseconds on the CPU of the threads alive now (finer than clock ticks).
cpu_ns() { cat /proc/"$orlune_pid"/task/*/schedstat | awk '{s += $1} END {print s}'; }
# Per named thread (the relay timing thread and the glide ticker are the engine's own timers).
thread_ns() {
    for t in /proc/"$orlune_pid"/task/*; do
        printf '%s:%s %s\n' "${t##*/}" "$(cat "$t/comm")" "$(awk '{print $1}' "$t/schedstat")"
    done | sort
}
c0=$(cpu); n0=$(cpu_ns); t0=$(date +%s.%N); thread_ns >"$work/threads0"
sleep 10
c1=$(cpu); n1=$(cpu_ns); t1=$(date +%s.%N); thread_ns >"$work/threads1"
awk -v c0="$c0" -v c1="$c1" -v n0="$n0" -v n1="$n1" -v t0="$t0" -v t1="$t1" -v hz="$ticks" \
    'BEGIN { printf "idle CPU: %.3f %% of one core over %.1f s (/proc stat: %d ticks = %.2f %%)\n", 100 * (n1 - n0) / 1e9 / (t1 - t0), t1 - t0, c1 - c0, 100 * (c1 - c0) / hz / (t1 - t0) }'
join "$work/threads0" "$work/threads1" | awk -v t0="$t0" -v t1="$t1" \
    '{ printf "  thread %-14s %.3f %% of one core\n", $1, 100 * ($3 - $2) / 1e9 / (t1 - t0) }'
grep -E "^(INN|UT):" "$work/orlune.out" || true

echo "=== Start-up with a 50 MB damaged file in each place it reads ==="
scripts/hostile_startup.sh

echo "=== Kill during save and the soak through real ports (a JACK server of their own) ==="
(
    export JACK_DEFAULT_SERVER=orlune-soak
    soak_dir=$(mktemp -d)
    JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1 \
        jackd -n orlune-soak --no-realtime -d dummy -r 48000 -p 1024 >"$soak_dir/jackd.log" 2>&1 &
    jack_pid=$!
    trap 'kill "$jack_pid" 2>/dev/null || true; wait "$jack_pid" 2>/dev/null || true; rm -rf "$soak_dir"' EXIT
    for _ in $(seq 100); do
        JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && break
        sleep 0.1
    done
    xruns_in_log() { grep -c XRun "$soak_dir/jackd.log" || true; }
    status=0

    echo "--- SIGKILL at 200 random moments while the files are rewritten ---"
    ORLUNE_KILL_ROUNDS=200 ORLUNE_BINARY=build/src/orlune \
        build/tests/integration/headless_kill_save_test | grep -E "^kills|OK|FAILED|round" || status=1

    echo "--- Soak: ${ORLUNE_SOAK_EVENTS:-1000000} random MIDI events through orlune --headless ---"
    for attempt in 1 2 3; do
        before=$(xruns_in_log)
        rc=0
        build/bench/bench_soak --events "${ORLUNE_SOAK_EVENTS:-1000000}" \
            --seed "${ORLUNE_SOAK_SEED:-1}" --orlune build/src/orlune || rc=$?
        after=$(xruns_in_log)
        echo "server log: $((after - before)) missed cycles during run $attempt"
        if [ "$rc" -ne 3 ] && [ "$after" -eq "$before" ]; then
            [ "$rc" -eq 0 ] || status=1
            break
        fi
        echo "missed cycles lose messages inside JACK: this run does not count"
        [ "$attempt" -lt 3 ] || status=1
    done
    exit "$status"
)
