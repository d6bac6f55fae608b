#!/bin/sh
# Runs a Windows program under Wine; the Windows build's tests run through it. It uses a Wine
# prefix of the project's own, keeps Wine from offering to install Mono and Gecko (nothing
# here needs them, and they cannot be fetched here), lets a crashed program end instead of
# waiting in Wine's debugger, and silences Wine's debug channels.
set -eu
export WINEPREFIX="${TAVELIN_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/tavelin/wine}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEDEBUG="${WINEDEBUG:--all}"
# Debian keeps the 64-bit loader out of the PATH.
exec /usr/lib/wine/wine64 "$@"
