#!/bin/bash
# Remakes the unpacker's multi-entry seeds: update archives of a header word 0, a table of 68-byte
# entries (directory 40, name 12, offset and length little-endian, 8 reserved bytes) ended by
# an entry whose offset is 0, then the files' bytes.
# Usage: fuzz/make_unpacker_corpus.sh
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/unpacker
mkdir -p "$out"

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"
         printf "\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
field() { printf '%s' "$1"; head -c $(($2 - ${#1})) /dev/zero; }  # text NUL-padded to width

# archive NAME < lines "DIRECTORY|NAME|DATA" (the directory may be empty: the staging directory)
archive() {
  local dirs=() names=() datas=() d n x
  while IFS='|' read -r d n x; do dirs+=("$d"); names+=("$n"); datas+=("$x"); done
  local count=${#names[@]} at
  at=$((2 + 68 * (count + 1)))
  {
    printf '\0\0'
    for i in $(seq 0 $((count - 1))); do
      field "${dirs[$i]}" 40; field "${names[$i]}" 12
      le32 "$at"; le32 "${#datas[$i]}"; head -c 8 /dev/zero
      at=$((at + ${#datas[$i]}))
    done
    head -c 68 /dev/zero
    for i in $(seq 0 $((count - 1))); do printf '%s' "${datas[$i]}"; done
  } >"$out/$1"
}

archive multi <<'E'
|README.TXT|read me first
DOCS\DEEP|X.DLL|a library two levels down
C:\PROG\SUB|ABS.TXT|an absolute directory inside
SUB|ABS.TXT|the same file again, replaced
E

archive hostile <<'E'
DOCS|GOOD.TXT|a good file before the bad ones
..|UP.TXT|one level up
SUB\..\..|UP2.TXT|up on the way
LINK|IN.TXT|through a link
C:\|ROOT.TXT|the drive's root
D:\PROG|OTHER.TXT|another drive
\PROG\SUB|ROOTED.TXT|rooted without a drive
SUB|LAST.TXT|a good file after them
E

{ for i in $(seq 1 6); do printf 'DIR%d|F%d.DAT|%s\n' $((i % 3)) "$i" "$(printf 'x%.0s' $(seq "$i"))"; done; } |
    archive many
