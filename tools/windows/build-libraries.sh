#!/bin/sh
# Builds the libraries that the Windows module links and Debian ships no MinGW build of
# (libpng, libjpeg-turbo, expat) from Debian's own source packages, with Debian's patches,
# as static libraries, and installs them into PREFIX. Runs once per machine, set of listed
# source versions and set of compiler flags: a stamp in PREFIX names them.
#   tools/windows/build-libraries.sh PREFIX
set -eu

prefix="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
packages="libpng1.6 libjpeg-turbo expat"

built_from=""
for package in $packages; do
    built_from="$built_from $package=$(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -V | tail -n 1)"
done
# With the compilers and flags that the toolchain file sets, as CMake reads them.
flags="$(cmake -DTOOLCHAIN="$root/cmake/MinGW-w64.cmake" -P "$root/tools/windows/toolchain-flags.cmake")"
built_from="$built_from${flags#-- }"
stamp="$prefix/built-from"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$built_from" ]; then
    exit 0
fi

work="$prefix.work"
rm -rf "$prefix" "$work"
mkdir -p "$work"
cd "$work"
# The newest version first; a mirror that carries a version's index but not its files (some
# carry only the binary packages of bookworm-security) gives the next one, said aloud.
for package in $packages; do
    listed="$(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -Vru)"
    newest="$(echo "$listed" | head -n 1)"
    fetched=""
    for version in $listed; do
        if apt-get source -q "$package=$version" >/dev/null 2>&1; then
            fetched="$version"
            break
        fi
        rm -rf "$package"[-_]*
    done
    [ -n "$fetched" ] || { echo "cannot fetch any source of $package" >&2; exit 1; }
    [ "$fetched" = "$newest" ] || echo "$package $newest cannot be fetched from this mirror: built $fetched" >&2
done

configure() {
    source_dir="$1"; shift
    cmake -S "$source_dir" -B "build-$(basename "$source_dir")" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        "$@" >/dev/null
}

build_and_install() {
    cmake --build "build-$(basename "$1")" --parallel "$(nproc)" >/dev/null
    cmake --install "build-$(basename "$1")" >/dev/null
}

configure_and_install() {
    configure "$@"
    build_and_install "$1"
}

# zlib comes from Debian's libz-mingw-w64-dev, in MinGW's own root.
configure_and_install libpng1.6-*/ -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
# The SIMD code needs an assembler it does not have here; the module only decodes its artwork's PNGs.
configure_and_install libjpeg-turbo-*/ -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
# The framework's JPEG loader asks for the library's internals, which an install leaves out.
cp libjpeg-turbo-*/jpegint.h "$prefix/include/"
configure expat-*/expat -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF
# Debian's security patches test "#if XML_DTD == 1", which its autotools build defines as 1
# and this CMake build as empty.
sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' build-expat/expat_config.h
build_and_install expat-*/expat

cd /
rm -rf "$work"
echo "$built_from" > "$stamp"
