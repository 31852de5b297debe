// Statements over more rows than the storage takes in one group: every row is met once, a
// row refused in a later group leaves the statement without effect, and the indexes and the
// other readers agree with the rows afterwards.

#include "DbTestSupport.h"
#include "ErrorNumber.h"
#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexChecker.h"

using namespace corvane;
using namespace corvane::db;
using namespace corvane::db::test;

namespace {

constexpr long kRows = 3000; // three groups and a part

// The file's indexes against its rows, then the other readers against ours.
void checkFile(const std::string& path) {
    {
        auto db = Database::open(path, Database::Mode::ReadOnly);
        std::vector<std::string> problems = jet::IndexChecker::checkAll(db->jet());
        EXPECT_TRUE(problems.empty()) << "index problems, the first: " << problems.front();
    }
    corvane::test::expectOtherReadersAgree({path});
}

long count(Database& db, const std::string& where) {
    return countRows(db, "SELECT id FROM T WHERE " + where);
}

// T: ids 0 .. kRows-1, u = id under a unique index, a short name and a memo per row, made by
// doubling the table with INSERT ... SELECT from itself.
std::string makeTable(const std::string& name) {
    std::string path = newDatabaseFile(name);
    auto db = Database::open(path);
    db->execute("CREATE TABLE T (id LONG PRIMARY KEY, u LONG, name TEXT(100), m MEMO)");
    db->execute("CREATE UNIQUE INDEX ByU ON T (u)");
    db->execute("INSERT INTO T VALUES (0, 0, 'n', '" + std::string(300, 'm') + "')");
    for (long have = 1; have < kRows; have *= 2) {
        const long add = std::min(have, kRows - have);
        EXPECT_EQ(db->execute("INSERT INTO T SELECT id + " + std::to_string(have) + ", u + " +
                              std::to_string(have) + ", name, m FROM T WHERE id < " +
                              std::to_string(add)),
                  add);
    }
    EXPECT_EQ(countRows(*db, "T"), kRows);
    return path;
}

TEST(ManyRowStatements, EveryRowIsChangedOnceEvenWhenItMoves) {
    std::string path = makeTable("many_rows_update");
    {
        auto db = Database::open(path);
        // Each name grows by 40 characters: most rows no longer fit their page and move.
        EXPECT_EQ(db->execute("UPDATE T SET name = name & '" + std::string(40, 'x') + "'"), kRows);
        EXPECT_EQ(count(*db, "name = 'n" + std::string(40, 'x') + "'"), kRows);
        // A key moved up by one: the scan must not meet the row again under its new key.
        EXPECT_EQ(db->execute("UPDATE T SET id = id + 1000000"), kRows);
        EXPECT_EQ(count(*db, "id >= 1000000"), kRows);
        EXPECT_EQ(count(*db, "m = '" + std::string(300, 'm') + "'"), kRows);
    }
    checkFile(path);
}

TEST(ManyRowStatements, ARowRefusedInALaterGroupUndoesTheWholeStatement) {
    std::string path = makeTable("many_rows_refused");
    {
        auto db = Database::open(path);
        // u = id MOD 2500 first clashes at id 2500, after two whole groups.
        EXPECT_EQ(corvane::test::errorOf([&] { db->execute("UPDATE T SET u = id MOD 2500"); }),
                  err::DuplicateKey);
        EXPECT_EQ(count(*db, "u = id"), kRows);

        db->execute("CREATE TABLE U (id LONG PRIMARY KEY, u LONG, name TEXT(100), m MEMO)");
        db->execute("INSERT INTO U (id) VALUES (" + std::to_string(kRows - 1) + ")");
        EXPECT_EQ(corvane::test::errorOf([&] { db->execute("INSERT INTO U SELECT * FROM T"); }),
                  err::DuplicateKey);
        EXPECT_EQ(countRows(*db, "U"), 1);

        // A value that cannot be worked out, in the last row.
        EXPECT_EQ(corvane::test::errorOf([&] {
                      db->execute("UPDATE T SET name = name & (1 / (" + std::to_string(kRows - 1) +
                                  " - id))");
                  }),
                  err::NumericOverflow);
        EXPECT_EQ(count(*db, "name = 'n'"), kRows);
    }
    checkFile(path);
}

// Fixed-length fields are set where the row lies: Nulls, Yes/No values (kept in the null
// mask) and numbers, beside a text and a memo that stay as they were.
TEST(ManyRowStatements, FixedLengthFieldsChangeInPlace) {
    std::string path = makeTable("many_rows_fixed");
    {
        auto db = Database::open(path);
        db->execute("ALTER TABLE T ADD COLUMN n SHORT");
        db->execute("ALTER TABLE T ADD COLUMN f DOUBLE");
        db->execute("ALTER TABLE T ADD COLUMN b YESNO");
        EXPECT_EQ(db->execute("UPDATE T SET n = id, f = id / 4, b = True"), kRows);
        EXPECT_EQ(db->execute("UPDATE T SET n = NULL, f = f * 2, b = NOT b WHERE id MOD 2 = 0"),
                  kRows / 2);
        EXPECT_EQ(count(*db, "n IS NULL AND f = id / 2 AND b = False"), kRows / 2);
        EXPECT_EQ(count(*db, "n = id AND f = id / 4 AND b = True"), kRows / 2);
        EXPECT_EQ(count(*db, "name = 'n' AND m = '" + std::string(300, 'm') + "'"), kRows);
        // n * 20 passes the Integer range from id 1639 on: nothing changes.
        EXPECT_EQ(corvane::test::errorOf([&] { db->execute("UPDATE T SET n = id * 20"); }),
                  err::NumericOverflow);
        EXPECT_EQ(count(*db, "n IS NULL"), kRows / 2);
        // An indexed field changed in place: the index follows.
        EXPECT_EQ(db->execute("UPDATE T SET u = u + 100000 WHERE id >= 1000"), kRows - 1000);
        EXPECT_EQ(count(*db, "u = 1000"), 0);
        EXPECT_EQ(count(*db, "u = 101000"), 1);
    }
    checkFile(path);
}

TEST(ManyRowStatements, DeletesAcrossGroupsKeepTheIndexesRight) {
    std::string path = makeTable("many_rows_delete");
    {
        auto db = Database::open(path);
        EXPECT_EQ(db->execute("DELETE FROM T WHERE id MOD 3 = 0"), kRows / 3);
        EXPECT_EQ(db->execute("DELETE FROM T WHERE id < 1500"), 1000);
        EXPECT_EQ(countRows(*db, "T"), kRows - kRows / 3 - 1000);
        EXPECT_EQ(count(*db, "id MOD 3 = 0 OR id < 1500"), 0);
        // The keys of deleted rows are free again.
        EXPECT_EQ(db->execute("INSERT INTO T SELECT id - 1, u - 1, name, m FROM T WHERE "
                              "id MOD 3 = 1"),
                  (kRows - 1500) / 3);
    }
    checkFile(path);
}

// INSERT ... SELECT * between tables of the same columns copies the rows as stored; each
// target is read back as its source, with a memo too long for one page, short ones, Nulls,
// Yes/No values and a duplicate key in a later group. A target whose rules or layout differ
// takes the rows as values, with the same outcome.
TEST(ManyRowStatements, RowsCopiedBetweenTablesOfTheSameColumnsReadAsTheirSource) {
    std::string path = makeTable("many_rows_copy");
    const std::string columns =
        "(id LONG PRIMARY KEY, u LONG, name TEXT(100), m MEMO, b YESNO, d DOUBLE)";
    struct Case {
        const char* table;
        std::string definition; // after the table's name
    };
    const Case cases[] = {
        {"Same", columns},
        {"Required", "(id LONG PRIMARY KEY, u LONG, name TEXT(100) NOT NULL, m MEMO, b YESNO, "
                     "d DOUBLE)"},
        {"Wider", "(id LONG PRIMARY KEY, u LONG, name TEXT(120), m MEMO, b YESNO, d DOUBLE)"},
    };
    {
        auto db = Database::open(path);
        db->execute("CREATE TABLE S " + columns);
        db->execute("INSERT INTO S SELECT id, u, name, m, id MOD 2 = 0, id / 8 FROM T");
        db->execute("UPDATE S SET m = '" + std::string(9000, 'L') + "' WHERE id MOD 500 = 7");
        db->execute("UPDATE S SET m = 'short', d = NULL, name = NULL WHERE id MOD 97 = 1");
        const auto source = allRows(db->openRecordset("SELECT * FROM S ORDER BY id"));
        ASSERT_EQ(source.size(), static_cast<std::size_t>(kRows));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.table);
            db->execute(std::string("CREATE TABLE ") + c.table + " " + c.definition);
            if (std::string(c.table) == "Same") {
                // A key already there, met in the last group: nothing is copied.
                db->execute("INSERT INTO Same (id) VALUES (" + std::to_string(kRows - 1) + ")");
                EXPECT_EQ(corvane::test::errorOf(
                              [&] { db->execute("INSERT INTO Same SELECT * FROM S"); }),
                          err::DuplicateKey);
                EXPECT_EQ(countRows(*db, "Same"), 1);
                db->execute("DELETE FROM Same");
            }
            if (std::string(c.table) == "Required") {
                EXPECT_NE(corvane::test::errorOf(
                              [&] { db->execute("INSERT INTO Required SELECT * FROM S"); }),
                          0);
                EXPECT_EQ(countRows(*db, "Required"), 0);
                db->execute("UPDATE S SET name = 'was null' WHERE name IS NULL");
            }
            EXPECT_EQ(db->execute(std::string("INSERT INTO ") + c.table + " SELECT * FROM S"),
                      kRows);
            auto copied = allRows(
                db->openRecordset(std::string("SELECT * FROM ") + c.table + " ORDER BY id"));
            auto expected = allRows(db->openRecordset("SELECT * FROM S ORDER BY id"));
            EXPECT_TRUE(copied == expected);
        }
        // The copies hold long values of their own: emptying one leaves the source whole.
        const auto before = allRows(db->openRecordset("SELECT * FROM S ORDER BY id"));
        EXPECT_EQ(db->execute("DELETE FROM Same"), kRows);
        EXPECT_TRUE(allRows(db->openRecordset("SELECT * FROM S ORDER BY id")) == before);
        EXPECT_EQ(count(*db, "u = id"), kRows);
    }
    checkFile(path);
}

// The unique keys one statement writes, checked against each other and the table's own
// whatever their order: rising runs, keys below or between those already written.
TEST(ManyRowStatements, UniqueKeysClashInAnyOrderWithinOneStatement) {
    struct Case {
        const char* name;
        std::vector<long> keys; // in the order the statement writes them
        bool clashes;
    };
    const Case cases[] = {
        {"rising", {10, 20, 30, 40}, false},
        {"back into the run", {10, 20, 30, 20}, true},
        {"below the run, then between", {10, 20, 30, 5, 15, 25, 35}, false},
        {"twice below the run", {10, 20, 5, 7, 5}, true},
        {"between, twice", {10, 20, 30, 15, 40, 15}, true},
        {"falling", {40, 30, 20, 10, 30}, true},
        {"a key the table held before", {10, 20, 1}, true},
    };
    std::string path = newDatabaseFile("many_rows_unique_order");
    auto db = Database::open(path);
    db->execute("CREATE TABLE Src (seq LONG, k LONG)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db->execute("DELETE FROM Src");
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            db->execute("INSERT INTO Src VALUES (" + std::to_string(i) + ", " +
                        std::to_string(c.keys[i]) + ")");
        }
        db->execute("CREATE TABLE Dst (k LONG)");
        db->execute("CREATE UNIQUE INDEX ByK ON Dst (k)");
        db->execute("INSERT INTO Dst VALUES (1)");
        const auto insert = [&] { db->execute("INSERT INTO Dst SELECT k FROM Src ORDER BY seq"); };
        // Inside a transaction of the caller's the statement itself must refuse: the rebuild
        // at the commit would only find the clash later.
        db->beginTrans();
        if (c.clashes) {
            EXPECT_EQ(corvane::test::errorOf(insert), err::DuplicateKey);
            EXPECT_EQ(countRows(*db, "Dst"), 1);
        } else {
            insert();
            EXPECT_EQ(countRows(*db, "Dst"), static_cast<long>(c.keys.size()) + 1);
        }
        db->commitTrans();
        db->execute("DROP TABLE Dst");
    }
}

} // namespace
