#!/usr/bin/env bash
# bench/relationship_checks.sh CLI [ROWS]: the time statements take on the tables of an enforced
# relationship, through `corvane-cli sql` (one statement, one transaction per call). A parent
# table P of ROWS rows (default 4,096) and a child table C with one row per parent, related
# with cascade update and cascade delete:
#   1. every child row inserted in one INSERT ... SELECT (a parent sought for each);
#   2. every other parent's key changed (its child follows);
#   3. every other parent deleted (its child goes too);
#   4. a child row inserted one statement at a time, 200 times.
set -euo pipefail
cli=${1:?usage: relationship_checks.sh CLI [ROWS]}
rows=${2:-4096}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sql() { "$cli" sql "$1" "$2" >/dev/null; }
timed() {
    local start end
    start=$(date +%s.%N)
    sql "$1" "$2"
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

f="$work/rel.mdb"
"$cli" new "$f" >/dev/null
sql "$f" "CREATE TABLE P (ID LONG CONSTRAINT PK PRIMARY KEY, Name TEXT(20))"
sql "$f" "CREATE TABLE Seq (N LONG)"
sql "$f" "INSERT INTO Seq VALUES (1)"
n=1
while (( n < rows )); do
    take=$(( rows - n < n ? rows - n : n ))
    sql "$f" "INSERT INTO Seq (N) SELECT TOP $take N + $n FROM Seq"
    n=$(( n + take ))
done
sql "$f" "INSERT INTO P (ID, Name) SELECT N, 'parent' FROM Seq"
sql "$f" "CREATE TABLE C (ID COUNTER PRIMARY KEY, PID LONG, CONSTRAINT CP FOREIGN KEY (PID) REFERENCES P ON UPDATE CASCADE ON DELETE CASCADE)"

echo "$rows children inserted: $(timed "$f" "INSERT INTO C (PID) SELECT N FROM Seq") s"
echo "$(( rows / 2 )) parents' keys changed: $(timed "$f" "UPDATE P SET ID = ID + $rows WHERE ID MOD 2 = 0") s"
echo "$(( rows / 2 )) parents deleted: $(timed "$f" "DELETE * FROM P WHERE ID MOD 2 = 1") s"
start=$(date +%s.%N)
for k in $(seq 1 200); do
    sql "$f" "INSERT INTO C (PID) VALUES ($(( rows + 2 * k )))"
done
end=$(date +%s.%N)
echo "200 single-row child inserts: $(echo "$end - $start" | bc) s"
left=$(( $("$cli" export "$f" C --format csv | wc -l) - 1 ))
echo "children left: $left (expected $(( rows / 2 + 200 )))"
