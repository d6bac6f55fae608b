#!/bin/sh
# Installs what is needed, builds in Release, installs the bundle into ~/.vst3, shows what a
# host will see of it, and masters a demonstration loop through the freshly built code.
set -eu
cd "$(dirname "$0")/.."

tools/install-deps.sh
tools/build.sh build -DCMAKE_BUILD_TYPE=Release -DTAVELIN_BUILD_TESTS=OFF -DTAVELIN_BUILD_BENCH=OFF

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tavelin.vst3"
cp -R build/Tavelin_artefacts/Release/VST3/Tavelin.vst3 "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tavelin.vst3"
echo

build/tools/tavelin-inspect "$HOME/.vst3/Tavelin.vst3"
echo

mkdir -p demo
build/tools/tavelin-demo-loop demo/loop.wav
build/tools/tavelin-render demo/loop.wav demo/loop-mastered.wav \
    --threshold -14 --ratio 2 --attack 2 --release 2 --target-lufs -14 --plot demo/loop.png
echo "Demonstration: demo/loop.wav, mastered as demo/loop-mastered.wav, pictured in demo/loop.png"
