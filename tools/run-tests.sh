#!/bin/sh
# Builds and runs every test: the Release build, the whole suite again under
# AddressSanitizer with UndefinedBehaviorSanitizer, the concurrency test under ThreadSanitizer,
# and the Windows build's tests under Wine. Anything that may open a window runs under Xvfb.
set -eu
cd "$(dirname "$0")/.."

tools/install-deps.sh

tools/build.sh build -DCMAKE_BUILD_TYPE=Release -DTAVELIN_BUILD_TESTS=ON -DTAVELIN_BUILD_BENCH=ON -DTAVELIN_BUILD_TOOLS=ON
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure --no-tests=error

sanitized="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_BUILD_TESTS=ON -DTAVELIN_BUILD_BENCH=OFF"

# This one computes the cells' gains with std::pow and sums the filters' products in the
# framework's order, so that the tests also hold the chain and the oversampler to the
# framework's bit for bit (the Release build uses the kernel's own power and the filters' own
# order, held to the framework within a tolerance).
tools/build.sh build-asan $sanitized -DTAVELIN_BUILD_TOOLS=ON -DTAVELIN_SANITIZE=address,undefined -DTAVELIN_STD_POW=ON \
    -DTAVELIN_EXACT_FILTERS=ON
# GCC 12's sanitizer runtime takes a dynamic TLS block that malloc happens to place 16 bytes
# into a page for one with an old glibc header and reads a made-up range from before it; its
# leak checker then crashes on the way out of a test that loaded both modules, depending only
# on where their blocks land. Not intercepting __tls_get_addr avoids that misreading.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions="$PWD/tests/sanitizers/lsan.supp" \
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-asan --output-on-failure --no-tests=error

tools/build.sh build-tsan $sanitized -DTAVELIN_SANITIZE=thread -DTAVELIN_BUILD_TOOLS=OFF \
    -- tavelin_concurrency_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure --no-tests=error -L tavelin_concurrency_tests

# The Windows module, cross-built, loaded and run under Wine, and compared with the Linux
# module's renders that the Release configuration kept.
tools/build-windows.sh build-windows -DTAVELIN_BUILD_TESTS=ON -DTAVELIN_BUILD_TOOLS=ON \
    -DTAVELIN_LINUX_RENDERS="$PWD/build/tests/platform-renders"
tools/windows/wine.sh wineboot --init
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-windows --output-on-failure --no-tests=error
