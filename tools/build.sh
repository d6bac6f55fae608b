#!/bin/bash
# Configures and builds one configuration: tools/build.sh DIR [cmake arguments...] [-- targets...]
set -euo pipefail

dir="$1"; shift
# Each cmake argument stays one word, whatever spaces a path in it holds.
cmake_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
[ $# -gt 0 ] && shift

cd "$(dirname "$0")/.."

# Let ccache share its results between checkouts in different directories.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}"
if [ $# -gt 0 ]; then
    cmake --build "$dir" --parallel "$(nproc)" --target "$@"
else
    cmake --build "$dir" --parallel "$(nproc)"
fi
