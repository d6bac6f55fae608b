#!/bin/sh
# Installs the Debian packages that building, testing and demonstrating the plug-in need, and
# any further packages named as arguments.
set -eu

packages="
    build-essential cmake ninja-build ccache pkg-config
    juce-modules-source libexpat1-dev libebur128-dev libsndfile1-dev libmpg123-dev libflac-dev libmd-dev libsoxr-dev
    libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev parallel
    lilv-utils serdi
    xvfb xauth fonts-dejavu-core locales
    $*
"

missing=""
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done

if [ -n "$missing" ]; then
    [ "$(id -u)" -eq 0 ] && sudo="" || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
fi
