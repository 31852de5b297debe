// Writes as Jet makes them, each on the smallest file that shows it: numbers kept to the digit,
// the dialect's DDL; every file is read back by our reader, mdb-reader and mdbtools, and every
// index of it checked against its rows.

#include "DbTestSupport.h"
#include "ErrorNumber.h"
#include "db/JetStorage.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/schema/PropertyBlock.h"
#include "db/jet/schema/SchemaWriter.h"

#include <cfloat>
#include <fstream>
#include <iterator>

using namespace corvane;
using namespace corvane::db;
using namespace corvane::db::test;

namespace {

Value single(Database& db, const std::string& sql) {
    auto rows = allRows(db.openRecordset(sql, RecordsetType::Snapshot));
    EXPECT_EQ(rows.size(), 1u) << sql;
    return rows.empty() || rows[0].empty() ? Value() : rows[0][0];
}

std::string stored(const Value& v) {
    if (v.type() == ValueType::Decimal) {
        return v.asDecimal().toString();
    }
    if (v.type() == ValueType::Currency) {
        return std::to_string(v.asCurrencyScaled());
    }
    return v.debugString();
}

struct ExactCase {
    const char* type;  // the field's type in CREATE TABLE
    const char* value; // as written in INSERT
    const char* kept;  // Decimal digits, or Currency in ten-thousandths; empty: refused
    int error;         // when refused
};

TEST(JetWrites, NumbersGoIntoDecimalAndCurrencyFieldsToTheDigit) {
    const ExactCase cases[] = {
        {"DECIMAL(28,20)", "0.1", "0.10000000000000000000", 0},
        {"DECIMAL(18,5)", "-9572121160449.7", "-9572121160449.70000", 0},
        {"NUMERIC(25,0)", "1000000000000000000000000", "1000000000000000000000000", 0},
        {"NUMERIC(24,0)", "1000000000000000000000000", "", 3349}, // 25 digits
        {"DECIMAL(28,0)", "9999999999999999999999999999", "9999999999999999999999999999", 0},
        {"DECIMAL(28,27)", "'1.234567890123456789012345678'", "1.234567890123456789012345678", 0},
        {"DECIMAL(10,2)", "'1.5E3'", "1500.00", 0},
        {"DECIMAL(10,2)", "'-2.5e-2'", "-0.03", 0}, // half away from zero
        {"DECIMAL(10,2)", "12.345", "12.35", 0},
        {"DECIMAL(10,2)", "-0.001", "0.00", 0},
        {"DECIMAL(5,2)", "1000", "", 3349}, // more digits than the field holds
        {"DECIMAL(28,0)", "'1E28'", "", 3349},
        {"DECIMAL(10,2)", "'twelve'", "", 3464},
        {"CURRENCY", "'92233720368547.5807'", "922337203685475807", 0},
        {"CURRENCY", "'922337203685477.5807'", "9223372036854775807", 0},
        {"CURRENCY", "'-922337203685477.5808'", "-9223372036854775808", 0},
        {"CURRENCY", "922337203685477.5807", "9223372036854775807", 0},
        {"CURRENCY", "'922337203685477.5808'", "", 3349},
        {"CURRENCY", "'1.00005'", "10000", 0}, // half to even
        {"CURRENCY", "'1.00015'", "10002", 0},
        {"CURRENCY", "'1.000051'", "10001", 0},
        {"CURRENCY", "0.1", "1000", 0},
    };
    std::string path = newDatabaseFile("exact_numbers");
    auto db = Database::open(path);
    int n = 0;
    for (const ExactCase& c : cases) {
        std::string table = "N" + std::to_string(++n);
        SCOPED_TRACE(std::string(c.type) + " <- " + c.value);
        db->execute("CREATE TABLE " + table + " (v " + c.type + ")");
        std::string insert = "INSERT INTO " + table + " (v) VALUES (" + c.value + ")";
        if (c.error != 0) {
            EXPECT_EQ(corvane::test::errorOf([&] { db->execute(insert); }), c.error);
            continue;
        }
        db->execute(insert);
        EXPECT_EQ(stored(single(*db, "SELECT v FROM " + table)), c.kept);
        // The same digits through UPDATE, and a stored value copied as it is.
        db->execute("UPDATE " + table + " SET v = " + c.value);
        db->execute("INSERT INTO " + table + " SELECT v FROM " + table);
        auto rows = allRows(db->openRecordset("SELECT v FROM " + table, RecordsetType::Snapshot));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(stored(rows[0][0]), c.kept);
        EXPECT_EQ(stored(rows[1][0]), c.kept);
    }
    // A Double goes into a Decimal by its fifteen significant digits, as the engine does.
    db->execute("CREATE TABLE FromDouble (d DOUBLE, v DECIMAL(28,20))");
    db->execute("INSERT INTO FromDouble (d) VALUES (0.1)");
    db->execute("UPDATE FromDouble SET v = d");
    EXPECT_EQ(stored(single(*db, "SELECT v FROM FromDouble")), "0.10000000000000000000");
    db.reset();
    checkWrittenFile(path, "jet_writes_oracle");
}

TEST(JetWrites, TheLargestSingleAndDoubleAreWrittenAgain) {
    std::string path = newDatabaseFile("largest_floats");
    auto db = Database::open(path);
    db->execute("CREATE TABLE F (f REAL, d DOUBLE)");
    db->execute("INSERT INTO F (f, d) VALUES (3.4028234663852886E+38, 1.7976931348623157E+308)");
    db->execute("INSERT INTO F (f, d) VALUES (-3.4028235E+38, 4.9406564584124654E-324)");
    db->execute("INSERT INTO F (f, d) VALUES ('1.401298E-45', '-1.7976931348623157E+308')");
    db->execute("UPDATE F SET f = f, d = d");
    db->execute("INSERT INTO F SELECT f, d FROM F");
    EXPECT_EQ(
        corvane::test::errorOf([&] { db->execute("INSERT INTO F (f) VALUES (3.4028236E+38)"); }),
        3349);
    EXPECT_EQ(corvane::test::errorOf([&] { db->execute("INSERT INTO F (f) VALUES (1E39)"); }),
              3349);
    auto rows = allRows(db->openRecordset("SELECT f, d FROM F", RecordsetType::Snapshot));
    ASSERT_EQ(rows.size(), 6u);
    for (std::size_t i = 0; i < 6; i += 3) {
        EXPECT_EQ(rows[i][0].asDouble(), static_cast<double>(FLT_MAX));
        EXPECT_EQ(rows[i][1].asDouble(), DBL_MAX);
        EXPECT_EQ(rows[i + 1][0].asDouble(), -static_cast<double>(FLT_MAX));
        EXPECT_EQ(rows[i + 1][1].asDouble(), 4.9406564584124654E-324);
        EXPECT_EQ(rows[i + 2][0].asDouble(), static_cast<double>(1.401298E-45F));
        EXPECT_EQ(rows[i + 2][1].asDouble(), -DBL_MAX);
    }
    db.reset();
    checkWrittenFile(path, "jet_writes_oracle");
}

} // namespace

// A field made by CREATE TABLE or ADD COLUMN has no AllowZeroLength property, and the engine
// takes '' into it; a field made with AllowZeroLength No refuses it, and keeps saying so in the
// file.
TEST(JetWrites, ZeroLengthTextsFollowTheFieldsProperty) {
    std::string path = newDatabaseFile("zero_length");
    {
        auto db = Database::open(path);
        db->execute("CREATE TABLE Z (id LONG, t TEXT(10), m MEMO)");
        db->execute("ALTER TABLE Z ADD COLUMN later TEXT(5)");
        TableDefBuilder made("Made");
        FieldSpec no = TableDefBuilder::createField("t", dbText, 10);
        no.allowZeroLength = false;
        made.appendField(no);
        FieldSpec yes = TableDefBuilder::createField("y", dbText, 10);
        yes.allowZeroLength = true;
        made.appendField(yes);
        db->appendTableDef(made);
    }
    auto db = Database::open(path);
    db->execute("INSERT INTO Z VALUES (1, '', '', '')");
    db->execute("UPDATE Z SET t = '' WHERE id = 1");
    auto rows = allRows(db->openRecordset("SELECT t, m, later FROM Z", RecordsetType::Snapshot));
    ASSERT_EQ(rows.size(), 1u);
    for (const Value& v : rows[0]) {
        EXPECT_TRUE(v.isText() && v.asText().empty()) << v.debugString();
    }
    EXPECT_EQ(
        corvane::test::errorOf([&] { db->execute("INSERT INTO Made (t, y) VALUES ('', '')"); }),
        3315);
    db->execute("INSERT INTO Made (t, y) VALUES ('a', '')");
    db.reset();
    checkWrittenFile(path, "jet_writes_oracle");
}

// A fixed-length text field (Text(1) c_flag_ in fixedTextTestV2000.mdb's users) takes writes,
// kept as UTF-16 filled up with blanks to its size.
TEST(JetWrites, FixedLengthTextFieldsAreWrittenPadded) {
    auto file = corvane::test::copyFixture(
        corvane::test::fixturesDir() / "access/jet4/fixedTextTestV2000.mdb", "fixed_text");
    const std::string path = file.string();
    {
        auto db = Database::open(path);
        EXPECT_EQ(db->execute("UPDATE users SET c_flag_ = 'Y' WHERE i_user_id = 1"), 1);
        db->execute("INSERT INTO users (i_user_id, c_user_login, c_user_pwd, c_user_session, "
                    "c_user_name, i_user_flags, i_user_type, i_user_merch, c_flag_, d_stamp_) "
                    "VALUES (3, 'new', 'pw', '-1', 'New User', 0, 1, 2, 'N', #1/2/2020#)");
        EXPECT_EQ(corvane::test::errorOf(
                      [&] { db->execute("UPDATE users SET c_flag_ = 'NO' WHERE i_user_id = 3"); }),
                  3163);
        db->execute("UPDATE users SET c_flag_ = '' WHERE i_user_id = 2");
        auto rows = allRows(db->openRecordset("SELECT i_user_id, c_flag_ FROM users ORDER BY "
                                              "i_user_id",
                                              RecordsetType::Snapshot));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0][1].asText(), "Y");
        EXPECT_EQ(rows[1][1].asText(), " "); // padded, as the engine pads it
        EXPECT_EQ(rows[2][1].asText(), "N");
    }
    checkWrittenFile(path, "jet_writes_oracle");
}

// Long values written by one statement after another share pages, and the room rows and
// their long values leave behind is taken by later inserts.
TEST(JetWrites, SpaceIsSharedAcrossStatementsAndReused) {
    std::string path = newDatabaseFile("space_reuse");
    const std::string memo(350, 'm');
    auto size = [&] { return std::filesystem::file_size(path); };
    {
        auto db = Database::open(path);
        db->execute("CREATE TABLE M (id COUNTER PRIMARY KEY, n LONG, m MEMO)");
        const auto before = size();
        for (int i = 0; i < 100; ++i) {
            db->execute("INSERT INTO M (n, m) VALUES (" + std::to_string(i) + ", '" + memo + "')");
        }
        // 100 values of 700 bytes fill some 18 long-value pages and 2 data pages of 4 KB;
        // a page a statement would be 100 and more.
        EXPECT_LT(size() - before, 30u * 4096) << "long values did not share pages";
        for (int round = 0; round < 4; ++round) {
            db->execute("INSERT INTO M (n, m) SELECT n, m FROM M");
        }
        const auto full = size();
        EXPECT_EQ(db->execute("DELETE * FROM M WHERE id MOD 2 = 0"), 800);
        db->execute("INSERT INTO M (n, m) SELECT n, m FROM M");
        EXPECT_LE(size(), full + 8u * 4096) << "deleted rows' room was not taken again";
        EXPECT_EQ(countRows(*db, "M"), 1600);
    }
    checkWrittenFile(path, "jet_writes_oracle");
}

// indexTestV2000.mdb's relationships: Table1.otherfk1 -> Table2.id with cascade delete,
// Table1.otherfk2 -> Table3.id with cascade update. Children need their parents, parents
// with children are not deleted or rekeyed except by the cascade the relationship names, and
// a refused statement changes nothing.
TEST(JetWrites, EnforcedRelationshipsHoldAndCascade) {
    auto file = corvane::test::copyFixture(
        corvane::test::fixturesDir() / "access/jet4/indexTestV2000.mdb", "relationships");
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    const std::string path = file.string();
    {
        auto db = Database::open(path);
        auto error = [&](const std::string& sql) {
            return corvane::test::errorOf([&] { db->execute(sql); });
        };
        const long children = countRows(*db, "Table1");
        struct Refused {
            const char* sql;
            int error;
            const char* table; // named in the text
        };
        const Refused refused[] = {
            {"INSERT INTO Table1 (id, otherfk1, otherfk2) VALUES (100, 99, 10)", 3201, "Table2"},
            {"INSERT INTO Table1 (id, otherfk1, otherfk2) VALUES (100, 0, 99)", 3201, "Table3"},
            {"UPDATE Table1 SET otherfk1 = 77 WHERE id = 0", 3201, "Table2"},
            {"DELETE * FROM Table3 WHERE id = 10", 3200, "Table1"},
            {"UPDATE Table2 SET id = 50 WHERE id = 0", 3200, "Table1"},
        };
        for (const Refused& r : refused) {
            SCOPED_TRACE(r.sql);
            try {
                db->execute(r.sql);
                ADD_FAILURE() << "accepted";
            } catch (const DbError& e) {
                EXPECT_EQ(e.number(), r.error);
                EXPECT_NE(e.text().find(std::string("table '") + r.table + "'"), std::string::npos)
                    << e.text();
            }
        }
        EXPECT_EQ(countRows(*db, "Table1"), children);
        EXPECT_EQ(error("INSERT INTO Table1 (id, otherfk1, otherfk2) VALUES (100, 0, 10)"), 0);
        EXPECT_EQ(error("INSERT INTO Table1 (id, otherfk1, otherfk2) VALUES (101, Null, Null)"), 0);
        // Cascade update: the children follow their parent's new key.
        const long withTen = countRows(*db, "SELECT * FROM Table1 WHERE otherfk2 = 10");
        ASSERT_GT(withTen, 0);
        EXPECT_EQ(db->execute("UPDATE Table3 SET id = 1010 WHERE id = 10"), 1);
        EXPECT_EQ(countRows(*db, "SELECT * FROM Table1 WHERE otherfk2 = 1010"), withTen);
        EXPECT_EQ(countRows(*db, "SELECT * FROM Table1 WHERE otherfk2 = 10"), 0);
        // Cascade delete: the children go with their parent.
        const long withOne = countRows(*db, "SELECT * FROM Table1 WHERE otherfk1 = 1");
        ASSERT_GT(withOne, 0);
        EXPECT_EQ(db->execute("DELETE * FROM Table2 WHERE id = 1"), 1);
        EXPECT_EQ(countRows(*db, "SELECT * FROM Table1 WHERE otherfk1 = 1"), 0);
        EXPECT_EQ(countRows(*db, "Table1"), children + 2 - withOne);
    }
    checkWrittenFile(path, "jet_writes_oracle");
}

// Rows of a table with only fixed-length fields have no variable-length part. Where a Text
// field is added to such a table by another writer, the rows stay so: they read with it Null,
// and take updates, deletes and index upkeep. (Adding one here writes the rows again with a
// variable-length part, since other readers misread them otherwise.)
TEST(JetWrites, RowsWithoutAVariablePartReadAndWrite) {
    std::string path = newDatabaseFile("no_variable_part");
    {
        auto db = Database::open(path);
        db->execute("CREATE TABLE T (rid LONG CONSTRAINT pk PRIMARY KEY, n SHORT)");
        db->execute("CREATE TABLE U (rid LONG, n SHORT)");
        for (int i = 1; i <= 40; ++i) {
            for (const char* t : {"T", "U"}) {
                db->execute(std::string("INSERT INTO ") + t + " VALUES (" + std::to_string(i) +
                            ", " + std::to_string(i * 2) + ")");
            }
        }
        db->execute("ALTER TABLE U ADD COLUMN t TEXT(20)"); // rows written again
    }
    {
        // As another writer adds the field: the definition changes, the rows do not.
        auto jetDb = jet::JetDatabase::open(path, jet::Pager::Mode::ReadWrite);
        jet::NewColumn t;
        t.name = "t";
        t.type = dbText;
        t.size = 20;
        jet::SchemaWriter(jetDb, nullptr).appendField("T", t);
    }
    {
        auto db = Database::open(path);
        for (const char* t : {"T", "U"}) {
            auto rows = allRows(
                db->openRecordset(std::string("SELECT rid, n, t FROM ") + t + " WHERE rid = 7",
                                  RecordsetType::Snapshot));
            ASSERT_EQ(rows.size(), 1u) << t;
            EXPECT_EQ(rows[0][1].asInt(), 14) << t;
            EXPECT_TRUE(rows[0][2].isNull()) << t;
        }
        db->execute("CREATE INDEX byT ON T (t)");
        db->execute("INSERT INTO T VALUES (41, 82, 'new')");
        EXPECT_EQ(db->execute("UPDATE T SET t = 'grown to twenty char' WHERE rid <= 20"), 20);
        EXPECT_EQ(db->execute("DELETE * FROM T WHERE rid MOD 3 = 0"), 13);
        EXPECT_EQ(countRows(*db, "T"), 28);
        EXPECT_EQ(countRows(*db, "SELECT * FROM T WHERE t Is Null"), 13);
        std::vector<std::string> problems = jet::IndexChecker::checkAll(db->jet());
        EXPECT_TRUE(problems.empty()) << problems.front();
        // Rows changed elsewhere are written with the variable-length part.
        EXPECT_EQ(db->execute("UPDATE T SET n = n + 1 WHERE rid > 20"), 14);
    }
    checkWrittenFile(path, "jet_writes_oracle");
}

// An index over a Decimal field takes rows, its keys made as Jet 4 makes them.
TEST(JetWrites, DecimalFieldsCanBeIndexed) {
    std::string path = newDatabaseFile("decimal_index");
    {
        auto db = Database::open(path);
        db->execute("CREATE TABLE W (d DECIMAL(10,2) PRIMARY KEY, e DECIMAL(28,6))");
        db->execute("CREATE INDEX byE ON W (e DESC)");
        for (const char* v : {"0", "-0.01", "12.5", "-99999999.99", "99999999.99", "3"}) {
            db->execute(std::string("INSERT INTO W (d, e) VALUES (") + v + ", " + v + ")");
        }
        EXPECT_EQ(corvane::test::errorOf([&] { db->execute("INSERT INTO W (d) VALUES (12.50)"); }),
                  3022);
        db->execute("UPDATE W SET e = e * 3 WHERE d > 0");
        db->execute("DELETE * FROM W WHERE d = -0.01");
        EXPECT_EQ(countRows(*db, "W"), 5);
    }
    checkWrittenFile(path, "jet_writes_oracle");
}

namespace {

std::vector<std::string> indexNames(Database& db, const std::string& table) {
    std::vector<std::string> names;
    for (const auto& x : db.jet().findTable(table)->indexes) {
        names.push_back(x.name);
    }
    return names;
}

} // namespace

// DROP INDEX name ON table takes the index out of the definition (the later ones renumbered)
// and gives its pages back; an absent index is refused with Jet's error, the file unchanged.
TEST(JetWrites, DropIndexRemovesTheIndexAndFreesItsPages) {
    std::string path = newDatabaseFile("drop_index");
    {
        auto db = Database::open(path);
        db->execute("CREATE TABLE T (id LONG PRIMARY KEY, a TEXT(20), b LONG)");
        db->execute("CREATE INDEX byA ON T (a)");
        db->execute("CREATE UNIQUE INDEX byB ON T (b DESC)");
        for (int i = 0; i < 600; ++i) {
            db->execute("INSERT INTO T VALUES (" + std::to_string(i) + ", 'text " +
                        std::to_string(i % 7) + "', " + std::to_string(i) + ")");
        }
        const auto full = std::filesystem::file_size(path);
        db->execute("DROP INDEX byA ON T");
        EXPECT_EQ(indexNames(*db, "T"), (std::vector<std::string>{"PrimaryKey", "byB"}));
        EXPECT_EQ(db->jet().findTable("T")->realIndexes.size(), 2u);
        // byB still holds: unique, and kept up to date.
        EXPECT_EQ(
            corvane::test::errorOf([&] { db->execute("INSERT INTO T VALUES (900, 'x', 5)"); }),
            3022);
        EXPECT_EQ(db->execute("DELETE * FROM T WHERE id MOD 5 = 0"), 120);
        db->execute("INSERT INTO T VALUES (901, 'text 1', 5)");

        const std::string before = fileBytes(path);
        for (const char* sql : {"DROP INDEX byA ON T", "DROP INDEX byB ON Missing"}) {
            SCOPED_TRACE(sql);
            const int error = corvane::test::errorOf([&] { db->execute(sql); });
            EXPECT_EQ(error, std::string(sql).find("Missing") == std::string::npos ? 3377 : 3376);
        }
        EXPECT_EQ(fileBytes(path), before) << "a refused DROP INDEX changed the file";

        // The freed pages take the index again: the file does not grow.
        db->execute("CREATE INDEX byA ON T (a)");
        EXPECT_LE(std::filesystem::file_size(path), full);
        db->execute("DROP INDEX PrimaryKey ON T");
        db->execute("INSERT INTO T VALUES (901, 'text 2', 1000)"); // the id twice, now that no key
                                                                   // forbids it
        EXPECT_EQ(indexNames(*db, "T"), (std::vector<std::string>{"byB", "byA"}));
        EXPECT_EQ(countRows(*db, "SELECT * FROM T WHERE a = 'text 1'"), 70);
    }
    checkWrittenFile(path, "jet_writes_oracle");
}

// ALTER TABLE … DROP COLUMN as Jet does it: the field leaves the definition and its properties
// the property block, the stored rows keep their bytes and read without it; a field an index
// uses is refused with 3280 and a missing one with 3265, the file unchanged.
TEST(JetWrites, DropColumnLeavesTheRowsAsStored) {
    std::string path = newDatabaseFile("drop_column");
    {
        auto db = Database::open(path);
        db->execute("CREATE TABLE T (id LONG PRIMARY KEY, a TEXT(20) NOT NULL, n LONG, m MEMO, "
                    "s SHORT, t TEXT(10))");
        db->execute("CREATE INDEX byS ON T (s)");
        for (int i = 0; i < 40; ++i) {
            const std::string k = std::to_string(i);
            db->execute("INSERT INTO T VALUES (" + k + ", 'a" + k + "', " + k + "0, '" +
                        std::string(static_cast<std::size_t>(i) * 60, 'm') + "', " + k + ", 't" +
                        k + "')");
        }
        const std::string before = fileBytes(path);
        for (const auto& [sql, error] : std::vector<std::pair<const char*, int>>{
                 {"ALTER TABLE T DROP COLUMN id", 3280},
                 {"ALTER TABLE T DROP s", 3280},
                 {"ALTER TABLE T DROP COLUMN nope", 3265},
                 {"ALTER TABLE Missing DROP COLUMN a", 3376}}) {
            SCOPED_TRACE(sql);
            EXPECT_EQ(corvane::test::errorOf([&] { db->execute(sql); }), error);
        }
        EXPECT_EQ(fileBytes(path), before) << "a refused DROP COLUMN changed the file";

        db->execute("ALTER TABLE T DROP COLUMN a"); // Required: its property goes too
        db->execute("ALTER TABLE T DROP COLUMN n");
        db->execute("ALTER TABLE T DROP COLUMN m");
        auto rows =
            allRows(db->openRecordset("SELECT * FROM T WHERE id = 7", RecordsetType::Snapshot));
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].size(), 3u);
        EXPECT_EQ(rows[0][1].asInt(), 7);
        EXPECT_EQ(rows[0][2].asText(), "t7");
        // Old rows change and grow, new rows come without the dropped fields.
        EXPECT_EQ(db->execute("UPDATE T SET t = 'grown' WHERE id MOD 2 = 0"), 20);
        db->execute("INSERT INTO T (id, s, t) VALUES (100, 1, 'new')");
        EXPECT_EQ(db->execute("DELETE * FROM T WHERE id MOD 3 = 0"), 14);
        db->execute("ALTER TABLE T ADD COLUMN a LONG");
        db->execute("UPDATE T SET a = id * 2 WHERE id < 10");
        EXPECT_EQ(countRows(*db, "SELECT * FROM T WHERE a Is Null"), 21);
        EXPECT_EQ(countRows(*db, "SELECT * FROM T WHERE t = 'grown'"), 13);
        db->execute("DROP INDEX byS ON T");
        db->execute("ALTER TABLE T DROP COLUMN s");
        EXPECT_EQ(corvane::test::errorOf([&] { db->execute("ALTER TABLE T DROP COLUMN id"); }),
                  3280);
    }
    checkWrittenFile(path, "jet_writes_oracle");
}

// On an Access-made file with relationships: the index of a relationship is not dropped
// (3303), nor a field it uses (3280), and the file stays as it was.
TEST(JetWrites, IndexesAndFieldsOfARelationshipStay) {
    auto file = corvane::test::copyFixture(
        corvane::test::fixturesDir() / "access/jet4/indexTestV2000.mdb", "relationship_ddl");
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    const std::string path = file.string();
    {
        auto db = Database::open(path);
        auto table = db->jet().findTable("Table1");
        ASSERT_TRUE(table);
        std::string foreign;
        for (const auto& x : table->indexes) {
            if (x.foreign()) {
                foreign = x.name;
            }
        }
        ASSERT_FALSE(foreign.empty()) << "Table1 has no index of a relationship";
        const std::string before = fileBytes(path);
        EXPECT_EQ(
            corvane::test::errorOf([&] { db->execute("DROP INDEX [" + foreign + "] ON Table1"); }),
            3303);
        EXPECT_EQ(
            corvane::test::errorOf([&] { db->execute("ALTER TABLE Table1 DROP COLUMN otherfk1"); }),
            3280);
        EXPECT_EQ(fileBytes(path), before);
    }
    checkWrittenFile(path, "jet_writes_oracle");
}

// Access keeps more than Required and AllowZeroLength in a table's property block (column
// widths, formats, descriptions). Dropping a field takes out its own list only: every other
// list, the table's and the other fields', stays as it was.
TEST(JetWrites, DropColumnKeepsTheOtherFieldsProperties) {
    int dropped = 0;
    for (const char* fixture : {"access/jet4/testV2000.mdb", "access/jet4/test2V2000.mdb"}) {
        auto file = corvane::test::copyFixture(corvane::test::fixturesDir() / fixture,
                                               "drop_column_properties");
        std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        const std::string path = file.string();
        auto listsOf = [&](Database& db, const std::string& table) {
            jet::TextCodec codec(jet::Format::Jet4, db.jet().header().codePage);
            for (const jet::CatalogEntry& e : db.jet().tables()) {
                if (e.name == table) {
                    return jet::PropertyBlock::parse(jet::ByteView(e.properties), codec).lists();
                }
            }
            return std::vector<jet::PropertyList>{};
        };
        auto describe = [](const jet::PropertyList& l) {
            std::string out = std::to_string(l.kind) + " " + l.name + ":";
            for (const jet::Property& p : l.properties) {
                out += " " + p.name + "=" + p.value.debugString();
            }
            return out;
        };
        {
            auto db = Database::open(path);
            // A field of a user table that no index uses and that has a property list of its
            // own beside others.
            std::string table, field;
            for (const jet::CatalogEntry& e : db->jet().tables()) {
                if (e.system || e.type != 1 || !table.empty()) {
                    continue;
                }
                auto t = db->jet().tableDef(e);
                const auto lists = listsOf(*db, e.name);
                for (std::size_t k = 0; k < t->columns.size() && lists.size() > 1; ++k) {
                    bool indexed = false;
                    for (const auto& r : t->realIndexes) {
                        for (const auto& c : r.columns) {
                            indexed = indexed || c.column == static_cast<int>(k);
                        }
                    }
                    bool listed = false;
                    for (const auto& l : lists) {
                        listed = listed || (l.kind == 1 && l.name == t->columns[k].name);
                    }
                    if (!indexed && listed && t->columns.size() > 1) {
                        table = e.name;
                        field = t->columns[k].name;
                        break;
                    }
                }
            }
            if (table.empty()) {
                continue;
            }
            SCOPED_TRACE(std::string(fixture) + " " + table + "." + field);
            std::vector<std::string> expected;
            for (const auto& l : listsOf(*db, table)) {
                if (!(l.kind == 1 && l.name == field)) {
                    expected.push_back(describe(l));
                }
            }
            ASSERT_EQ(corvane::test::errorOf([&] {
                          db->execute("ALTER TABLE [" + table + "] DROP COLUMN [" + field + "]");
                      }),
                      0);
            std::vector<std::string> after;
            for (const auto& l : listsOf(*db, table)) {
                after.push_back(describe(l));
            }
            EXPECT_EQ(after, expected);
            ++dropped;
        }
        checkWrittenFile(path, "jet_writes_oracle");
    }
    EXPECT_GT(dropped, 0) << "no fixture has a field with properties to drop";
}
