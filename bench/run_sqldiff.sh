#!/usr/bin/env bash
# Times sqldiff (Debian package sqlite3-tools) on the benchmark's pair of tables, the full
# `corvane-cli compare` on the same data in one .mdb, and the record matcher alone, reporting
# wall time and peak memory of each.
#
#   bench/run_sqldiff.sh BUILD_DIR [ROWS] [SEED]
#
# BUILD_DIR is a configured and built tree (targets corvane-benchgen, corvane-bench-matcher,
# corvane-cli). Targets at a million records per table: corvane-cli compare within a third of
# sqldiff's wall time, and it and the matcher within 64 MB peak memory; compare --details
# adding at most half of the compare's own time, within 64 MB too.
set -euo pipefail

build=${1:?usage: run_sqldiff.sh BUILD_DIR [ROWS] [SEED]}
rows=${2:-1000000}
seed=${3:-20240611}
gen="$build/bench/corvane-benchgen"
matcher="$build/bench/corvane-bench-matcher"
cli="$build/src/cli/corvane-cli"
for tool in sqlite3 sqldiff /usr/bin/time "$gen" "$matcher" "$cli"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Generating $rows records per table (seed $seed) ..."
"$gen" --rows "$rows" --seed "$seed" --side new | sqlite3 "$work/new.db" >/dev/null
"$gen" --rows "$rows" --seed "$seed" --side old | sqlite3 "$work/old.db" >/dev/null
"$gen" --rows "$rows" --seed "$seed" --format mdb --out "$work/pair.mdb"

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Runs a command under /usr/bin/time -v; prints "wall_seconds peak_kb".
measure() {
    local log="$work/time.log"
    /usr/bin/time -v "$@" >"$work/out.txt" 2>"$log"
    local wall peak
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    echo "$wall $peak"
}

read -r wall peak < <(measure sqldiff --table customers "$work/old.db" "$work/new.db")
statements=$(grep -c . "$work/out.txt" || true)
printf 'sqldiff:           %8.2f s  %8s MB  (%s statements)\n' "$wall" \
    "$(mb "$peak")" "$statements"

sqldiff_wall=$wall
read -r wall peak < <(measure "$cli" compare "$work/pair.mdb" --table1 CustomersNew \
    --table2 CustomersOld --key ID)
printf 'corvane-cli compare: %6.2f s  %8s MB  (%s)\n' "$wall" "$(mb "$peak")" \
    "$(head -3 "$work/out.txt" | tr '\n' ',' | sed 's/,$//')"
cli_wall=$wall
cli_peak=$peak

# compare --details against compare alone, the best of three runs each, taken in turn.
best_plain=""
best_details=""
details_peak=0
for _ in 1 2 3; do
    read -r wall _ < <(measure "$cli" compare "$work/pair.mdb" --table1 CustomersNew \
        --table2 CustomersOld --key ID)
    best_plain=$(awk -v a="$wall" -v b="$best_plain" 'BEGIN { print (b == "" || a < b) ? a : b }')
    read -r wall peak < <(measure "$cli" compare "$work/pair.mdb" --table1 CustomersNew \
        --table2 CustomersOld --key ID --details)
    best_details=$(awk -v a="$wall" -v b="$best_details" 'BEGIN { print (b == "" || a < b) ? a : b }')
    [ "$peak" -gt "$details_peak" ] && details_peak=$peak
done
printf 'compare --details:  %7.2f s  %8s MB  (compare alone %.2f s, best of 3 each)\n' \
    "$best_details" "$(mb "$details_peak")" "$best_plain"

read -r wall peak < <(measure "$matcher" --rows "$rows" --seed "$seed")
printf 'matcher, Long key: %8.2f s  %8s MB  %s\n' "$wall" "$(mb "$peak")" \
    "$(cat "$work/out.txt")"
long_peak=$peak

read -r wall peak < <(measure "$matcher" --rows "$rows" --seed "$seed" --text-keys)
printf 'matcher, text key: %8.2f s  %8s MB  %s\n' "$wall" "$(mb "$peak")" \
    "$(cat "$work/out.txt")"

if [ "$rows" -ge 1000000 ]; then
    limit=$((64 * 1024))
    status=0
    if [ "$long_peak" -le "$limit" ] && [ "$peak" -le "$limit" ] && [ "$cli_peak" -le "$limit" ]; then
        echo "target met: peak memory within 64 MB"
    else
        echo "target missed: peak memory above 64 MB"
        status=1
    fi
    if awk -v d="$best_details" -v c="$best_plain" 'BEGIN { exit !(d - c <= c / 2) }' &&
        [ "$details_peak" -le "$limit" ]; then
        echo "target met: --details adds at most half of the compare's time, within 64 MB"
    else
        echo "target missed: --details adds more than half of the compare's time or 64 MB"
        status=1
    fi
    if awk -v c="$cli_wall" -v s="$sqldiff_wall" 'BEGIN { exit !(c * 3 <= s) }'; then
        echo "target met: corvane-cli compare within a third of sqldiff's wall time"
    else
        echo "target missed: corvane-cli compare slower than a third of sqldiff's wall time"
        status=1
    fi
    exit $status
fi
