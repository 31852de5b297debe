#!/usr/bin/env bash
# bench/space_reuse.sh CLI [ROWS]: how much a file grows under statements that each write a
# little, through `corvane-cli sql` (one statement, one transaction per call):
#   1. 500 single-row inserts of a 350-character Memo, against the same 500 rows in one
#      INSERT ... SELECT (bytes per row);
#   2. a table of ROWS rows (default 8,192: a 40-character text and a 350-character Memo
#      each), every other row deleted, then as many rows inserted again as were deleted.
set -euo pipefail
cli=${1:?usage: space_reuse.sh CLI [ROWS]}
rows=${2:-8192}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size() { stat -c %s "$1"; }
sql() { "$cli" sql "$1" "$2" >/dev/null; }
memo=$(printf 'm%.0s' $(seq 1 350))

# 1. one row per statement against one statement.
one="$work/one.mdb"
"$cli" new "$one" >/dev/null
sql "$one" "CREATE TABLE M (id COUNTER PRIMARY KEY, m MEMO)"
sql "$one" "CREATE TABLE Src (m MEMO)"
before=$(size "$one")
for _ in $(seq 1 500); do
    sql "$one" "INSERT INTO M (m) VALUES ('$memo')"
done
singly=$(( $(size "$one") - before ))
many="$work/many.mdb"
"$cli" new "$many" >/dev/null
sql "$many" "CREATE TABLE M (id COUNTER PRIMARY KEY, m MEMO)"
sql "$many" "CREATE TABLE Src (m MEMO)"
sql "$many" "INSERT INTO Src (m) VALUES ('$memo')"
n=1
while (( n < 500 )); do
    take=$(( 500 - n < n ? 500 - n : n ))
    sql "$many" "INSERT INTO Src (m) SELECT TOP $take m FROM Src"
    n=$(( n + take ))
done
before=$(size "$many")
sql "$many" "INSERT INTO M (m) SELECT m FROM Src"
together=$(( $(size "$many") - before ))
echo "500 single-row Memo inserts: $(( singly / 500 )) bytes a row (+$singly bytes);" \
    "in one statement: $(( together / 500 )) bytes a row (+$together bytes)"

# 2. delete every other row, insert as many again.
t="$work/holes.mdb"
"$cli" new "$t" >/dev/null
sql "$t" "CREATE TABLE T (id COUNTER PRIMARY KEY, n LONG, s TEXT(40), m MEMO)"
sql "$t" "INSERT INTO T (n, s, m) VALUES (1, 'a forty-character text for every row ...', '$memo')"
n=1
while (( n < rows )); do
    take=$(( rows - n < n ? rows - n : n ))
    sql "$t" "INSERT INTO T (n, s, m) SELECT TOP $take n, s, m FROM T"
    n=$(( n + take ))
done
full=$(size "$t")
sql "$t" "DELETE * FROM T WHERE id MOD 2 = 0"
sql "$t" "INSERT INTO T (n, s, m) SELECT n, s, m FROM T"
again=$(size "$t")
echo "$rows rows ($full bytes), every other deleted and as many inserted again:" \
    "+$(( again - full )) bytes"
