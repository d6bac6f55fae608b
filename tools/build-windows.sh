#!/bin/sh
# Builds the plug-in for 64-bit Windows with Debian's MinGW-w64:
#   tools/build-windows.sh [DIR [cmake arguments...]]
# gives DIR/Tavelin_artefacts/Release/VST3/Tavelin.vst3 (DIR is build-windows unless named). It
# installs what it needs: MinGW-w64, Wine for the tests, and Debian's sources of the libraries
# that Debian builds for Linux only, which it builds once per machine into
# ~/.cache/tavelin/mingw-w64.
set -eu
cd "$(dirname "$0")/.."

dir="${1:-build-windows}"
[ $# -gt 0 ] && shift

[ "$(id -u)" -eq 0 ] && sudo="" || sudo="sudo"

# The libraries' sources come from Debian's source packages, which need deb-src entries,
# bookworm-security's among them so that the libraries are as new as the Linux ones. The entries
# go into a file of the project's own, whatever deb-src lines the machine has already.
sources=/etc/apt/sources.list.d/tavelin-debian-sources.sources
wanted_sources='Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
if [ "$(cat "$sources" 2>/dev/null)" != "$wanted_sources" ]; then
    printf '%s\n' "$wanted_sources" | $sudo tee "$sources" >/dev/null
    $sudo apt-get update -q
fi

tools/install-deps.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev

libraries="${XDG_CACHE_HOME:-$HOME/.cache}/tavelin/mingw-w64"
tools/windows/build-libraries.sh "$libraries"

juce_dir="$(dirname "$(dpkg -L juce-modules-source | grep '/JUCEConfig.cmake$')")"
tools/build.sh "$dir" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake \
    -DJUCE_DIR="$juce_dir" \
    -DTAVELIN_WINDOWS_PREFIX="$libraries" \
    -DCMAKE_BUILD_TYPE=Release \
    -DTAVELIN_BUILD_TESTS=OFF -DTAVELIN_BUILD_BENCH=OFF -DTAVELIN_BUILD_TOOLS=OFF \
    "$@"
