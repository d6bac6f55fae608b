#!/bin/sh
# The Windows module as its tables show it: it imports only DLLs that every Windows has (no
# C++, GCC or thread runtime of MinGW's, no image or XML library), and exports exactly the
# three entry points a VST3 host looks up.
#   windows-module-check.sh MODULE
set -eu

module="$1"
tables="$(x86_64-w64-mingw32-objdump -p "$module")"

system_dlls="advapi32.dll comdlg32.dll dxgi.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll
oleaut32.dll shell32.dll shlwapi.dll user32.dll version.dll wininet.dll winmm.dll ws2_32.dll wsock32.dll"

status=0
for dll in $(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case " $(echo $system_dlls) " in
        *" $dll "*) ;;
        *) echo "imports $dll, which Windows does not bring"; status=1 ;;
    esac
done

exports="$(printf '%s\n' "$tables" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')"
if [ "$exports" != "ExitDll GetPluginFactory InitDll " ]; then
    echo "exports: $exports; expected ExitDll GetPluginFactory InitDll"
    status=1
fi

exit $status
