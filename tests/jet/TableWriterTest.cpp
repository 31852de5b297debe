// Writing rows into copies of real Jet 4 files, read back by our reader and, where they are
// installed, by mdbtools and mdb-reader.

#include "db/jet/rows/TableWriter.h"
#include "OtherReaders.h"
#include "TestPaths.h"
#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/UsageMap.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. The vectors are compared whole, so a single changed,
// added or lost byte makes a before-and-after check fail.
std::vector<std::uint8_t> fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Stands in for index upkeep: records the calls, and can refuse a row like a unique key.
struct RecordingObserver : RowObserver {
    int inserted = 0, updated = 0, deleted = 0;
    // Refuses each insert for as long as it is set, whatever the count.
    bool refuse = false;
    int refuseAt = 0; // refuses the insert of that number (1 = the first) when not 0
    void rowInserted(const TableLayout&, RowId, const std::vector<Value>&) override {
        // Counted before the check, so a refused insert counts too and refuseAt is 1-based: with
        // refuseAt 3, two rows pass and the third throws. A refuseAt of 0 never matches, as the
        // count is at least 1 here.
        ++inserted;
        if (refuse || inserted == refuseAt) {
            // Thrown out of the writer's own call, so the tests see how insertRow and insertRows
            // clean up when the index side says no.
            throw DbError(err::DuplicateKey, "The changes were not successful because they "
                                             "would create duplicate values in the index.");
        }
    }
    void rowUpdated(const TableLayout&, RowId, const std::vector<Value>&,
                    const std::vector<Value>&) override {
        ++updated;
    }
    void rowDeleted(const TableLayout&, RowId, const std::vector<Value>&) override { ++deleted; }
};

struct Opened {
    std::shared_ptr<JetDatabase> db;
    std::shared_ptr<const TableLayout> table;
};

// Opens for writing and throws when the table is missing, so a test stops here and not on a null
// layout later.
Opened openTable(const fs::path& file, const std::string& name) {
    Opened o;
    o.db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    o.table = o.db->findTable(name);
    if (!o.table) {
        throw std::runtime_error("no table " + name);
    }
    return o;
}

// Every row of `table` as our reader sees it in a fresh handle.
std::vector<std::vector<Value>> readAll(const fs::path& file, const std::string& table) {
    // A handle separate from the writer's, which may still be open, as in the update test. Rows
    // come back in scan order, unsorted, and the tests rely on that when they look for new rows
    // after the old ones.
    auto db = JetDatabase::open(file.string(), Pager::Mode::ReadOnly);
    db->reload();
    auto def = db->findTable(table);
    TableScanner scan = db->scan(def);
    std::vector<std::vector<Value>> rows;
    while (scan.next()) {
        std::vector<Value> row;
        for (std::size_t k = 0; k < def->columns.size(); ++k) {
            // Values are pushed in column order, so row[k] belongs to def->columns[k].
            row.push_back(scan.value(k));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// mdb-reader's view of a table, through the pinned copy in test-tools; null when absent.
nlohmann::json mdbReaderRows(const fs::path& file, const std::string& table) {
    if (!test::haveMdbReader()) {
        // Becomes a JSON null, which callers must test with is_null() before they use size() or an
        // index.
        return nullptr;
    }
    std::string out;
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value. If the output is no JSON, parse throws.
    EXPECT_TRUE(test::runCommand(
        "node '" + test::mdbDumpScript() + "' '" + file.string() + "' '" + table + "'", out))
        << out;
    return nlohmann::json::parse(out);
}

// CustomersNew of compare-basic: CustID (Long), Name Text(50), City Text(40), Balance
// (Currency), Score (Double), Joined (Date), Active (Yes/No), Notes (Memo), Code Text(10).
std::vector<Value> customer(std::int32_t id, const std::string& name, std::string notes) {
    // One value per column, in the table's order. Currency counts ten-thousandths, so 123456 is
    // 12.3456; the date's .5 is noon; Active is true for even ids; Code stays Null.
    return {Value::longInt(id),
            Value::text(name),
            Value::text("Århus"),
            Value::currency(123456),
            Value::real(-0.25),
            Value::date(45000.5),
            Value::boolean(id % 2 == 0),
            Value::memo(std::move(notes)),
            Value::null()};
}

TEST(TableWriterTest, InsertedRowsReadBackWithEveryKindOfLongValue) {
    fs::path file =
        test::copyFixture(test::fixturesDir() / "generated/compare-basic.mdb", "TableWriterInsert");
    // A Jet 4 page has 4096 bytes, so 6000 characters don't fit on one even at a byte each. The
    // differing last letter shows up a value cut short or joined wrongly.
    std::string big(6000, 'x');
    big.back() = 'Z';
    // With the character added below, 3001 characters at two bytes each make 6002 bytes, again
    // more than a page.
    std::string wide(3000, 'x');
    wide += "\xE4\xB8\xAD"; // a CJK character keeps the value out of the compressed form
    const std::vector<std::string> notes = {"short", std::string(200, 'm'), big, wide, ""};
    {
        Opened o = openTable(file, "CustomersNew");
        // The table's layout is const and shared, so the flag is set on a copy. Only this writer
        // sees it; the definition in the file stays as it is.
        auto def = std::make_shared<TableLayout>(*o.table);
        def->columns[static_cast<std::size_t>(def->findColumn("Notes"))].allowZeroLength = true;
        TableWriter w(o.db, def);
        RecordingObserver seen;
        // Needed for this table: without an observer the writer refuses an indexed table with
        // NotSupported, as the last test shows.
        w.setObserver(&seen);
        std::uint32_t before = w.rowCount();
        for (std::size_t k = 0; k < notes.size(); ++k) {
            w.insertRow(customer(9000 + static_cast<std::int32_t>(k), "New " + std::to_string(k),
                                 notes[k]));
        }
        EXPECT_EQ(w.rowCount(), before + notes.size());
        EXPECT_EQ(seen.inserted, static_cast<int>(notes.size()));
    }
    auto rows = readAll(file, "CustomersNew");
    // The fixture holds 505 rows. New ones are expected behind them in insert order, so note k is
    // in rows[505 + k].
    ASSERT_EQ(rows.size(), 505u + notes.size());
    for (std::size_t k = 0; k < notes.size(); ++k) {
        const auto& r = rows[505 + k];
        EXPECT_EQ(r[0], Value::longInt(9000 + static_cast<std::int32_t>(k)));
        EXPECT_EQ(r[1], Value::text("New " + std::to_string(k)));
        EXPECT_EQ(r[2], Value::text("Århus"));
        EXPECT_EQ(r[3], Value::currency(123456));
        EXPECT_EQ(r[4], Value::real(-0.25));
        EXPECT_EQ(r[5], Value::date(45000.5));
        // The ids start at the even number 9000, so id and k are even together.
        EXPECT_EQ(r[6], Value::boolean(k % 2 == 0));
        EXPECT_EQ(r[7], Value::memo(notes[k])) << "memo " << k;
        EXPECT_TRUE(r[8].isNull());
    }
    nlohmann::json other = mdbReaderRows(file, "CustomersNew");
    CORVANE_REQUIRE_TOOLS(!other.is_null(), "mdb-reader");
    ASSERT_EQ(other.size(), 505u + notes.size());
    for (std::size_t k = 0; k < notes.size(); ++k) {
        const auto& r = other[505 + k];
        EXPECT_EQ(r["Name"], "New " + std::to_string(k));
        EXPECT_EQ(r["City"], "Århus");
        EXPECT_EQ(r["Balance"], "12.3456");
        EXPECT_EQ(r["Active"], k % 2 == 0);
        EXPECT_EQ(r["Notes"], notes[k]) << "memo " << k;
    }
}

TEST(TableWriterTest, ManyInsertsInOneTransactionFillNewPagesKnownToEveryMap) {
    fs::path file =
        test::copyFixture(test::fixturesDir() / "generated/compare-basic.mdb", "TableWriterBulk");
    const int count = 3000;
    std::vector<std::uint32_t> pages;
    {
        Opened o = openTable(file, "msysNotes");
        // The writer below gets no observer, which is accepted only for a table without indexes.
        ASSERT_TRUE(o.table->realIndexes.empty());
        TableWriter w(o.db, o.table);
        // A single transaction spans the 3000 inserts, so later rows must find the pages that
        // earlier ones added before anything is committed.
        o.db->pager().begin();
        for (int k = 0; k < count; ++k) {
            w.insertRow({Value::text("row " + std::to_string(k)), Value::date(40000 + k)});
        }
        o.db->pager().commit();
        EXPECT_EQ(w.rowCount(), 3u + count);
        // The table's own map of used pages is set against the global map: a page the table owns
        // must not be listed as free, or it could be handed out twice.
        pages = UsageMap::read(o.db->pager(), Format::Jet4, o.table->usedPagesRow).pages();
        for (std::uint32_t p : pages) {
            EXPECT_FALSE(PageAllocator::isFree(o.db->pager(), p)) << "page " << p;
        }
        // Pages beyond the end of the file stay free in the global map.
        EXPECT_TRUE(PageAllocator::isFree(o.db->pager(), o.db->pager().pageCount()));
    }
    // Makes sure the loop over the pages had something to check and that the inserts went well
    // past the first page.
    EXPECT_GT(pages.size(), 10u);
    auto rows = readAll(file, "msysNotes");
    ASSERT_EQ(rows.size(), 3u + count);
    EXPECT_EQ(rows.back()[0], Value::text("row " + std::to_string(count - 1)));
    EXPECT_EQ(rows.back()[1], Value::date(40000 + count - 1));

    CORVANE_REQUIRE_TOOLS(test::haveCommand("mdb-count"), "mdbtools");
    std::string n;
    test::runCommand("mdb-count '" + file.string() + "' msysNotes", n);
    EXPECT_EQ(std::stoi(n), 3 + count);
    nlohmann::json other = mdbReaderRows(file, "msysNotes");
    CORVANE_REQUIRE_TOOLS(!other.is_null(), "mdb-reader");
    ASSERT_EQ(other.size(), 3u + count);
    EXPECT_EQ(other.back()["Note"], "row " + std::to_string(count - 1));
}

TEST(TableWriterTest, UpdatesInPlaceAndByMovingKeepTheRowId) {
    fs::path file =
        test::copyFixture(test::fixturesDir() / "generated/compare-basic.mdb", "TableWriterUpdate");
    Opened o = openTable(file, "CustomersNew");
    TableWriter w(o.db, o.table);
    RecordingObserver seen;
    w.setObserver(&seen);
    // Fill a page so that the first row cannot grow where it is.
    RowId id = w.insertRow(customer(7001, "Small", "a"));
    for (int k = 0; k < 60; ++k) {
        w.insertRow(customer(7100 + k, std::string(50, 'f'), std::string(60, 'n')));
    }
    std::vector<Value> v = customer(7001, "Smaller", "b");
    // The id returned must be the one passed in, wherever the data ends up, since the later reads,
    // updates and the delete go on using it.
    EXPECT_EQ(w.updateRow(id, v), id);
    EXPECT_EQ(w.readRow(id)[1], Value::text("Smaller"));

    v = customer(7001, std::string(50, 'G'), std::string(64, 'g')); // grows: moves away
    EXPECT_EQ(w.updateRow(id, v), id);
    EXPECT_EQ(w.readRow(id), v);
    v = customer(7001, "Moved again", std::string(5000, 'h')); // the moved row changes again
    EXPECT_EQ(w.updateRow(id, v), id);
    EXPECT_EQ(w.readRow(id), v);
    EXPECT_EQ(seen.updated, 3);
    // 505 rows from the fixture plus 61 inserted here; the updates must not change the number.
    const std::uint32_t count = w.rowCount();

    auto rows = readAll(file, "CustomersNew");
    EXPECT_EQ(rows.size(), count);
    // 0 would mean the moved row was lost, 2 that it was read at its old place as well.
    int found = 0;
    for (const auto& r : rows) {
        found += r[0] == Value::longInt(7001) ? 1 : 0;
    }
    EXPECT_EQ(found, 1) << "a moved row is read once, at its new place";

    // The delete goes through the first id and must also remove the data at its new place. The
    // export below looks for the text "Moved again" to prove it.
    w.deleteRow(id);
    EXPECT_EQ(w.rowCount(), count - 1);
    EXPECT_EQ(seen.deleted, 1);
    EXPECT_EQ(readAll(file, "CustomersNew").size(), count - 1);
    try {
        w.deleteRow(id);
        FAIL() << "a deleted row was deleted again";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::NoCurrentRecord);
    }

    CORVANE_REQUIRE_TOOLS(test::haveCommand("mdb-export"), "mdbtools");
    std::string csv;
    EXPECT_TRUE(test::runCommand("mdb-export '" + file.string() + "' CustomersNew", csv));
    EXPECT_EQ(csv.find("Moved again"), std::string::npos);
    nlohmann::json other = mdbReaderRows(file, "CustomersNew");
    CORVANE_REQUIRE_TOOLS(!other.is_null(), "mdb-reader");
    EXPECT_EQ(other.size(), count - 1);
}

TEST(TableWriterTest, RefusedValuesLeaveTheFileUntouched) {
    fs::path file = test::copyFixture(test::fixturesDir() / "generated/compare-basic.mdb",
                                      "TableWriterRefused");
    Opened o = openTable(file, "CustomersNew");
    auto def = std::make_shared<TableLayout>(*o.table);
    def->columns[static_cast<std::size_t>(def->findColumn("City"))].required = true;
    // The file's fields carry no AllowZeroLength property (so they take ''); this one says No.
    def->columns[1].zeroLengthChecked = true;
    TableWriter w(o.db, def);
    RecordingObserver seen;
    w.setObserver(&seen);
    // Taken after opening, so a difference at the end can only come from the refused inserts.
    const auto original = fileBytes(file);

    struct Case {
        const char* what;
        int column;
        Value value;
        int error;
    };
    // Each case puts one bad value into a row that is otherwise valid, so the error number points
    // to that value. Column is the zero-based position in customer(): 8 is Code, a Text(10), given
    // 11 characters.
    const std::vector<Case> cases = {
        {"text longer than its field", 8, Value::text(std::string(11, 'c')), err::FieldTooSmall},
        {"Null in a required field", 2, Value::null(), err::FieldRequired},
        {"'' where zero length is not allowed", 1, Value::text(""), err::ZeroLengthNotAllowed},
        {"text in a Long field", 0, Value::text("12"), err::TypeMismatch},
        {"a Double too large for Currency", 3, Value::real(1e300), err::NumericOverflow},
        {"a number in a Memo field", 7, Value::longInt(5), err::TypeMismatch},
    };
    for (const Case& c : cases) {
        std::vector<Value> row = customer(8001, "Refused", "x");
        row[static_cast<std::size_t>(c.column)] = c.value;
        try {
            w.insertRow(row);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), c.error) << c.what << ": " << e.what();
        }
    }
    // A row refused by the index check (after it was written) leaves no trace either.
    seen.refuse = true;
    try {
        // The note of 9000 characters needs more than two pages, so undoing the insert has to
        // cover long-value pages as well as the row.
        w.insertRow(customer(8002, "Duplicate", std::string(9000, 'd')));
        ADD_FAILURE() << "the observer's refusal was ignored";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::DuplicateKey);
    }
    // One comparison covers the six refused values and the refused key.
    EXPECT_EQ(fileBytes(file), original);
    EXPECT_EQ(w.rowCount(), 505u);
}

// Rows written together land all of them, in order, or none: a value refused by the checks or
// a row refused by the index upkeep, even the last one, leaves the file as it was.
TEST(TableWriterTest, RowsWrittenTogetherLandAllOrNone) {
    fs::path file = test::copyFixture(test::fixturesDir() / "generated/compare-basic.mdb",
                                      "TableWriterRowsTogether");
    const std::vector<std::vector<Value>> good = {
        customer(9001, "First", "short"),
        customer(9002, "Second", std::string(9000, 'm')),
        customer(9003, "Third", std::string(300, 'n')),
    };
    {
        Opened o = openTable(file, "CustomersNew");
        TableWriter w(o.db, o.table);
        RecordingObserver seen;
        w.setObserver(&seen);
        const auto original = fileBytes(file);

        std::vector<std::vector<Value>> tooLong = good;
        // The bad value is in the last row, behind two good ones that must not land either.
        tooLong.back()[8] = Value::text(std::string(11, 'c'));
        try {
            w.insertRows(tooLong);
            ADD_FAILURE() << "a text too long for its field was accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::FieldTooSmall);
        }
        EXPECT_EQ(fileBytes(file), original);

        // refuseAt is compared with this running count, so it starts again at 0 to make 3 mean the
        // third row of the next batch.
        seen.inserted = 0;
        seen.refuseAt = 3;
        EXPECT_THROW(w.insertRows(good), DbError);
        EXPECT_EQ(fileBytes(file), original);
        EXPECT_EQ(w.rowCount(), 505u);

        seen.refuseAt = 0;
        // The same writer must still work after two refused batches: 505 + 3 gives 508.
        w.insertRows(good);
        EXPECT_EQ(w.rowCount(), 508u);
    }
    auto rows = readAll(file, "CustomersNew");
    ASSERT_EQ(rows.size(), 508u);
    for (std::size_t k = 0; k < good.size(); ++k) {
        EXPECT_EQ(rows[505 + k], good[k]) << "row " << k;
    }
}

TEST(TableWriterTest, RefusesWhatItCannotWriteExactly) {
    {
        fs::path file = test::copyFixture(test::fixturesDir() / "generated/compare-basic.mdb",
                                          "TableWriterNoIndexUpkeep");
        Opened o = openTable(file, "CustomersNew");
        TableWriter w(o.db, o.table);
        try {
            // No observer was set, so the indexes could not follow the new row.
            w.insertRow(customer(1, "x", "y"));
            ADD_FAILURE() << "an indexed table was written without index upkeep";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::NotSupported);
        }
    }
}

} // namespace
} // namespace corvane::jet
