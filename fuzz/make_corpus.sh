#!/bin/bash
# Remakes the expander seeds from dctool's output: each seed is a capacity byte, then the
# blocks of one stream, each after its 2-byte little-endian length.
# Usage: fuzz/make_corpus.sh path/to/dctool
set -euo pipefail
dctool=$1
out=$(cd "$(dirname "$0")" && pwd)/corpus/expander
mkdir -p "$out"

hexof() { printf '%s' "$1" | xxd -p | tr -d '\n'; echo; }

seed() {  # seed NAME CAPACITY-SELECTOR < message hex lines
    local name=$1 cap=$2
    {
        printf "\\x$cap"
        "$dctool" compress | while read -r block; do
            local n=$((${#block} / 2))
            printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8)))"
            printf '%s' "$block" | xxd -r -p
        done
    } > "$out/$name"
}

prose="the service and the session of the forum and member news mail the client upgrade"
{ hexof abc; hexof abc; hexof A; hexof "twenty bytes message"; hexof "twenty bytes message"
  hexof "twenty bytes massage"; } | seed short 00
{ hexof "$prose"; hexof "${prose} of the"; hexof "mail to the forum"; hexof "$prose"; } | seed splay 00
{ hexof "$(printf 'x%.0s' $(seq 4096))"; hexof "$(for i in $(seq 40); do printf '%s ' "$prose"; done | head -c 3000)"; } | seed lzh 01
noise() { awk -v n="$1" 'BEGIN { x = 12345; for (i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) % 2147483648; printf "%02x", int(x / 65536) % 256 }; print "" }'; }
{ noise 300; hexof "$(printf 'y%.0s' $(seq 4097))"; } | seed stored 01
# Letters from a small alphabet: blocks of many short matches and literals.
letters() { awk -v n="$1" -v k="$2" 'BEGIN { x = 777; for (i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) % 2147483648; printf "%02x", 97 + int(x / 65536) % k }; print "" }'; }
# Letters and short copies at distances of 1 to 24, overlapping ones included.
copies() { awk -v n="$1" 'BEGIN { x = 99; s = "";
    while (length(s) < n) { x = (x * 1103515245 + 12345) % 2147483648; r = int(x / 65536);
        if (length(s) < 24 || r % 2) { s = s sprintf("%c", 97 + r % 20); continue }
        d = 1 + int(r / 2) % 24; k = 3 + int(r / 48) % 14;
        for (; k > 0; k--) s = s substr(s, length(s) - d + 1, 1) }
    s = substr(s, 1, n); for (i = 1; i <= n; i++) printf "%02x", index("abcdefghijklmnopqrst", substr(s, i, 1)) + 96; print "" }'; }
{ letters 4096 12; letters 3500 30; copies 4000; copies 4096; } | seed items 01
{ for i in $(seq 60); do hexof "msg $((i % 7)) ${prose:0:$((i % 30 + 1))}"; done; } | seed mixed 04
