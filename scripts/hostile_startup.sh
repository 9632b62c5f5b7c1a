#!/usr/bin/env bash
# Start-up of `orlune --headless` with a 50 MB damaged file in each place it reads at start-up
# (one place at a time), beside a start with good files: seconds from launch to "running
# headless", peak memory (GNU time) and the longest line the program printed. Needs a JACK
# server (scripts/jack.sh) and a built build/src/orlune.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${ORLUNE_BINARY:-build/src/orlune}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_once() { # label, place (relative to the fake home) or "none"
    local label=$1 place=$2 home="$work/$1"
    mkdir -p "$home/data/midi_binding_presets" "$home/.orlune"
    if [ "$place" != none ]; then
        mkdir -p "$(dirname "$home/$place")"
        { printf '{"mode": '; head -c $((50 * 1024 * 1024)) /dev/zero | tr '\0' x; printf '}'; } >"$home/$place"
    fi
    local start end pid
    start=$(date +%s.%N)
    HOME="$home" ORLUNE_HOME="$home/data" ORLUNE_MIDI_API=jack \
        /usr/bin/time -f 'peak_kb %M' -o "$home/time" "$binary" --headless >"$home/out" 2>&1 &
    pid=$!
    for _ in $(seq 600); do grep -q "running headless" "$home/out" 2>/dev/null && break; sleep 0.01; done
    end=$(date +%s.%N)
    kill -TERM "$(pgrep -P "$pid" orlune || echo "$pid")" 2>/dev/null || true
    wait "$pid" || true
    awk -v l="$label" -v s="$start" -v e="$end" -v kb="$(awk '{print $2}' "$home/time")" \
        -v line="$(awk '{ if (length($0) > m) m = length($0) } END { print m + 0 }' "$home/out")" \
        'BEGIN { printf "  %-34s start-up %6.3f s  peak RSS %7.1f MB  longest line %d bytes\n", l, e - s, kb / 1024, line }'
    rm -rf "$home"
}

run_once "good files" none
run_once "50 MB midi_ports.json" data/midi_ports.json
run_once "50 MB last_tuning.json" data/last_tuning.json
run_once "50 MB bindings (current.json)" data/midi_binding_presets/current.json
run_once "50 MB language.json" .orlune/language.json
