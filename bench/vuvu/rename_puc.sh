#!/bin/sh
# rename_puc.sh IN.a OUT.a: prefixes every symbol the library defines with puc_.
set -e
map="$2.map"
nm -g --defined-only "$1" 2>/dev/null | awk 'NF == 3 { print $3 " puc_" $3 }' | sort -u > "$map"
objcopy --redefine-syms="$map" "$1" "$2"
