#!/bin/sh
# Installs what is needed, builds in Release, installs the VST3 bundle into ~/.vst3 and the LV2
# bundle into ~/.lv2, shows what a host of each format will see of them, and masters a
# demonstration loop through the freshly built code.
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

mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/Tavelin.lv2"
cp -R build/Tavelin_artefacts/Release/LV2/Tavelin.lv2 "$HOME/.lv2/"
echo "Installed $HOME/.lv2/Tavelin.lv2"
echo

# What an LV2 host reads of it under the plug-in's URI (LV2URI in CMakeLists.txt), through
# lilv, the library most of them are built on.
LV2_PATH="$HOME/.lv2" lv2info https://brackenfield.audio/plugins/tavelin
echo

mkdir -p demo
build/tools/tavelin-demo-loop demo/loop.wav
build/tools/tavelin-render demo/loop.wav demo/loop-mastered.wav \
    --threshold -14 --ratio 2 --attack 2 --release 2 --target-lufs -14 --plot demo/loop.png
echo "Demonstration: demo/loop.wav, mastered as demo/loop-mastered.wav, pictured in demo/loop.png"
