#!/bin/sh
# Runs a Windows program under Wine; the Windows build's tests run through it. It uses a Wine
# prefix of the project's own, keeps Wine from offering to install Mono and Gecko (nothing
# here needs them, and they cannot be fetched here), lets a crashed program end instead of
# waiting in Wine's debugger, and silences Wine's debug channels. After wineboot it waits for
# the session that wineboot started to end.
set -eu
export WINEPREFIX="${TAVELIN_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/tavelin/wine}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEDEBUG="${WINEDEBUG:--all}"
# Debian keeps the 64-bit loader out of the PATH.
wine=/usr/lib/wine/wine64

if [ "${1:-}" = wineboot ]; then
    # wineboot returns while its session runs on: its services, and a desktop tied to the
    # display that wineboot had, often none. A program started before that session ends joins
    # that desktop, and its windows paint nothing.
    "$wine" "$@"
    exec /usr/lib/wine/wineserver -w
fi
exec "$wine" "$@"
