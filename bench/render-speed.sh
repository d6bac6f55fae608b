#!/bin/sh
# Measures tavelin-render on a 10-minute stereo 48 kHz 24-bit WAV (the demo loop repeated):
# wall time, realtime factor and peak memory of each case, for one or more builds of the tool,
# in alternating runs so that a machine whose speed wanders treats them alike.
#   bench/render-speed.sh [--rounds N] [--cases "makeup target cd four four-jobs-1"] TOOL [TOOL...]
# (cd: a 16-bit 44.1 kHz delivery, resampled and dithered; a tool that has no --bits fails it.)
# (TOOL: a tavelin-render binary; the demo loop comes from build/tools/tavelin-demo-loop.)
set -eu
cd "$(dirname "$0")/.."

rounds=3
cases="makeup target four four-jobs-1"
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --cases) cases="$2"; shift 2 ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: bench/render-speed.sh [--rounds N] [--cases LIST] TOOL [TOOL...]" >&2; exit 2; }
tools="$*"
tools/install-deps.sh time bc python3 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

build/tools/tavelin-demo-loop "$work/loop.wav" >/dev/null
python3 - "$work/loop.wav" "$work/long.wav" <<'PY'
import sys, wave
with wave.open(sys.argv[1], "rb") as loop:
    params, frames = loop.getparams(), loop.readframes(loop.getnframes())
seconds = params.nframes / params.framerate
with wave.open(sys.argv[2], "wb") as long:
    long.setparams(params)
    for _ in range(int(600 / seconds) + 1):
        long.writeframes(frames)
PY
for i in 1 2 3 4; do cp "$work/long.wav" "$work/song$i.wav"; done
audio_seconds=600

settings="--threshold -14 --ratio 2 --quiet"
run_case() { # tool case
    mkdir -p "$work/out"
    case "$2" in
        makeup) set -- "$1" "$work/long.wav" "$work/out/long.wav" --makeup 2 ;;
        target) set -- "$1" "$work/long.wav" "$work/out/long.wav" --target-lufs -14 ;;
        cd) set -- "$1" "$work/long.wav" "$work/out/long.wav" --makeup 2 --bits 16 --rate 44100 ;;
        four) set -- "$1" "$work"/song?.wav -o "$work/out" ;;
        four-jobs-1) set -- "$1" "$work"/song?.wav -o "$work/out" --jobs 1 ;;
    esac
    # shellcheck disable=SC2086
    if /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" $settings >/dev/null 2>&1; then
        cat "$work/time"
    fi
    rm -rf "$work/out"
}

# CPU seconds (user and system) change less than wall time when other work shares the machine.
printf "%-12s %-40s %8s %8s %10s %10s\n" case tool "wall s" "CPU s" "realtime" "peak MB"
for round in $(seq "$rounds"); do
    for case in $cases; do
        files=1
        case "$case" in four*) files=4 ;; esac
        for tool in $tools; do
            # shellcheck disable=SC2046
            set -- $(run_case "$tool" "$case")
            [ $# -eq 4 ] || { printf "%-12s %-40s %8s\n" "$case" "$tool" "failed"; continue; }
            printf "%-12s %-40s %8.1f %8.1f %10.1f %10.1f\n" "$case" "$tool" "$1" "$(echo "$2 + $3" | bc -l)" \
                "$(echo "$files * $audio_seconds / $1" | bc -l)" "$(echo "$4 / 1024" | bc -l)"
        done
    done
done
