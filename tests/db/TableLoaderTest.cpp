// Filling tables in one go through the storage's loader: the rows and indexes it leaves, and
// what it refuses, leaving the table as it was.

#include "db/jet/rows/TableLoader.h"
#include "DbTestSupport.h"
#include "core/DbError.h"
#include "db/JetStorage.h"
#include "db/jet/index/IndexChecker.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::db {
namespace {

std::vector<Value> change(const Value& key, bool flag = false) {
    return {key, Value::boolean(true), Value::boolean(flag)};
}

std::vector<std::vector<Value>> rowsOf(Database& db, const std::string& table) {
    std::vector<std::vector<Value>> out;
    auto& jet = db.storage().jet();
    auto t = jet.findTable(table);
    for (auto scan = jet.scan(t); scan.next();) {
        std::vector<Value> row;
        for (std::size_t i = 0; i < t->columns.size(); ++i) {
            row.push_back(scan.value(i));
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Loads `rows` into `table` as one atomic change, the index entries sorted by `threads`
// threads; the failure, if any, is the caller's.
void load(Database& db, const std::string& table, const std::vector<std::vector<Value>>& rows,
          unsigned threads = 1) {
    db.beginTrans();
    try {
        auto loader = db.storage().loader(table);
        for (const auto& r : rows) {
            loader->append(r);
        }
        loader->finish(threads);
    } catch (...) {
        db.rollback();
        throw;
    }
    db.commitTrans();
}

TEST(TableLoader, FillsTablesAsTheirRowsAndIndexesAsTheEngineWouldHaveThem) {
    auto path = test::newDatabaseFile("TableLoaderFills");
    auto db = Database::open(path);
    test::createWorkTables(*db);
    // Keys in no order, many pages of them: the index is sorted and built over several levels.
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 9000; ++i) {
        rows.push_back(change(Value::text("k" + std::to_string((i * 7919) % 9000)), i % 3 == 0));
    }
    load(*db, "tChange", rows);
    EXPECT_EQ(rowsOf(*db, "tChange"), rows);
    EXPECT_TRUE(jet::IndexChecker::checkAll(db->storage().jet()).empty());
    // The statements see the rows through the same file.
    Recordset rs = db->openRecordset("SELECT * FROM tChange WHERE KeyValue = 'k4321';",
                                     RecordsetType::Snapshot);
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.value("KeyValue").asText(), "k4321");

    // A table with rows and no index gets the new rows after its own, on the page it has room
    // on first.
    db->execute("INSERT INTO tHistory (KeyValue, FieldName) VALUES ('old', 'F');");
    std::vector<std::vector<Value>> more;
    for (int i = 0; i < 500; ++i) {
        more.push_back(
            {Value::text("h" + std::to_string(i)), Value::text("Name"), Value::date(45000)});
    }
    load(*db, "tHistory", more);
    auto history = rowsOf(*db, "tHistory");
    ASSERT_EQ(history.size(), 501u);
    EXPECT_EQ(history.front()[0].asText(), "old");
    EXPECT_EQ(std::vector(history.begin() + 1, history.end()), more);
    EXPECT_EQ(db->storage().rowCount("tHistory"), 501u);
    EXPECT_TRUE(jet::IndexChecker::checkAll(db->storage().jet()).empty());
}

TEST(TableLoader, EntriesSortedInSeveralThreadsGiveTheSameIndex) {
    // Enough keys for the sort to be shared out, in no order; a key and its twin (the index
    // ignores case) are as far apart as the rows go, so that they meet only in the last merge.
    constexpr int kRows = 140000;
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < kRows; ++i) {
        rows.push_back(change(Value::text("k" + std::to_string((i * 7919L) % kRows))));
    }
    auto path = test::newDatabaseFile("TableLoaderThreads");
    auto db = Database::open(path);
    test::createWorkTables(*db);

    auto twins = rows;
    twins.front() = change(Value::text("twin"));
    twins.back() = change(Value::text("TWIN"));
    try {
        load(*db, "tChange", twins, 4);
        ADD_FAILURE() << "a key twice was not refused";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::DuplicateKey) << e.what();
    }
    EXPECT_EQ(db->storage().rowCount("tChange"), 0u);

    load(*db, "tChange", rows, 4);
    EXPECT_EQ(db->storage().rowCount("tChange"), static_cast<std::uint64_t>(kRows));
    EXPECT_TRUE(jet::IndexChecker::checkAll(db->storage().jet()).empty());
    // Keys from the start, middle and end of the key order are found through the index.
    for (const char* key : {"k0", "k1", "k70000", "k99999"}) {
        SCOPED_TRACE(key);
        Recordset rs = db->openRecordset(
            std::string("SELECT KeyValue FROM tChange WHERE KeyValue = '") + key + "';",
            RecordsetType::Snapshot);
        ASSERT_FALSE(rs.eof());
        EXPECT_EQ(rs.value("KeyValue").asText(), key);
    }
}

TEST(TableLoader, RefusalsLeaveTheTableAsItWas) {
    struct Case {
        const char* name;
        const char* table;
        std::vector<std::vector<Value>> rows;
        int error;
    };
    const std::vector<Case> cases = {
        {"a key twice in a primary key",
         "tChange",
         {change(Value::text("a")), change(Value::text("b")), change(Value::text("A"))},
         err::DuplicateKey},
        {"a Null in a primary key",
         "tChange",
         {change(Value::text("a")), change(Value())},
         err::IndexNullKey},
        {"a zero-length text the field refuses",
         "tChange",
         {change(Value::text(""))},
         err::ZeroLengthNotAllowed},
        {"a table with a Memo field", "m", {{Value::text("x")}}, err::NotSupported},
        {"a table with rows and an index",
         "tChange",
         {change(Value::text("z"))},
         err::NotSupported},
    };
    auto path = test::newDatabaseFile("TableLoaderRefusals");
    auto db = Database::open(path);
    test::createWorkTables(*db);
    db->execute("CREATE TABLE m (a MEMO);");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "a table with rows and an index") {
            db->execute("INSERT INTO tChange (KeyValue) VALUES ('kept');");
        }
        const auto before = rowsOf(*db, c.table);
        try {
            load(*db, c.table, c.rows);
            ADD_FAILURE() << "not refused";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), c.error) << e.what();
        }
        EXPECT_EQ(rowsOf(*db, c.table), before);
        EXPECT_TRUE(jet::IndexChecker::checkAll(db->storage().jet()).empty());
    }
    // Outside a transaction nothing could be taken back: refused before anything is written.
    EXPECT_THROW(db->storage().loader("tHistory"), std::logic_error);
}

TEST(TableLoader, PatternRowsEncodeAsTheWholeRowWould) {
    // Each text as a pattern row and as the whole row, in the tables the comparison fills:
    // the same row bytes and index entries, or the same refusal.
    const std::vector<std::optional<std::string>> texts = {
        "1234567",
        "K",                        // too short for the compressed form
        "caf\xc3\xa9 cr\xc3\xa8me", // beyond ASCII, still compressible
        "\xe4\xb8\xad\xe6\x96\x87", // UCS-2 only
        std::string("a\0b", 3),     // a zero byte: not compressible
        std::string(255, 'x'),      // as long as the field takes
        std::string(256, 'x'),      // one too long
        "",                         // zero length
        std::nullopt,               // Null
    };
    auto path = test::newDatabaseFile("TableLoaderPatterns");
    auto db = Database::open(path);
    test::createWorkTables(*db);
    db->beginTrans();
    for (const char* name : {"tChange", "tChangeField", "tHistory", "tAddDelete"}) {
        auto loader = db->storage().loader(name);
        const jet::TableLayout& t = loader->table();
        std::vector<Value> fixed(t.columns.size());
        std::vector<int> columns;
        for (std::size_t k = 0; k < t.columns.size(); ++k) {
            const std::string& c = t.columns[k].name;
            if (c == "KeyValue" || c == "FieldName") {
                columns.push_back(static_cast<int>(k));
            } else {
                fixed[k] = c == "hDate" ? Value::date(45000.25) : Value::boolean(k % 2 == 0);
            }
        }
        const jet::TableLoader::Pattern pattern = loader->pattern(fixed, columns);
        for (const auto& text : texts) {
            SCOPED_TRACE(std::string(name) + ": " + text.value_or("(Null)").substr(0, 20));
            std::vector<Value> whole = fixed;
            std::vector<const std::string*> given;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                // The second text a row takes stays plain, so that each case meets each
                // column on its own.
                static const std::string plain = "Field";
                const std::string* s = i == 0 ? (text ? &*text : nullptr) : &plain;
                given.push_back(s);
                whole[static_cast<std::size_t>(columns[i])] = s ? Value::text(*s) : Value();
            }
            jet::TableLoader::Encoded expected;
            std::optional<int> refused;
            try {
                loader->encode(whole, expected);
            } catch (const DbError& e) {
                refused = e.number();
            }
            jet::TableLoader::Encoded got;
            got.bytes = {1, 2, 3}; // room left over from a row before
            try {
                loader->encode(pattern, given, got);
                EXPECT_FALSE(refused) << "not refused";
                EXPECT_EQ(got.bytes, expected.bytes);
                ASSERT_EQ(got.keys.size(), expected.keys.size());
                for (std::size_t k = 0; k < got.keys.size(); ++k) {
                    EXPECT_EQ(got.keys[k].bytes, expected.keys[k].bytes);
                    EXPECT_EQ(got.keys[k].allNull, expected.keys[k].allNull);
                    EXPECT_EQ(got.keys[k].left, expected.keys[k].left);
                }
            } catch (const DbError& e) {
                EXPECT_EQ(std::optional<int>(e.number()), refused) << e.what();
            }
        }
    }
    db->rollback();
}

// Rows of a table without indexes may be given as the bytes encode() made: they are stored as
// the rows themselves would be. An indexed table's rows need their entries, so it refuses them.
TEST(TableLoader, RowsGivenAsTheirBytesAreStoredAsTheRowsWouldBe) {
    auto path = test::newDatabaseFile("TableLoaderBytes");
    auto db = Database::open(path);
    test::createWorkTables(*db);
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 2000; ++i) {
        rows.push_back({i % 97 == 0 ? Value() : Value::text("K" + std::to_string(i)),
                        Value::boolean(i % 3 == 0)});
    }
    db->beginTrans();
    {
        auto loader = db->storage().loader("tAddDelete");
        EXPECT_FALSE(loader->indexed());
        jet::TableLoader::Encoded encoded;
        for (const auto& r : rows) {
            loader->encode(r, encoded);
            loader->append(std::span<const std::uint8_t>(encoded.bytes));
        }
        loader->finish();
        auto indexed = db->storage().loader("tChange");
        EXPECT_TRUE(indexed->indexed());
        indexed->encode(change(Value::text("K1")), encoded);
        EXPECT_THROW(indexed->append(std::span<const std::uint8_t>(encoded.bytes)),
                     std::invalid_argument);
    }
    db->commitTrans();
    EXPECT_EQ(rowsOf(*db, "tAddDelete"), rows);
}

// Rows packed several to a buffer, the indexed table's with their keys, are stored as the rows
// appended one by one would be; a refused row leaves the rows packed before it as they were.
TEST(TableLoader, PackedRowsAreStoredAsTheRowsWouldBe) {
    auto path = test::newDatabaseFile("TableLoaderPacked");
    auto db = Database::open(path);
    test::createWorkTables(*db);
    struct Case {
        const char* table;
        std::function<std::vector<Value>(int)> row; // the whole row i
        std::vector<int> texts;                     // the columns the pattern leaves to rows
        std::vector<Value> fixed;
    };
    const std::vector<Case> cases = {
        // Keys in no order, some beyond ASCII: the index is sorted from the packed keys.
        {"tChange",
         [](int i) {
             const int k = (i * 7919) % 3000;
             return change(Value::text((k % 5 == 0 ? "\xc3\xa9" : "k") + std::to_string(k)), true);
         },
         {0},
         {Value(), Value::boolean(true), Value::boolean(true)}},
        // Null keys take the whole row's way; one-letter keys are too short to be compressed.
        {"tAddDelete",
         [](int i) {
             return std::vector<Value>{i % 97 == 0   ? Value()
                                       : i % 89 == 0 ? Value::text("Z")
                                                     : Value::text("K" + std::to_string(i)),
                                       Value::boolean(false)};
         },
         {0},
         {Value(), Value::boolean(false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 3000; ++i) {
            rows.push_back(c.row(i));
        }
        db->beginTrans();
        {
            auto loader = db->storage().loader(c.table);
            const jet::TableLoader::Pattern pattern = loader->pattern(c.fixed, c.texts);
            // Two buffers, the second filled after a refused row.
            jet::TableLoader::Packed packed[2];
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const Value& v = rows[i][static_cast<std::size_t>(c.texts[0])];
                const std::string text = v.isNull() ? "" : v.asText();
                const std::string* const texts[] = {v.isNull() ? nullptr : &text};
                jet::TableLoader::Packed& out = packed[i < rows.size() / 2 ? 0 : 1];
                if (i == rows.size() / 2) {
                    const std::string tooLong(300, 'x');
                    const std::string* const refused[] = {&tooLong};
                    EXPECT_THROW(loader->encode(pattern, refused, packed[0]), DbError);
                }
                loader->encode(pattern, texts, out);
            }
            EXPECT_EQ(packed[0].size() + packed[1].size(), rows.size());
            loader->append(packed[0]);
            loader->append(packed[1]);
            loader->finish();
        }
        db->commitTrans();
        EXPECT_EQ(rowsOf(*db, c.table), rows);
        EXPECT_TRUE(jet::IndexChecker::checkAll(db->storage().jet()).empty());
    }
    Recordset rs = db->openRecordset("SELECT KeyValue FROM tChange WHERE KeyValue = 'k2718';",
                                     RecordsetType::Snapshot);
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.value("KeyValue").asText(), "k2718");
}

} // namespace
} // namespace corvane::db
