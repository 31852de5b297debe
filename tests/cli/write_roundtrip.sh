#!/usr/bin/env bash
# Every kind of write corvane-cli offers, each followed by reading the file back three ways:
# our reader (corvane-cli export), mdb-reader (test-tools/oracle-compare.mjs: every table,
# system tables included, value by value, and mdbtools' mdb-count) and mdbtools' mdb-export
# (the values of the changed tables, column by column where mdbtools prints them exactly),
# with identical values; mdb-schema must read every definition. Writes cover a new database,
# CREATE TABLE (every type the engine creates, keys and unique constraints), INSERT with
# VALUES and with SELECT, UPDATE (rows that grow, keys that change, Nulls), DELETE, ALTER
# TABLE ADD COLUMN and ADD CONSTRAINT, CREATE [UNIQUE] INDEX and DROP TABLE, on a new file,
# on a copy of an Access 97 file and on a copy of the user data in
# fixtures/generated/compare-basic.mdb. A refused write must
# leave the file byte for byte as it was. (Comparison runs, which also write, are read back by
# oracle_written.sh.)
# Usage: write_roundtrip.sh CLI SHARED_DIR SOURCE_DIR
set -euo pipefail

cli=${1:?usage: write_roundtrip.sh CLI SHARED_DIR SOURCE_DIR}
shared=${2:?shared folder missing}
source=${3:?source folder missing}
tools="$source/test-tools"

fail() {
    echo "write_roundtrip: $*" >&2
    exit 1
}
note() { echo "write_roundtrip: $*"; }
[[ -x "$cli" ]] || fail "corvane-cli not found at $cli"

# The independent readers: needed in CI, skipped with a note elsewhere.
readers=true
missing=()
command -v node >/dev/null || missing+=("node (apt-get install nodejs)")
[[ -f "$tools/node_modules/mdb-reader/package.json" ]] ||
    missing+=("mdb-reader (npm ci in $tools)")
for t in mdb-count mdb-export mdb-schema mdb-tables; do
    command -v "$t" >/dev/null || missing+=("$t (apt-get install mdbtools)")
done
if ((${#missing[@]} > 0)); then
    [[ "${CI:-}" == true ]] && fail "missing in CI: ${missing[*]}"
    note "skipping the independent readers, not installed: ${missing[*]}"
    readers=false
fi
command -v node >/dev/null || fail "node is needed to read corvane-cli's JSON"

# The writes this script drives; a command line without one of them skips its part.
help=$("$cli" --help 2>&1 || true)
has_command() { grep -q "corvane-cli $1 " <<<"$help"; }
has_command new || fail "corvane-cli offers no 'new'"
if ! has_command sql; then
    note "corvane-cli offers no 'sql' yet: only 'new' is checked"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cli_ok() {
    "$cli" "$@" >"$work/last.out" 2>&1 || {
        cat "$work/last.out" >&2
        fail "corvane-cli $* failed"
    }
}

# sql FILE STATEMENT ROWS: the statement succeeds and reports ROWS rows changed.
sql() {
    local out
    out=$("$cli" sql "$1" "$2" 2>&1) || fail "refused: $2: $out"
    [[ "$out" == "$3" ]] || fail "$2: reported '$out' rows changed, expected $3"
}

# refused FILE STATEMENT: the statement fails as an engine error (exit 1) and the file is
# left byte for byte as it was, with no journal beside it.
refused() {
    local code=0
    cp "$1" "$work/before.mdb"
    "$cli" sql "$1" "$2" >"$work/last.out" 2>&1 || code=$?
    [[ $code == 1 ]] || fail "not refused as an engine error (exit $code): $2"
    cmp -s "$1" "$work/before.mdb" || fail "a refused statement changed the file: $2"
    [[ ! -e "$1.cvjournal" ]] || fail "a journal was left after: $2"
}

# optional FILE STATEMENT ROWS: a write the engine may not offer yet. Refused as not supported
# (error 3251) it must leave no trace and is noted; done, it must report ROWS rows.
optional() {
    local code=0 out
    cp "$1" "$work/before.mdb"
    out=$("$cli" sql "$1" "$2" 2>&1) || code=$?
    if [[ $code == 0 ]]; then
        [[ "$out" == "$3" ]] || fail "$2: reported '$out' rows changed, expected $3"
    elif [[ $code == 1 && "$out" == *"(error 3251)"* ]]; then
        note "not offered yet, skipped: $2"
        cmp -s "$1" "$work/before.mdb" || fail "a refused statement changed the file: $2"
    else
        fail "refused: $2: $out"
    fi
}

# Our rows of TABLE as JSON lines of the given fields, sorted: for checks of what was written.
ours() { # file table field...
    local file=$1 table=$2
    shift 2
    "$cli" export "$file" "$table" --format json >"$work/ours.json" ||
        fail "export $table failed"
    node -e '
        const rows = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
        const fields = process.argv.slice(2);
        const out = rows.map((r) => JSON.stringify(fields.map((f) => r[f])));
        out.sort();
        for (const l of out) console.log(l);' "$work/ours.json" "$@"
}

row_count() { ours "$1" "$2" | wc -l; }

expect_rows() { # file table count
    local n
    n=$(row_count "$1" "$2")
    [[ $n == "$3" ]] || fail "$(basename "$1") $2 holds $n rows, expected $3"
}

# mdbtools' values of TABLE against ours, as multisets of rows. Compared are the fields that
# mdb-export prints exactly: whole numbers, Currency, Yes/No, Date/Time, Text and Memo
# (Single and Double it rounds; mdb-reader compares those). mdbtools shows '' as Null.
mdbtools_values() { # file table
    local file=$1 table=$2
    "$cli" schema "$file" "$table" >"$work/schema.json" || fail "schema $table failed"
    "$cli" export "$file" "$table" --format json >"$work/ours.json" || fail "export $table failed"
    mdb-export -H -Q -e -d $'\t' -0 NULL -B -T '%Y-%m-%dT%H:%M:%S' "$file" "$table" \
        >"$work/mdbtools.tsv" || fail "mdb-export cannot read $table"
    node -e '
        const fs = require("fs");
        const [schemaFile, oursFile, theirsFile, table] = process.argv.slice(1);
        const fields = JSON.parse(fs.readFileSync(schemaFile, "utf8")).fields;
        const exact = new Set([1, 2, 3, 4, 5, 8, 10, 12]);
        const picked = fields.map((f, i) => [f, i]).filter(([f]) => exact.has(f.type));
        const esc = (s) => s.replace(/\\/g, "\\\\").replace(/\n/g, "\\n").replace(/\r/g, "\\r")
                            .replace(/\t/g, "\\t");
        const text = (v) => v === null || v === "" ? "NULL" : v === true ? "TRUE"
                          : v === false ? "FALSE" : typeof v === "string" ? esc(v) : String(v);
        const ours = JSON.parse(fs.readFileSync(oursFile, "utf8"))
            .map((r) => picked.map(([f]) => text(r[f.name])).join("\t")).sort();
        const raw = fs.readFileSync(theirsFile, "utf8");
        const theirs = (raw === "" ? [] : raw.replace(/\n$/, "").split("\n"))
            .map((l) => { const c = l.split("\t"); return picked.map(([, i]) => c[i]).join("\t"); })
            .sort();
        let bad = ours.length !== theirs.length;
        for (let i = 0; !bad && i < ours.length; ++i) bad = ours[i] !== theirs[i];
        if (bad) {
            const only = (a, b) => { const s = new Set(b); return a.filter((x) => !s.has(x)); };
            console.error(`mdbtools reads ${table} differently: ${ours.length} rows, mdbtools ` +
                `${theirs.length}; fields ${picked.map(([f]) => f.name).join(",")}`);
            for (const l of only(ours, theirs).slice(0, 3)) console.error("  ours only:     " + l.slice(0, 200));
            for (const l of only(theirs, ours).slice(0, 3)) console.error("  mdbtools only: " + l.slice(0, 200));
            process.exit(1);
        }' "$work/schema.json" "$work/ours.json" "$work/mdbtools.tsv" "$table" ||
        fail "$(basename "$file"): mdbtools and corvane-cli differ on $table"
}

# readback FILE [TABLE...]: the whole file through mdb-reader and mdb-count, the definitions
# through mdb-schema, and the values of each TABLE through mdb-export.
readback() {
    local file=$1
    shift
    $readers || return 0
    node "$tools/oracle-compare.mjs" "$cli" "$file" >"$work/oracle.out" 2>&1 || {
        cat "$work/oracle.out" >&2
        fail "$(basename "$file"): mdb-reader or mdb-count read it differently"
    }
    mdb-schema "$file" >"$work/schema.sql" 2>"$work/schema.err" ||
        fail "$(basename "$file"): mdb-schema failed: $(cat "$work/schema.err")"
    for t in "$@"; do
        mdbtools_values "$file" "$t"
    done
}

# The indexes of TABLE, one line each ("PRIMARY KEY (a, b)", "UNIQUE INDEX name (a)",
# "INDEX name (a)"), sorted: as mdbtools reads them from the definition, and as we do.
mdbtools_indexes() { # file table
    mdb-schema -T "$2" "$1" mysql 2>/dev/null | grep '^ALTER TABLE' |
        sed -E 's/^ALTER TABLE `[^`]*` ADD //; s/;$//; s/`//g; s/ DESC([,)])/\1/g' | sort
}
# Our schema does not tell an index's direction: mdbtools must read this one as descending.
mdbtools_has_index() { # file table line
    ! $readers || mdb-schema -T "$2" "$1" mysql 2>/dev/null | sed 's/`//g' | grep -qF "ADD $3;"
}
our_indexes() { # file table
    "$cli" schema "$1" "$2" | node -e '
        const s = JSON.parse(require("fs").readFileSync(0, "utf8"));
        const cols = (i) => "(" + i.fields.join(", ") + ")";
        const lines = s.indexes.map((i) => i.primary ? "PRIMARY KEY " + cols(i)
            : (i.unique ? "UNIQUE " : "") + "INDEX " + i.name + " " + cols(i));
        for (const l of lines.sort()) console.log(l);'
}
expect_indexes() { # file table, then lines our list must hold
    local file=$1 table=$2 ours
    shift 2
    ours=$(our_indexes "$file" "$table")
    for want in "$@"; do
        grep -qxF "$want" <<<"$ours" || fail "$table lacks the index $want; has: $ours"
    done
    if $readers; then
        [[ "$(mdbtools_indexes "$file" "$table")" == "$ours" ]] ||
            fail "mdbtools reads other indexes of $table: $(mdbtools_indexes "$file" "$table")"
    fi
}

# ---- A new database -------------------------------------------------------------------------

db="$work/new.mdb"
cli_ok new "$db"
[[ -z $("$cli" tables "$db") ]] || fail "a new database holds user tables"
readback "$db"
note "new: ok"

if ! has_command sql; then
    note "done (only 'new' offered)"
    exit 0
fi

# ---- Tables, rows and indexes: in a new database, and in an Access 97 file -----------------

# statements_on FILE WIDE: every kind of statement on FILE; WIDE is a text beyond ASCII that
# the file can hold (an Access 97 file holds its code page only).
statements_on() {
local db=$1 wide=$2

sql "$db" "CREATE TABLE Orders (ID LONG CONSTRAINT pk PRIMARY KEY, Cust TEXT(40) NOT NULL,
    Note MEMO, Qty SHORT, Small BYTE, Amount CURRENCY, Price DOUBLE, Ratio SINGLE,
    Placed DATETIME, Paid BIT, Raw BINARY(8), Pic LONGBINARY)" 0
sql "$db" "CREATE TABLE [Lines of 'Orders'] (OrderID LONG NOT NULL, LineNo SHORT NOT NULL,
    Item TEXT(20), CONSTRAINT lineKey PRIMARY KEY (OrderID, LineNo),
    CONSTRAINT itemOnce UNIQUE (OrderID, Item))" 0
readback "$db" Orders "Lines of 'Orders'"

long=$(printf 'chain%.0s' $(seq 1 2000))  # 10,000 characters: a long value over several pages
sql "$db" "INSERT INTO Orders VALUES (1, 'Müller & Søn', 'first', 3, 200, 12.3456, 1.5, 0.25,
    #2024-02-29 13:45:10#, True, Null, Null)" 1
sql "$db" "INSERT INTO Orders (ID, Cust, Note, Amount, Placed) VALUES (2, '$wide',
    '$long', -0.5, #1950-01-01 00:00:01#)" 1
sql "$db" "INSERT INTO Orders (ID, Cust, Note, Qty, Price) VALUES (3, 'a\"b|c',
    'line1
line2	tab\\back', -32768, -2.5E-7)" 1
sql "$db" "INSERT INTO Orders (ID, Cust, Amount, Ratio) VALUES (4, 'Zoë', -99999.9999,
    3.4E+38)" 1
# Doubling by INSERT ... SELECT: 4 rows become 1,024 over many data pages and index leaves.
n=4
for round in 1 2 3 4 5 6 7 8; do
    sql "$db" "INSERT INTO Orders (ID, Cust, Note, Qty, Small, Amount, Placed, Paid)
        SELECT ID + $n, Cust & ' $round', Note, Qty, Small, Amount, Placed + $round, NOT Paid
        FROM Orders" $n
    n=$((n * 2))
done
expect_rows "$db" Orders 1024
for i in $(seq 1 40); do
    sql "$db" "INSERT INTO [Lines of 'Orders'] VALUES ($((i % 10 + 1)), $i, 'item $((i % 7))')" 1
done
readback "$db" Orders "Lines of 'Orders'"
note "create table, insert values and insert select: ok"

# Rows that grow past their page (a short Memo made long), keys that move, values made Null.
sql "$db" "UPDATE Orders SET Note = '$long' & ID WHERE ID MOD 9 = 0" 113
sql "$db" "UPDATE Orders SET ID = ID + 100000 WHERE ID MOD 5 = 0" 204
sql "$db" "UPDATE Orders SET Cust = Cust & ' (gone)', Amount = Null, Placed = Null
    WHERE ID > 1000 AND ID < 1010" 8
sql "$db" "DELETE * FROM Orders WHERE ID MOD 4 = 1" 256
sql "$db" "DELETE * FROM [Lines of 'Orders'] WHERE LineNo > 30" 10
expect_rows "$db" Orders 768
[[ $(ours "$db" Orders ID Note | grep -c "chain") -gt 80 ]] || fail "the long Memos went missing"
readback "$db" Orders "Lines of 'Orders'"
note "update and delete: ok"

# A field added to a table with rows and indexes; existing rows read a new Yes/No field as No.
sql "$db" "ALTER TABLE Orders ADD COLUMN Altered BIT" 0
sql "$db" "ALTER TABLE Orders ADD COLUMN Remark TEXT(10)" 0
[[ $(ours "$db" Orders Altered Remark | sort -u) == '[false,null]' ]] ||
    fail "existing rows do not read the new fields as No and Null"
sql "$db" "UPDATE Orders SET Altered = True, Remark = 'r' & Qty WHERE ID MOD 3 = 0" 256
sql "$db" "ALTER TABLE [Lines of 'Orders'] ADD CONSTRAINT lineItem UNIQUE (Item, LineNo)" 0
sql "$db" "CREATE INDEX byCust ON Orders (Cust)" 0
sql "$db" "CREATE UNIQUE INDEX byPlaced ON Orders (Placed, ID)" 0
sql "$db" "CREATE INDEX byRemark ON Orders (Remark)" 0
optional "$db" "CREATE INDEX byPaid ON Orders (Paid, Remark) WITH IGNORE NULL" 0
optional "$db" "CREATE INDEX byQtyDesc ON Orders (Qty DESC)" 0
if our_indexes "$db" Orders | grep -q byQtyDesc; then
    mdbtools_has_index "$db" Orders "INDEX byQtyDesc (Qty DESC)" ||
        fail "mdbtools does not read byQtyDesc as descending"
fi
readback "$db" Orders "Lines of 'Orders'"
expect_indexes "$db" Orders "PRIMARY KEY (ID)" "INDEX byCust (Cust)" \
    "UNIQUE INDEX byPlaced (Placed, ID)" "INDEX byRemark (Remark)"
expect_indexes "$db" "Lines of 'Orders'" "PRIMARY KEY (OrderID, LineNo)" \
    "UNIQUE INDEX itemOnce (OrderID, Item)" "UNIQUE INDEX lineItem (Item, LineNo)"
note "alter table and create index: ok"

# Refused writes leave no trace: a duplicate key, a Null in a required field, an existing
# table, a broken name, a missing table. (A zero-length text is taken: a field made by CREATE
# TABLE has no AllowZeroLength property, and the engine checks it only where it is set.)
refused "$db" "INSERT INTO Orders (ID, Cust) VALUES (2, 'again')"
refused "$db" "INSERT INTO Orders (ID, Cust) VALUES (5000, Null)"
sql "$db" "INSERT INTO Orders (ID, Cust) VALUES (5000, '')" 1
sql "$db" "DELETE FROM Orders WHERE ID = 5000 AND Cust = ''" 1
refused "$db" "UPDATE Orders SET ID = 2 WHERE ID = 3"
refused "$db" "CREATE TABLE orders (X LONG)"
refused "$db" "CREATE TABLE [Bad.Name] (X LONG)"
refused "$db" "ALTER TABLE Orders ADD COLUMN cust TEXT(5)"
refused "$db" "CREATE UNIQUE INDEX byQty ON Orders (Qty)"
refused "$db" "DROP TABLE NoSuchTable"
note "refused writes: ok"

# A table created, filled and dropped: the catalog and the other readers forget it.
sql "$db" "CREATE TABLE Scratch (K TEXT(10) CONSTRAINT sk PRIMARY KEY, V MEMO)" 0
sql "$db" "INSERT INTO Scratch (K, V) SELECT 'k' & ID, Note FROM Orders WHERE ID < 200" 120
sql "$db" "DROP TABLE Scratch" 0
"$cli" tables "$db" --all | grep -qx Scratch && fail "the dropped table is still listed"
if $readers; then
    mdb-tables -1 "$db" | grep -qx Scratch && fail "mdbtools still lists the dropped table"
fi
readback "$db" Orders "Lines of 'Orders'"
note "drop table: ok"
}

statements_on "$db" "Ελληνικά 中文"

# The same in a copy of an Access-made Access 97 file (code page 1252), beside its own tables;
# a text its code page cannot hold is refused with nothing written.
db97="$work/access97.mdb"
cp "$shared/fixtures/access/jet3/testV1997.mdb" "$db97"
chmod u+w "$db97"
statements_on "$db97" "Ærø Çà €"
refused "$db97" "INSERT INTO Orders (ID, Cust) VALUES (9001, 'Ελληνικά')"
refused "$db97" "CREATE TABLE [Ω] (X LONG)"
readback "$db97" Table1 Table2 Table3 Table4
note "access 97: ok"

# ---- The user's own data --------------------------------------------------------------------

user="$work/user.mdb"
cp "$shared/fixtures/generated/compare-basic.mdb" "$user"
chmod u+w "$user"
cp "$user" "$work/pristine.mdb"
# How many rows each statement must touch, counted in the untouched copy.
count_where() { # table "field..." condition on the fields' values r[0], r[1], ...
    # shellcheck disable=SC2086 # the field names are single words
    ours "$work/pristine.mdb" "$1" $2 | node -e '
        const f = new Function("r", "return " + process.argv[1]);
        const lines = require("fs").readFileSync(0, "utf8").split("\n").filter((l) => l);
        console.log(lines.filter((l) => f(JSON.parse(l))).length);' "$3"
}
sevenths=$(count_where CustomersOld CustID "r[0] % 7 === 0")
# Rows holding '' where the field refuses it cannot be copied: Null and '' are left out, as
# "> ''" leaves them out.
copied=$(count_where CustomersNew "CustID City Name Notes" \
    "r[0] % 10 === 0 && r.slice(1).every((v) => typeof v === 'string' && v !== '')")
fives=$(count_where PartsOld PartNo "r[0] !== null && r[0].includes('5')")
old_rows=$(row_count "$work/pristine.mdb" CustomersOld)
[[ $sevenths -gt 0 && $copied -gt 0 && $fives -gt 0 ]] || fail "the fixture is not as expected"

sql "$user" "ALTER TABLE CustomersOld ADD COLUMN Altered BIT" 0
sql "$user" "UPDATE CustomersOld SET Altered = True WHERE CustID MOD 7 = 0" "$sevenths"
sql "$user" "INSERT INTO CustomersOld (CustID, Name, City, Balance, Joined, Active, Notes)
    SELECT CustID + 10000, Name, City, Balance, Joined, Active, Notes FROM CustomersNew
    WHERE CustID MOD 10 = 0 AND City > '' AND Name > '' AND Notes > ''" "$copied"
sql "$user" "DELETE * FROM PartsOld WHERE PartNo LIKE '*5*'" "$fives"
sql "$user" "CREATE INDEX byCity ON CustomersNew (City, Name)" 0
expect_rows "$user" CustomersOld $((old_rows + copied))
[[ $(ours "$user" CustomersOld Altered | grep -c true) == "$sevenths" ]] ||
    fail "CustomersOld does not hold $sevenths rows marked Altered"
expect_indexes "$user" CustomersNew "PRIMARY KEY (CustID)" "INDEX byCity (City, Name)"
expect_indexes "$user" CustomersOld "PRIMARY KEY (CustID)"
# The tables no statement touched read exactly as before.
for t in CustomersNew PartsNew TypesA TypesB tAddress msysNotes; do
    [[ "$("$cli" export "$user" "$t")" == "$("$cli" export "$work/pristine.mdb" "$t")" ]] ||
        fail "$t changed"
done
readback "$user" CustomersOld CustomersNew PartsOld
note "writes to the user's data: ok ($sevenths marked, $copied copied, $fives deleted)"

echo "write_roundtrip: ok"
