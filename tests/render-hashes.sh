#!/bin/sh
# A table of renders by the offline tool, each output's bytes held to the hashes recorded
# for this build's power function and filters' order: render-hashes/std-pow.sha256 holds only
# where both are the framework's (TAVELIN_STD_POW and TAVELIN_EXACT_FILTERS),
# render-hashes/kernel-power.sha256 only in the Release build (neither option); tests/CMakeLists.txt
# picks the file. Every render sets its controls before it starts, so no
# change of the chain's behaviour while controls move may reach these bytes. (A float WAV
# carries the time it was written, so none is written here.)
#   render-hashes.sh TOOL_DIR CORPUS HASHES            compare with HASHES
#   render-hashes.sh TOOL_DIR CORPUS HASHES --record   write HASHES anew
set -eu

tools="$1"
corpus="$2"
hashes="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
mode="${4:-}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

"$tools/tavelin-demo-loop" loop.wav >/dev/null
cp "$corpus/stereo16.wav" "$corpus/mono24.wav" "$corpus/float32.wav" "$corpus/stereo16.flac" .

# A saved state as hosts and hand edits leave them: elements in another order, one the plug-in
# does not know, two parameters missing and a value off the grid. Restored, it is saved again
# with all of that kept, and those bytes seed the dither.
state() {
    text="$1"
    length=$(printf '%s' "$text" | wc -c)
    printf 'VC2!'
    printf "\\$(printf %03o $((length % 256)))\\$(printf %03o $((length / 256 % 256)))\\000\\000"
    printf '%s' "$text"
    printf '\000'
}
state '<?xml version="1.0" encoding="UTF-8"?> <Parameters><PARAM id="makeup" value="1.55"/><Notes text="from another session"/><PARAM id="threshold" value="-15.6"/><PARAM id="release" value="3"/></Parameters>' > odd.state

render() {
    name="$1"; shift
    "$tools/tavelin-render" -q "$@" >/dev/null 2>&1 || { echo "render $name failed: $*" >&2; exit 1; }
}

render defaults         loop.wav defaults.wav
render demo             loop.wav demo.wav --threshold -14 --ratio 2 --attack 2 --release 2 --target-lufs -14
render heavy-64         loop.wav heavy-64.wav --threshold -24 --ratio 3 --attack 1 --release 3 --makeup 6 --block 64
render heavy-4096       loop.wav heavy-4096.wav --threshold -24 --ratio 3 --attack 1 --release 3 --makeup 6 --block 4096 --save-state heavy.state
render from-state       loop.wav from-state.wav --state heavy.state --makeup 2.5
render dithered-16      loop.wav dithered-16.wav --threshold -10 --ratio 3 --attack 3 --release 1 --makeup 12 --bits 16
render resampled-96k    loop.wav resampled-96k.wav --threshold -18 --ratio 2 --rate 96000 --bits 24
render stereo16         stereo16.wav stereo16-out.wav --threshold -12 --ratio 3 --attack 1 --release 1
render mono24           mono24.wav mono24-out.wav --threshold -20 --ratio 3 --attack 1 --release 3 --makeup 3
render pieces-20000     loop.wav pieces-20000.wav --threshold -20 --ratio 3 --attack 1 --release 2 --makeup 4 --block 20000
render odd-state        loop.wav odd-state.wav --state odd.state --bits 16 --save-state odd-saved.state
render float32          float32.wav float32-out.wav --threshold -6 --ratio 2 --block 1 --bits 24
render flac             stereo16.flac flac-out.flac --threshold -15.6 --ratio 2 --makeup 2.1

sha256sum defaults.wav demo.wav heavy-64.wav heavy-4096.wav heavy.state from-state.wav dithered-16.wav \
    resampled-96k.wav pieces-20000.wav odd-state.wav odd-saved.state stereo16-out.wav mono24-out.wav float32-out.wav \
    flac-out.flac > rendered.sha256

if [ "$mode" = "--record" ]; then
    cp rendered.sha256 "$hashes"
elif ! diff -u "$hashes" rendered.sha256; then
    echo "The renders' bytes differ from the recorded ones (above)" >&2
    exit 1
fi
