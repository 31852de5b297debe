#!/usr/bin/env bash
# Times `corvane-cli compare` beside `sqldiff --summary` on pairs of tables of several shapes,
# the runs of each taken in turn, and reports the median wall time and peak memory of each
# (/usr/bin/time -v), after checking that both find the same counts.
#
#   bench/run_shapes.sh BUILD_DIR [options]
#     --rows N       records per table (default 1000000; the shape "4x" takes four times N)
#     --seed S       generator seed (default 20240611)
#     --runs R       runs of each program per shape, at least 3 (default 3)
#     --shapes LIST  shapes, separated by commas (default: all of them, in this order):
#                    c1   1% changed, 0.5% deleted, 0.5% added, Long key
#                    c10  10% changed     c30  30% changed
#                    d50  50% deleted and as many added
#                    t1   text key TEXT(20), "K" and the number, 1% changed
#                    t30  text key, 30% changed
#                    4x   four times N records, 1% changed
#     --cli PATH     a corvane-cli to time; repeat it to time several builds in the same runs
#                    (default: BUILD_DIR/src/cli/corvane-cli)
#     --data DIR     where the generated pairs are kept between runs
#                    (default: BUILD_DIR/bench-shapes)
#
# Run it under taskset to choose the CPUs (taskset -c 8-13 bench/run_shapes.sh ...); every
# program it starts inherits them. Each compare works on a fresh copy of the generated .mdb, as
# a first comparison of the pair would.
set -euo pipefail

build=${1:?usage: run_shapes.sh BUILD_DIR [--rows N] [--seed S] [--runs R] [--shapes LIST] [--cli PATH]... [--data DIR]}
shift
rows=1000000
seed=20240611
runs=3
shapes=c1,c10,c30,d50,t1,t30,4x
clis=()
data=""
while [ $# -gt 0 ]; do
    case "$1" in
    --rows) rows=$2 ;;
    --seed) seed=$2 ;;
    --runs) runs=$2 ;;
    --shapes) shapes=$2 ;;
    --cli) clis+=("$2") ;;
    --data) data=$2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift 2
done
[ "$runs" -ge 3 ] || { echo "--runs: at least 3" >&2; exit 2; }
[ ${#clis[@]} -gt 0 ] || clis=("$build/src/cli/corvane-cli")
data=${data:-$build/bench-shapes}
gen="$build/bench/corvane-benchgen"
for tool in sqlite3 sqldiff /usr/bin/time "$gen" "${clis[@]}"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
mkdir -p "$data"
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-shapes.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The generator's options for a shape, and its record count.
shape_args() {
    case "$1" in
    c1) echo "--rows $rows --changed 10" ;;
    c10) echo "--rows $rows --changed 100" ;;
    c30) echo "--rows $rows --changed 300" ;;
    d50) echo "--rows $rows --changed 10 --deleted 500 --added 500" ;;
    t1) echo "--rows $rows --changed 10 --key text" ;;
    t30) echo "--rows $rows --changed 300 --key text" ;;
    4x) echo "--rows $((rows * 4)) --changed 10" ;;
    *) echo "unknown shape: $1" >&2; return 2 ;;
    esac
}

# Runs a command under /usr/bin/time -v, its output to $work/out.txt; prints "seconds peak_kb".
measure() {
    local log="$work/time.log"
    /usr/bin/time -v "$@" >"$work/out.txt" 2>"$log" || { cat "$log" >&2; return 1; }
    local wall peak
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    echo "$wall $peak"
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "CPUs allowed: $(taskset -pc $$ | sed 's/.*: //'); runs per program: $runs"
printf '%-5s %-30s %10s %10s   %s\n' shape program "median s" "median MB" counts
status=0
IFS=, read -r -a list <<<"$shapes"
for shape in "${list[@]}"; do
    args=$(shape_args "$shape")
    dir="$data/$shape-$rows-$seed"
    if [ ! -f "$dir/pair.mdb" ]; then
        mkdir -p "$dir"
        # shellcheck disable=SC2086
        "$gen" $args --seed "$seed" --side new | sqlite3 "$dir/new.db" >/dev/null
        # shellcheck disable=SC2086
        "$gen" $args --seed "$seed" --side old | sqlite3 "$dir/old.db" >/dev/null
        # shellcheck disable=SC2086
        "$gen" $args --seed "$seed" --format mdb --out "$dir/pair.mdb.part"
        mv "$dir/pair.mdb.part" "$dir/pair.mdb"
    fi
    pk=()
    case "$shape" in t*) pk=(--primarykey) ;; esac

    declare -A walls=() peaks=() counts=()
    for ((r = 0; r < runs; r++)); do
        read -r wall peak < <(measure sqldiff --summary "${pk[@]}" --table customers \
            "$dir/old.db" "$dir/new.db")
        walls[sqldiff]+="$wall "
        peaks[sqldiff]+="$peak "
        # "customers: 10150 changes, 5000 inserts, 4960 deletes, 990000 unchanged"
        counts[sqldiff]=$(awk '{ gsub(",", ""); print $2, $4, $6 }' "$work/out.txt")
        for i in "${!clis[@]}"; do
            cp "$dir/pair.mdb" "$work/run.mdb"
            sync -f "$work/run.mdb" 2>/dev/null || true
            read -r wall peak < <(measure "${clis[$i]}" compare "$work/run.mdb" \
                --table1 CustomersNew --table2 CustomersOld --key ID)
            walls[$i]+="$wall "
            peaks[$i]+="$peak "
            # "10150 Changed Records", then deleted and added ("No deleted records": 0).
            counts[$i]=$(head -3 "$work/out.txt" |
                awk '{ v[NR] = ($1 ~ /^[0-9]+$/) ? $1 : 0 } END { print v[1], v[3], v[2] }')
            rm -f "$work/run.mdb"
        done
    done
    s_wall=$(echo "${walls[sqldiff]}" | median)
    printf '%-5s %-30s %10.2f %10.1f   %s\n' "$shape" "sqldiff --summary ${pk[*]}" "$s_wall" \
        "$(echo "${peaks[sqldiff]}" | median | awk '{ print $1 / 1024 }')" "${counts[sqldiff]}"
    for i in "${!clis[@]}"; do
        c_wall=$(echo "${walls[$i]}" | median)
        c_peak=$(echo "${peaks[$i]}" | median)
        note=""
        [ "${counts[$i]}" = "${counts[sqldiff]}" ] || { note=" COUNTS DIFFER"; status=1; }
        printf '%-5s %-30s %10.2f %10.1f   %s%s\n' "$shape" "compare #$((i + 1))" "$c_wall" \
            "$(awk -v k="$c_peak" 'BEGIN { print k / 1024 }')" "${counts[$i]}" "$note"
    done
    unset walls peaks counts
done
echo "(compare #n: ${clis[*]}; counts: changed, added, deleted)"
exit $status
