#!/usr/bin/env bash
# `corvane-cli compare --details` and `corvane-cli details` on a copy of compare-basic.mdb,
# every pair, against mdb-reader's reading of both tables: each changed record's differences
# are exactly the compared fields whose two values differ under the comparison's equality
# (values in export's forms), the first of them is the field tChangeField names, and each added
# or deleted record is the row mdb-reader reads. A key in no list gives exit code 1.
# Usage: details_oracle.sh CLI SHARED_DIR SOURCE_DIR
set -euo pipefail

cli=${1:?usage: details_oracle.sh CLI SHARED_DIR SOURCE_DIR}
shared=${2:?shared folder missing}
source=${3:?source folder missing}
tools="$source/test-tools"

fail() {
    echo "details_oracle: $*" >&2
    exit 1
}

command -v node >/dev/null || fail "node is not installed (apt-get install nodejs npm)"
[[ -f "$tools/node_modules/mdb-reader/package.json" ]] ||
    fail "mdb-reader is missing: run 'npm ci' in $tools"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db="$work/compare-basic.mdb"
cp "$shared/fixtures/generated/compare-basic.mdb" "$db"
chmod u+w "$db"
expected="$shared/fixtures/generated/compare-basic.expected.json"
pairs=$(node -e 'const p = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).pairs;
for (const x of p) console.log(x.table1, x.table2, x.key1);' "$expected")

while read -r t1 t2 key; do
    "$cli" compare "$db" --table1 "$t1" --table2 "$t2" --key "$key" --details --json \
        >"$work/run.json" || fail "$t1/$t2: compare --details failed"
    node "$tools/mdb-dump.mjs" "$db" "$t1" >"$work/rows1.json"
    node "$tools/mdb-dump.mjs" "$db" "$t2" >"$work/rows2.json"
    node - "$cli" "$db" "$work" "$key" <<'JS' || fail "$t1/$t2: the details differ from mdb-reader's rows"
const fs = require('fs');
const { execFileSync } = require('child_process');
const [cli, db, work, keyField] = process.argv.slice(2);
const read = f => JSON.parse(fs.readFileSync(`${work}/${f}`, 'utf8'));
const run = read('run.json');
const rows1 = read('rows1.json');
const rows2 = read('rows2.json');
let problems = 0;
const problem = (...m) => { console.error(...m); problems++; };

// A field of a row by name, matched without regard to letter case.
const field = (row, name) => {
    const k = Object.keys(row).find(n => n.toLowerCase() === name.toLowerCase());
    return k === undefined ? undefined : row[k];
};
// The key as KeyValue lists it, and the join: texts pair without regard to letter case and
// trailing blanks, numbers by value.
const keyText = v => (typeof v === 'string' ? v : String(v));
const joinForm = v => (typeof v === 'string' ? 't' + v.toLowerCase().replace(/ +$/, '') : 'n' + v);
// Equality on export's forms, which keep the comparison's: Null only equals Null, texts
// character for character, numbers by value (+0 = -0), Currency as texts of four decimals.
const equal = (a, b) => a === b;

const byText1 = new Map(rows1.map(r => [keyText(field(r, keyField)), r]));
const byText2 = new Map(rows2.map(r => [keyText(field(r, keyField)), r]));
const byJoin2 = new Map(rows2.filter(r => field(r, keyField) !== null)
    .map(r => [joinForm(field(r, keyField)), r]));

for (const c of run.changedRecords) {
    const r1 = byText1.get(c.key);
    const r2 = r1 && byJoin2.get(joinForm(field(r1, keyField)));
    if (!r1 || !r2) { problem('no pair of rows for the changed key', c.key); continue; }
    const want = run.fields
        .filter(f => !equal(field(r1, f), field(r2, f)))
        .map(f => ({ field: f, table1: field(r1, f), table2: field(r2, f) }));
    if (JSON.stringify(c.differences) !== JSON.stringify(want)) {
        problem('key', c.key, 'got', JSON.stringify(c.differences), 'want', JSON.stringify(want));
    }
    if (!c.differences.length || c.differences[0].field !== c.field) {
        problem('key', c.key, 'the first difference is not', c.field);
    }
}
for (const [keys, rows, list] of [[run.addedKeys, byText1, 'added'], [run.deletedKeys, byText2, 'deleted']]) {
    for (const k of keys) {
        if (k === null) continue;
        const got = JSON.parse(execFileSync(cli, ['details', db, k, '--json'], { encoding: 'utf8' }));
        if (got.list !== list || !got.found) problem('key', k, 'listed as', got.list, got.found);
        const want = rows.get(k);
        if (JSON.stringify(got.record) !== JSON.stringify(want)) {
            problem('key', k, 'got', JSON.stringify(got.record), 'want', JSON.stringify(want));
        }
    }
}
console.log(`${run.table1}: ${run.changedRecords.length} changed, ${run.addedKeys.length} added, ${run.deletedKeys.length} deleted checked`);
process.exit(problems ? 1 : 0);
JS
done <<<"$pairs"

# The readable form: a block per changed record, the values as the user knows them.
"$cli" compare "$db" --table1 CustomersNew --table2 CustomersOld --key CustID --details \
    >"$work/plain.txt" || fail "compare --details failed"
grep -q '^Changed Fields$' "$work/plain.txt" || fail "no block of changed fields"
grep -A3 '^KeyValue 26 (3 fields differ)$' "$work/plain.txt" |
    grep -q '^    Table 2: 12/31/1999 11:59:59 PM$' || fail "the block of key 26 reads otherwise"
"$cli" details "$db" 26 | grep -q '^  Code$' || fail "details of key 26 reads otherwise"

# A key in no result list.
if "$cli" details "$db" "no such key" >"$work/out.txt" 2>"$work/err.txt"; then
    fail "a key in no list was not refused"
fi
grep -q "none of the result lists" "$work/err.txt" || fail "no message for a key in no list"
echo "details_oracle: all pairs agree with mdb-reader"
