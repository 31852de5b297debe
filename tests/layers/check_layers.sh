#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer above its own, of a layer beside it
# (the command line and the windows), or a header of a lower layer that is not among that
# layer's public headers (tests/layers/public_headers.txt, named in the README too).
#
# Layers, bottom up: core < jet < sql < db < engine < cli, ui.
# Usage: check_layers.sh SOURCE_DIR [--list]   (--list prints every include across layers)
set -euo pipefail

root=${1:?usage: check_layers.sh SOURCE_DIR [--list]}
list=${2:-}
public="$root/tests/layers/public_headers.txt"
[[ -f "$public" ]] || { echo "check_layers: $public is missing" >&2; exit 2; }

# The layer a path below src/ belongs to, and its rank.
layer_of() {
    case "$1" in
    core/*) echo core ;;
    db/jet/*) echo jet ;;
    db/sql/*) echo sql ;;
    db/*) echo db ;;
    engine/*) echo engine ;;
    cli/*) echo cli ;;
    app/* | setup/* | reports/* | about/*) echo ui ;;
    *) echo unknown ;;
    esac
}
rank_of() {
    case "$1" in
    core) echo 0 ;; jet) echo 1 ;; sql) echo 2 ;; db) echo 3 ;; engine) echo 4 ;;
    cli | ui) echo 5 ;; *) echo -1 ;;
    esac
}

declare -A is_public=()
while read -r header _; do
    [[ -z "$header" || "$header" == \#* ]] && continue
    [[ -f "$root/src/$header" ]] || { echo "check_layers: public header $header does not exist" >&2; exit 1; }
    is_public[$header]=1
done <"$public"

failures=0
cd "$root/src"
while IFS= read -r file; do
    own=$(layer_of "$file")
    own_rank=$(rank_of "$own")
    [[ "$own_rank" -lt 0 ]] && { echo "$file: not in any layer"; failures=$((failures + 1)); continue; }
    while IFS= read -r line; do
        number=${line%%:*}
        header=$(sed -E 's/^[0-9]+:#include "([^"]+)".*/\1/' <<<"$line")
        # A name without a folder is beside the including file.
        [[ "$header" != */* ]] && header="$(dirname "$file")/$header"
        [[ -f "$header" ]] || continue # a generated or outside header
        target=$(layer_of "$header")
        [[ "$target" == "$own" ]] && continue
        target_rank=$(rank_of "$target")
        [[ -n "$list" ]] && echo "$own -> $target: $header ($file)"
        if [[ "$target_rank" -ge "$own_rank" ]]; then
            echo "$file:$number: includes $header of layer $target, which is not below $own"
            failures=$((failures + 1))
        elif [[ -z "${is_public[$header]:-}" ]]; then
            echo "$file:$number: includes $header, which is not a public header of layer $target"
            failures=$((failures + 1))
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
        sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*/\1:#include /')
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.cpp.in' \) | sed 's#^\./##' | sort)

if [[ "$failures" -gt 0 ]]; then
    echo "check_layers: $failures include(s) across the layers' bounds" >&2
    exit 1
fi
echo "check_layers: every include keeps to the layers"
