#!/bin/sh
# Windows binaries hold no aligned 32-byte move between a ymm register and the stack.
# Windows aligns the stack to 16 bytes only, so such a move faults wherever a slot lands
# 16 bytes off; the toolchain file has every aligned move assembled as an unaligned one.
#   windows-vector-moves-check.sh FILE...   (modules, objects or archives of objects)
set -eu

listing="$(mktemp)"
trap 'rm -f "$listing"' EXIT

status=0
for file in "$@"; do
    x86_64-w64-mingw32-objdump -d --no-show-raw-insn "$file" > "$listing"
    # A file with no 256-bit instructions at all is not the code this check is for.
    if ! grep -q '%ymm[0-9]' "$listing"; then
        echo "$file: no 256-bit vector instructions to check"
        status=1
        continue
    fi
    # vmovaps, vmovapd, vmovdqa, vmovdqa32 or vmovdqa64 with a ymm register and a memory
    # operand based on %rsp or %rbp, named with the archive member that holds it.
    awk -v file="$file" '
        / file format / { part = $1; sub(/:$/, "", part) }
        $2 ~ /^vmov(aps|apd|dqa|dqa32|dqa64)$/ && $3 ~ /%ymm[0-9]/ && $3 ~ /\(%r[sb]p[,)]/ {
            if (! found) print file ": aligned 32-byte moves to or from the stack:"
            print "  " part ": " $1 " " $2 " " $3
            found = 1
        }
        END { exit found }' "$listing" || status=1
done

exit $status
