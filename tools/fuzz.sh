#!/bin/sh
# Fuzzes one target with libFuzzer, under AddressSanitizer and UndefinedBehaviorSanitizer, for
# as long as asked:
#   tools/fuzz.sh state|audio [SECONDS] [more libFuzzer options...]
# New inputs that reach further go to build-fuzz/corpus/TARGET and crashes to
# build-fuzz/crashes/TARGET. Copy a crash, once mended, or an input worth keeping into
# tests/fuzz/corpus/TARGET: the test runs replay that folder on every change.
set -eu
cd "$(dirname "$0")/.."

target="${1:-}"
seconds="${2:-600}"
case "$target" in
    state) binary=tavelin_state_fuzzer ;;
    audio) binary=tavelin_audio_file_fuzzer ;;
    *) echo "usage: tools/fuzz.sh state|audio [SECONDS] [libFuzzer options...]" >&2; exit 2 ;;
esac
shift
[ $# -gt 0 ] && shift

tools/install-deps.sh clang libfuzzer-14-dev
CC=clang CXX=clang++ tools/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVELIN_SANITIZE=address,undefined,fuzzer-no-link -DTAVELIN_FUZZ=ON -DTAVELIN_BUILD_BENCH=OFF \
    -- "$binary"

mkdir -p "build-fuzz/corpus/$target" "build-fuzz/crashes/$target"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/tests/fuzz/$binary" -max_total_time="$seconds" -dict="tests/fuzz/$target.dict" \
    -artifact_prefix="build-fuzz/crashes/$target/" -print_final_stats=1 "$@" \
    "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target"
