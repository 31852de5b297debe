#!/usr/bin/env bash
# Times the statements that touch many rows, each through `corvane-cli sql` on a fresh copy of
# one generated database, reporting wall time and peak memory (median of RUNS runs):
#
#   INSERT INTO Copy SELECT * FROM CustomersOld           every row into an empty keyed table
#   UPDATE CustomersOld SET ... WHERE ID MOD 2 = 0        every other row, two fixed-size fields
#   UPDATE CustomersOld SET City = ... WHERE ID MOD 2 = 0 every other row, a text made longer
#   DELETE FROM CustomersOld WHERE ID MOD 2 = 0           every other row
#   DELETE FROM CustomersOld WHERE ID <= ROWS / 2         the first half, whole pages emptied
#
#   bench/run_statements.sh BUILD_DIR [ROWS] [RUNS] [CPUS]
#
# BUILD_DIR is a configured and built tree (targets corvane-benchgen, corvane-cli); a Release
# build gives the figures worth reporting. CPUS, when given, is a list for `taskset -c` (the
# statements run on one thread). Targets: the INSERT ... SELECT of a million rows within 4 s,
# the UPDATE and DELETE of half a million within 2 s, each within 128 MB peak memory.
set -euo pipefail

build=${1:?usage: run_statements.sh BUILD_DIR [ROWS] [RUNS] [CPUS]}
rows=${2:-1000000}
runs=${3:-3}
cpus=${4:-}
gen="$build/bench/corvane-benchgen"
cli="$build/src/cli/corvane-cli"
for tool in /usr/bin/time "$gen" "$cli"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
pin=()
if [ -n "$cpus" ]; then
    pin=(taskset -c "$cpus")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-statements.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Generating $rows records per table ..."
"$gen" --rows "$rows" --format mdb --out "$work/base.mdb"
"$cli" sql "$work/base.mdb" "CREATE TABLE Copy (ID LONG PRIMARY KEY, Name TEXT(50), \
City TEXT(40), Balance CURRENCY, Score DOUBLE, Joined DATETIME, Active YESNO, Notes MEMO, \
Code TEXT(10), Qty SHORT)" >/dev/null
ls -l "$work/base.mdb" | awk '{ printf "database: %.1f MB\n", $5 / 1048576 }'

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Runs one statement on a fresh copy of the database; prints "wall_seconds peak_kb rows".
measure() {
    cp "$work/base.mdb" "$work/run.mdb"
    sync "$work/run.mdb"
    local log="$work/time.log"
    if ! /usr/bin/time -v "${pin[@]}" "$cli" sql "$work/run.mdb" "$1" >"$work/out.txt" \
        2>"$log"; then
        cat "$log" >&2
        exit 1
    fi
    local wall peak
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    echo "$wall $peak $(cat "$work/out.txt")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

failed=0
# One statement, RUNS times; prints the median wall time and peak memory, checks the targets.
bench() {
    local label=$1 statement=$2 max_wall=$3 walls="" peaks="" wall peak changed
    for _ in $(seq "$runs"); do
        read -r wall peak changed < <(measure "$statement")
        walls+="$wall"$'\n'
        peaks+="$peak"$'\n'
    done
    wall=$(printf '%s' "$walls" | median)
    peak=$(printf '%s' "$peaks" | median)
    local verdict=""
    if [ -n "$max_wall" ]; then
        verdict=$(awk -v w="$wall" -v p="$peak" -v mw="$max_wall" \
            'BEGIN { print (w <= mw && p <= 128 * 1024) ? "ok" : "MISSED" }')
        [ "$verdict" = ok ] || failed=1
        verdict=" [$verdict: <= $max_wall s, <= 128 MB]"
    fi
    printf '%-28s %7.2f s %8s MB  %8s rows  (runs: %s)%s\n' "$label" "$wall" "$(mb "$peak")" \
        "$changed" "$(printf '%s' "$walls" | tr '\n' ' ' | sed 's/ $//')" "$verdict"
}

half=$((rows / 2))
at_scale() { [ "$rows" -eq 1000000 ] && echo "$1" || echo ""; }
bench "INSERT ... SELECT" "INSERT INTO Copy SELECT * FROM CustomersOld" "$(at_scale 4)"
bench "UPDATE, fixed-size fields" \
    "UPDATE CustomersOld SET Score = Score + 1, Active = NOT Active WHERE ID MOD 2 = 0" \
    "$(at_scale 2)"
bench "UPDATE, a longer text" \
    "UPDATE CustomersOld SET City = City & ' (updated)' WHERE ID MOD 2 = 0" ""
bench "DELETE, every other row" "DELETE FROM CustomersOld WHERE ID MOD 2 = 0" "$(at_scale 2)"
bench "DELETE, the first half" "DELETE FROM CustomersOld WHERE ID <= $half" "$(at_scale 2)"
exit $failed
