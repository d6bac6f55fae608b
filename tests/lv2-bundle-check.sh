#!/bin/sh
# The built LV2 bundle as the host library that most LV2 hosts are built on (lilv) and a strict
# Turtle parser (serd) read it:
#   lv2-bundle-check.sh lv2info BUNDLE URI   lilv loads it and lists its ports and features
#   lv2-bundle-check.sh turtle BUNDLE        every Turtle file in it parses strictly
set -eu

check="$1"
# lilv takes absolute paths only.
bundle="$(cd "$2" && pwd)"

fail() {
    echo "$*" >&2
    exit 1
}

# Fails unless the text holds a line matching the extended regular expression.
expect_line() {
    printf '%s\n' "$1" | grep -Eq "$2" || fail "lv2info lists no line matching: $2"
}

# The lines of the listing from the one starting with the heading up to the next heading, in
# whichever order lilv lists their values.
section() {
    printf '%s\n' "$1" | awk -v heading="$2:" '
        $1 == heading || ($1 " " $2) == heading { inside = 1; print; next }
        inside && /^\t[A-Z]/ { exit }
        inside { print }'
}

check_lv2info() {
    uri="$1"
    errors="$(mktemp)"
    trap 'rm -f "$errors"' EXIT

    # Only the built bundle: LV2_PATH replaces the default places (~/.lv2 among them).
    listing="$(LV2_PATH="$(dirname "$bundle")" lv2info "$uri" 2>"$errors")" || fail "lv2info failed: $(cat "$errors")"
    # lilv reports what it could not read on standard error and carries on without it.
    [ ! -s "$errors" ] || fail "lilv reports: $(cat "$errors")"
    printf '%s\n' "$listing"

    expect_line "$listing" "^$uri\$"
    expect_line "$listing" "Name: +Tavelin\$"
    expect_line "$listing" "Author: +Brackenfield Audio\$"
    expect_line "$listing" "Author Homepage: +https://"
    expect_line "$listing" "Author Email: +mailto:"
    expect_line "$listing" "Class: +.*X11UI\$"
    # What a host must provide, and the state interface that saves the settings.
    required="$(section "$listing" "Required Features")"
    for feature in buf-size#boundedBlockLength options#options urid#map; do
        expect_line "$required" "[[:space:]]http://lv2plug.in/ns/ext/$feature\$"
    done
    [ "$(printf '%s\n' "$required" | wc -l)" -eq 3 ] || fail "lv2info lists other required features: $required"
    expect_line "$listing" "Extension Data: +http://lv2plug.in/ns/ext/state#interface\$"
    # Stereo audio in and out, the two message ports that carry the parameters, and the
    # latency, free-wheeling and enabled control ports.
    for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2 in out latency freeWheeling enabled; do
        expect_line "$listing" "Symbol: +$symbol\$"
    done
    [ "$(printf '%s\n' "$listing" | grep -Ec '^[[:space:]]+Port [0-9]+:$')" -eq 9 ] || fail "lv2info lists other than 9 ports"
}

check_turtle() {
    found=0
    for file in "$bundle"/*.ttl; do
        [ -e "$file" ] || fail "no Turtle files in $bundle"
        # Without -l serdi is strict, and it stops at the first error with a non-zero status.
        serdi -q -i turtle -o ntriples "$file" >/dev/null || fail "serdi refuses $file"
        echo "$file: strict Turtle"
        found=$((found + 1))
    done
    # The plug-in's manifest, its description and its editor's.
    [ "$found" -eq 3 ] || fail "$found Turtle files in $bundle, expected 3"
}

case "$check" in
    lv2info) check_lv2info "$3" ;;
    turtle) check_turtle ;;
    *) fail "unknown check: $check" ;;
esac
