#!/usr/bin/env bash
# fuzz/run.sh SECONDS [TARGET...]: builds the libFuzzer targets with clang into build-fuzz/ and
# fuzzes each for its share of SECONDS (all of them when no TARGET is named):
#   jet_reader_fuzzer     the reader on a small database damaged a page at a time, and on whole
#                         files (seeds: the fixtures, cut short and single pages)
#   sql_fuzzer            the SQL parser and executor on a small database (seeds: fuzz/seeds/sql)
#   writer_fuzzer         one to three row changes committed, the table's index checker and the
#                         space checker run on what the commit is about to write, then the
#                         commit made to fail
#   journal_fuzzer        a journal played back with both it and its file damaged
#   compare_check_fuzzer  the comparison's checks before writing, on a damaged small database
# The small databases are made once per run and kept open; an input damages or changes them
# and everything is put back before the next one. With CORVANE_FUZZ_CHECK_KEPT=1 in the
# environment, the reader and compare-check targets also check after each input that the
# catalog and definitions the open database keeps are what a fresh read of the file gives
# (several times slower; CI's short run sets it).
# Exits non-zero when a target finds a crash, a leak, a sanitizer report, a failed check or a
# hang; the input that caused it is left in build-fuzz/artifacts/TARGET/. Inputs that once made
# a target fail are kept in fuzz/regressions/ (the reader's at the top, the others' in a folder
# named after the target) and are always among the seeds. Prints runs, runs per second and
# crashes per target at the end.
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
all_targets=(jet_reader_fuzzer sql_fuzzer writer_fuzzer journal_fuzzer compare_check_fuzzer)
targets=("${all_targets[@]}")
(($# > 0)) && targets=("$@")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shared=${CORVANE_SHARED_DIR:-$root/../shared}
build="$root/build-fuzz"

command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed" >&2; exit 1; }
[[ -d "$shared/fixtures" ]] || { echo "fuzz: no fixtures at $shared/fixtures" >&2; exit 1; }

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
        -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

page_size() { # 2048 for Jet 3, 4096 for Jet 4 (the version byte at 0x14)
    local v
    v=$(od -An -tu1 -j20 -N1 "$1" | tr -d ' ')
    if [[ $v == 0 ]]; then echo 2048; else echo 4096; fi
}
add_file_seed() { # seeds file offset-in-pages count-in-pages page-size: whole-file reader input
    local name
    name=$(dd if="$2" bs="$5" skip="$3" count="$4" status=none | sha1sum | cut -c1-16)
    { printf '\200'; dd if="$2" bs="$5" skip="$3" count="$4" status=none; } >"$1/$name"
}
add_bytes_seed() { # seeds printf-format
    local name
    name=$(printf "$2" | sha1sum | cut -c1-16)
    printf "$2" >"$1/$name"
}

# Seeds of each target, made afresh for every run.
make_seeds() { # target seeds
    local target=$1 seeds=$2 f ps pages n p
    case $target in
    jet_reader_fuzzer)
        # Pages of a small database the target makes (written here at its start), then whole
        # files (behind a byte 0x80): the first pages of each fixture and single pages of the
        # smaller ones, and the inputs that once broke the reader.
        CORVANE_FUZZ_SEEDS=$seeds "$build/fuzz/$target" -runs=0 >/dev/null 2>&1 || true
        while IFS= read -r f; do
            ps=$(page_size "$f")
            pages=$(($(stat -c %s "$f") / ps))
            for n in 1 2 3 4 6 8 16; do
                ((n < pages)) && add_file_seed "$seeds" "$f" 0 "$n" "$ps"
            done
            if ((pages <= 64)); then
                for ((p = 1; p < pages; ++p)); do
                    add_file_seed "$seeds" "$f" "$p" 1 "$ps"
                done
            fi
        done < <(find "$shared/fixtures/access" "$shared/fixtures/generated" -name '*.mdb' | sort)
        while IFS= read -r f; do
            { printf '\200'; cat "$f"; } >"$seeds/regression-$(basename "$f")"
        done < <(find "$root/fuzz/regressions" -maxdepth 1 -type f)
        ;;
    sql_fuzzer)
        cp "$root"/fuzz/seeds/sql/* "$seeds"/
        ;;
    writer_fuzzer)
        # One to three changes each: inserts with short and long texts and memos, updates of
        # texts, memos and keys (one to a key the table has), deletes.
        add_bytes_seed "$seeds" '\000\007\005abcde\200\002\001\003abc\005\002\000'
        add_bytes_seed "$seeds" '\001\003\002xy\377\003\002\360\004\000\003'
        add_bytes_seed "$seeds" '\005\000\000\004\001\011\000\004\001\001'
        ;;
    journal_fuzzer)
        # The file before, after and half-way through the save, with no edit and with a few.
        add_bytes_seed "$seeds" '\000'
        add_bytes_seed "$seeds" '\001'
        add_bytes_seed "$seeds" '\002'
        add_bytes_seed "$seeds" '\001\000\000\006\177'
        add_bytes_seed "$seeds" '\002\001\100\000\001\006\000\020\000'
        add_bytes_seed "$seeds" '\000\003\000\001\000'
        ;;
    compare_check_fuzzer)
        add_bytes_seed "$seeds" '\000'
        add_bytes_seed "$seeds" '\240'
        add_bytes_seed "$seeds" '\000\002\020\000\377\003\055\000\377'
        ;;
    esac
    if [[ -d "$root/fuzz/regressions/$target" ]]; then
        find "$root/fuzz/regressions/$target" -type f -exec cp {} "$seeds"/ \;
    fi
}

# Each input is written to a file there; a crashed fuzzer leaves its last one behind.
tmp_base=/tmp
[[ -w /dev/shm ]] && tmp_base=/dev/shm
CORVANE_FUZZ_TMP=$(mktemp -d "$tmp_base/corvane-fuzz.XXXXXX")
export CORVANE_FUZZ_TMP
trap 'rm -rf "$CORVANE_FUZZ_TMP"' EXIT

# Allocation stacks are not kept (they cost more than the inputs themselves); a report still
# shows where the fault happened. Freed memory is held back 16 MB deep, many inputs' worth,
# instead of 256 MB, which made every input touch fresh pages. The reader and compare-check
# targets free about 30 KB an input: 4 MB still holds over a hundred inputs' frees, and memory
# used again that soon is still in the cache (10-20% more runs than with 16 MB). The writer
# target frees about 100 KB an input, most of it page buffers: with 16 MB held back, each new
# buffer came from memory long out of the cache, and a quarter of its time went to allocating.
# It holds back 2 MB, some twenty inputs' worth, which still catches a use after free within an
# input and well beyond it.
asan_options=abort_on_error=1:detect_leaks=1:malloc_context_size=0
asan_quarantine() { # target: the quarantine_size_mb for it
    case $1 in
    writer_fuzzer) echo 2 ;;
    jet_reader_fuzzer | compare_check_fuzzer) echo 4 ;;
    *) echo 16 ;;
    esac
}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
share=$((seconds / ${#targets[@]}))
((share < 5)) && share=5
failed=()
summary=()
for target in "${targets[@]}"; do
    corpus="$root/fuzz/corpus-run/$target" # grows over local runs; git ignores it
    seeds="$build/seeds/$target"
    artifacts="$build/artifacts/$target"
    rm -rf "$seeds"
    mkdir -p "$seeds" "$corpus" "$artifacts"
    make_seeds "$target" "$seeds"
    max_len=512
    [[ $target == jet_reader_fuzzer ]] && max_len=65537
    [[ $target == writer_fuzzer ]] && max_len=192 # three changes at most: the rest goes unread
    # Fifteen edits at most: more only pile up damage the first check already refuses, and
    # make nearly every input damage the header and the catalog.
    [[ $target == compare_check_fuzzer ]] && max_len=61
    echo "fuzz: $target for ${share}s, $(find "$seeds" -type f | wc -l) seed inputs," \
        "$(find "$corpus" -type f | wc -l) in the kept corpus"
    log="$build/$target.log"
    # -entropic=0: the entropic schedule's bookkeeping of rare features took up to half of
    # each run of the bigger targets. -reload=0: the kept corpus is this process's alone, so
    # reading it again every second only ran its own new inputs once more (4% of a writer
    # run).
    set +e
    ASAN_OPTIONS=${ASAN_OPTIONS:-$asan_options:quarantine_size_mb=$(asan_quarantine "$target")} \
        "$build/fuzz/$target" "$corpus" "$seeds" \
        -max_total_time="$share" -max_len="$max_len" -timeout=30 -rss_limit_mb=2560 -entropic=0 \
        -reload=0 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" 2>&1 | tee "$log" |
        grep -E --line-buffered \
            '^(INFO: seed corpus|#[0-9]+ +(INITED|DONE)|==[0-9]+==ERROR|SUMMARY|Test unit written)'
    rc=${PIPESTATUS[0]}
    set -e
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
    rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
    crashes=0
    if ((rc != 0)); then
        crashes=1
        failed+=("$target")
        echo "fuzz: $target FAILED (exit $rc); full log in $log, inputs in $artifacts/" >&2
        grep -E -A30 '==[0-9]+==ERROR|runtime error|deadly signal|timeout' "$log" | head -80 >&2 || true
    fi
    summary+=("$(printf '%-22s %10s runs %8s runs/s %3s crashes' "$target" "$runs" "$rate" "$crashes")")
done
echo "fuzz: summary over ${share}s per target"
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]} > 0)); then
    echo "fuzz: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: no crash in any target"
