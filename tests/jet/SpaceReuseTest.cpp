// Space taken again: tables emptied and refilled, dropped and made again, run after run on a
// copy of compare-basic; pages freed and reused inside one transaction and rolled back; a file
// whose global usage map is of the reference kind; updates that keep stored values the field's
// rules would refuse today. After each run the file is checked page by page (SpaceChecker),
// index by index (IndexChecker) and by mdb-reader and mdbtools.

#include "OtherReaders.h"
#include "TestPaths.h"
#include "WorkTableSpecs.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/schema/SchemaWriter.h"
#include "db/jet/space/DataPageWriter.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/SpaceChecker.h"
#include "db/jet/space/UsageMapWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::vector<Value>>;

// A row of `table` for round `round`, number `i`: every text field gets a distinct value.
std::vector<Value> rowFor(const TableLayout& table, int round, int i) {
    std::vector<Value> row;
    for (const ColumnDef& c : table.columns) {
        if (c.type == dbBoolean) {
            row.push_back(Value::boolean((i + round) % 3 == 0));
        } else {
            std::string v = "R" + std::to_string(round) + "-" + std::to_string(i);
            v.resize(std::min<std::size_t>(v.size(), c.textSize(true)));
            row.push_back(Value::text(c.textSize(true) < 8 ? std::to_string(i % 1000) : v));
        }
    }
    return row;
}

Rows allRows(const std::shared_ptr<JetDatabase>& db, const std::string& name) {
    Rows out;
    auto t = db->findTable(name);
    TableScanner scan = db->scan(t);
    while (scan.next()) {
        std::vector<Value> row;
        for (std::size_t k = 0; k < t->columns.size(); ++k) {
            row.push_back(scan.value(k));
        }
        out.push_back(std::move(row));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        for (std::size_t k = 0; k < a.size(); ++k) {
            const std::string x = a[k].debugString(), y = b[k].debugString();
            if (x != y) {
                return x < y;
            }
        }
        return false;
    });
    return out;
}

// Everything in the file before the test's writes that must be the same afterwards.
struct Baseline {
    std::map<std::string, Rows> userRows;
    SpaceChecker::Report space;
};

const char* const kUserTables[] = {"CustomersNew", "CustomersOld", "PartsNew", "PartsOld",
                                   "TypesA",       "TypesB",       "tAddress", "msysNotes"};

Baseline baselineOf(const fs::path& file) {
    auto db = JetDatabase::open(file.string());
    Baseline b;
    for (const char* t : kUserTables) {
        if (db->findTable(t)) {
            b.userRows[t] = allRows(db, t);
        }
    }
    b.space = SpaceChecker::check(*db);
    return b;
}

void checkWithOtherReaders(const fs::path& file, const std::map<std::string, std::size_t>& counts) {
    CORVANE_REQUIRE_READERS();
    const std::string f = "'" + file.string() + "'";
    const fs::path log = file.string() + ".oracle";
    EXPECT_TRUE(test::oracleAgrees({file}, log)) << "see " << log;
    EXPECT_EQ(std::system(("mdb-schema " + f + " access >/dev/null 2>&1").c_str()), 0);
    for (const auto& [table, count] : counts) {
        const fs::path out = file.string() + "." + table + ".count";
        std::string cmd = "mdb-count " + f + " " + table + " >'" + out.string() + "' 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << table;
        std::ifstream in(out);
        std::size_t n = 0;
        in >> n;
        EXPECT_EQ(n, count) << "mdbtools counts the rows of " << table;
        cmd = "mdb-export " + f + " " + table + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << table;
    }
}

// The file after the test's writes: pages accounted for as before (no new leak, nothing both
// free and used), indexes as the rows give them, user tables untouched, the work tables'
// counts right in our reader and in two others.
void expectSound(const fs::path& file, const Baseline& before,
                 const std::map<std::string, std::size_t>& counts) {
    {
        auto db = JetDatabase::open(file.string());
        SpaceChecker::Report now = SpaceChecker::check(*db);
        EXPECT_EQ(now.problems, std::vector<std::string>{});
        EXPECT_EQ(now.skipped, before.space.skipped);
        const std::set<std::uint32_t> leaked(before.space.unclaimed.begin(),
                                             before.space.unclaimed.end());
        for (std::uint32_t n : now.unclaimed) {
            EXPECT_TRUE(leaked.count(n) != 0) << "page " << n << " is in use but nothing owns it";
        }
        EXPECT_EQ(IndexChecker::checkAll(*db), std::vector<std::string>{});
        for (const auto& [name, rows] : before.userRows) {
            EXPECT_EQ(allRows(db, name), rows) << name;
        }
        for (const auto& [name, count] : counts) {
            auto t = db->findTable(name);
            ASSERT_NE(t, nullptr) << name;
            EXPECT_EQ(t->rowCount, count) << name;
            EXPECT_EQ(allRows(db, name).size(), count) << name;
        }
    }
    checkWithOtherReaders(file, counts);
}

class SpaceReuseTest : public ::testing::Test {
protected:
    fs::path copy(const std::string& fixture) {
        return test::copyFixture(test::fixturesDir() / fixture,
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    static std::shared_ptr<JetDatabase> openRw(const fs::path& file) {
        return JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    }

    // Inside the caller's transaction, or in one of its own when none is open.
    static void emptyTable(const std::shared_ptr<JetDatabase>& db, IndexUpkeep& upkeep,
                           const std::string& name) {
        auto t = db->findTable(name);
        std::vector<RowId> ids;
        for (TableScanner scan = db->scan(t, {}); scan.next();) {
            ids.push_back(scan.rowId());
        }
        TableWriter w(db, t);
        w.setObserver(upkeep.observer());
        db->pager().begin();
        for (RowId id : ids) {
            w.deleteRow(id);
        }
        db->pager().commit();
    }
    using RowMaker = std::function<std::vector<Value>(const TableLayout&, int round, int i)>;
    static void fill(const std::shared_ptr<JetDatabase>& db, IndexUpkeep& upkeep,
                     const std::string& name, int round, int n, const RowMaker& make = rowFor) {
        auto t = db->findTable(name);
        TableWriter w(db, t);
        w.setObserver(upkeep.observer());
        db->pager().begin();
        for (int i = 0; i < n; ++i) {
            w.insertRow(make(*t, round, i));
        }
        db->pager().commit();
    }
};

// Once warm, a run that empties the three result tables and fills them again takes no page
// more than the runs before it: deleted rows' pages are given back and taken again.
TEST_F(SpaceReuseTest, EmptyingAndRefillingTablesKeepsTheFileSize) {
    const fs::path file = copy("generated/compare-basic.mdb");
    const Baseline before = baselineOf(file);
    const std::map<std::string, int> sizes{
        {"tChange", 700}, {"tAddDelete", 900}, {"tChangeField", 600}};
    std::vector<std::uint32_t> pages;
    {
        auto db = openRw(file);
        IndexUpkeep upkeep(db);
        SchemaWriter schema(db, &upkeep);
        for (const WorkTableSpec& t : workTableSpecsDroppedOnExit()) {
            if (sizes.count(t.name) != 0) {
                schema.createTable(t.name, t.fields, t.indexes);
            }
        }
        for (int round = 0; round < 20; ++round) {
            for (const auto& [name, n] : sizes) {
                const int rows = n - (round % 4) * 70; // a little fewer now and then
                if (name == "tChangeField") {
                    // Emptied and filled in one transaction: its freed pages come back at once.
                    db->pager().begin();
                    emptyTable(db, upkeep, name);
                    fill(db, upkeep, name, round, rows);
                    db->pager().commit();
                } else {
                    emptyTable(db, upkeep, name);
                    fill(db, upkeep, name, round, rows);
                }
            }
            pages.push_back(db->pager().pageCount());
        }
    }
    for (std::size_t r = 3; r < pages.size(); ++r) {
        EXPECT_LE(pages[r], pages[2]) << "round " << r;
    }
    expectSound(
        file, before,
        {{"tChange", 700 - 3 * 70}, {"tAddDelete", 900 - 3 * 70}, {"tChangeField", 600 - 3 * 70}});
}

// Dropping the five work tables on exit and making them again on the next run reuses the
// pages the drop gave back.
TEST_F(SpaceReuseTest, DroppingAndMakingTablesAgainKeepsTheFileSize) {
    const fs::path file = copy("generated/compare-basic.mdb");
    const Baseline before = baselineOf(file);
    const std::map<std::string, int> rows{
        {"tChange", 500}, {"tAddDelete", 300}, {"tChangeField", 400}, {"tCtrl", 1}, {"tField", 12}};
    std::vector<std::uint32_t> pages;
    {
        auto db = openRw(file);
        IndexUpkeep upkeep(db);
        SchemaWriter schema(db, &upkeep);
        for (int round = 0; round < 20; ++round) {
            if (round > 0) {
                for (const WorkTableSpec& t : workTableSpecsDroppedOnExit()) {
                    schema.dropTable(t.name);
                }
            }
            for (const WorkTableSpec& t : workTableSpecsDroppedOnExit()) {
                schema.createTable(t.name, t.fields, t.indexes);
                fill(db, upkeep, t.name, round, rows.at(t.name));
            }
            pages.push_back(db->pager().pageCount());
        }
    }
    // Once in the first rounds a usage map may outgrow its inline form (the free-space map of
    // the catalog's long values, as values are released and taken again) and take its bitmap
    // pages; from then on the file keeps its size.
    EXPECT_LE(pages[4], pages[1] + 2);
    for (std::size_t r = 5; r < pages.size(); ++r) {
        EXPECT_LE(pages[r], pages[4]) << "round " << r;
    }
    std::map<std::string, std::size_t> counts;
    for (const auto& [name, n] : rows) {
        counts[name] = static_cast<std::size_t>(n);
    }
    expectSound(file, before, counts);
}

// Pages freed and taken again inside one transaction: a rollback of the inner group that took
// them leaves them free, a rollback of the whole leaves the dropped table as it was.
TEST_F(SpaceReuseTest, PagesFreedAndTakenAgainInOneTransactionRollBackCleanly) {
    const fs::path file = copy("generated/compare-basic.mdb");
    const Baseline before = baselineOf(file);
    const Rows parts = before.userRows.at("PartsOld");
    std::vector<std::uint32_t> freed;
    {
        auto db = openRw(file);
        IndexUpkeep upkeep(db);
        SchemaWriter schema(db, &upkeep);
        const WorkTableSpec tChange = workTableSpecsDroppedOnExit()[0];
        Pager& pager = db->pager();
        const std::uint32_t pageCount = pager.pageCount();

        pager.begin();
        schema.dropTable("PartsOld");
        freed = PageAllocator::freePages(pager);
        ASSERT_FALSE(freed.empty());
        schema.createTable(tChange.name, tChange.fields, tChange.indexes);
        fill(db, upkeep, tChange.name, 0, 400);
        EXPECT_LT(PageAllocator::freePages(pager).size(), freed.size()) << "freed pages reused";
        pager.rollback();
        EXPECT_EQ(pager.pageCount(), pageCount);
        db->reload();
        EXPECT_EQ(allRows(db, "PartsOld"), parts);
        EXPECT_EQ(db->findTable("tChange"), nullptr);

        pager.begin();
        schema.dropTable("PartsOld");
        pager.begin();
        schema.createTable(tChange.name, tChange.fields, tChange.indexes);
        fill(db, upkeep, tChange.name, 0, 400);
        pager.rollback(); // the inner group only
        db->reload();
        EXPECT_EQ(PageAllocator::freePages(pager), freed);
        pager.commit();
    }
    Baseline without = before;
    without.userRows.erase("PartsOld");
    expectSound(file, without, {});
    auto db = JetDatabase::open(file.string());
    EXPECT_EQ(db->findTable("PartsOld"), nullptr);
    EXPECT_EQ(PageAllocator::freePages(db->pager()), freed);
}

// Rows deleted here and there: their pages join the free-space map, and new rows fill them
// (dead rows compacted, their slots taken again) before any page is added. The rows are
// short, so a page runs out of row slots before it runs out of bytes.
TEST_F(SpaceReuseTest, DeletedRowsMakeRoomThatNewRowsTake) {
    const fs::path file = copy("generated/compare-basic.mdb");
    const Baseline before = baselineOf(file);
    auto shortRow = [](const TableLayout&, int, int i) {
        return std::vector<Value>{Value(), Value::boolean(i % 2 == 0)};
    };
    {
        auto db = openRw(file);
        IndexUpkeep upkeep(db);
        const WorkTableSpec tAddDelete = workTableSpecsDroppedOnExit()[1];
        SchemaWriter(db, &upkeep).createTable(tAddDelete.name, tAddDelete.fields, {});
        fill(db, upkeep, "tAddDelete", 0, 3000, shortRow);
        auto t = db->findTable("tAddDelete");
        Pager& pager = db->pager();
        UsageMapWriter owned(pager, t->usedPagesRow);
        UsageMapWriter free(pager, t->freePagesRow);
        const std::vector<std::uint32_t> pages = owned.pages();
        ASSERT_GE(pages.size(), 10u);
        // Full pages have left the free-space map; only the last one is still listed.
        EXPECT_EQ(free.pages(), std::vector<std::uint32_t>{pages.back()});

        std::vector<RowId> ids;
        for (TableScanner scan = db->scan(t, {}); scan.next();) {
            ids.push_back(scan.rowId());
        }
        TableWriter w(db, t);
        w.setObserver(upkeep.observer());
        pager.begin();
        for (std::size_t k = 0; k < ids.size(); k += 3) {
            w.deleteRow(ids[k]);
        }
        pager.commit();
        EXPECT_EQ(free.pages(), pages) << "every page gained room";

        const std::uint32_t pageCount = pager.pageCount();
        fill(db, upkeep, "tAddDelete", 1, 1000, shortRow);
        EXPECT_EQ(owned.pages(), pages);
        EXPECT_EQ(pager.pageCount(), pageCount);
        // Some pages reached the row table's limit: the new rows took dead rows' slots.
        bool reused = false;
        for (std::uint32_t n : pages) {
            PagePtr p = pager.read(n);
            const std::uint16_t count = ByteView(*p).u16(12);
            for (std::uint16_t k = 0; k < count; ++k) {
                reused = reused || DataPageWriter::rowFlags(*p, k) == 0;
            }
        }
        EXPECT_TRUE(reused);
    }
    expectSound(file, before, {{"tAddDelete", 3000 - 1000 + 1000}});
}

// A reference-kind global map (bitmap pages named from page 1) is read, and written: the first
// page appended gets the slot a bitmap page, appended pages are in use, a dropped table's pages
// are free in that bitmap page and taken again.
TEST_F(SpaceReuseTest, WritesAFileWhoseGlobalMapIsOfTheReferenceKind) {
    const fs::path file = copy("access/jet4/testRefGlobalV2000.mdb");
    const Baseline before = baselineOf(file);
    std::vector<std::uint32_t> droppedPages;
    {
        auto db = openRw(file);
        Pager& pager = db->pager();
        EXPECT_FALSE(PageAllocator::isFree(pager, 2));
        EXPECT_TRUE(PageAllocator::freePages(pager).empty());
        EXPECT_TRUE(PageAllocator::mapPages(pager).empty());
        IndexUpkeep upkeep(db);
        SchemaWriter schema(db, &upkeep);
        const WorkTableSpec tChange = workTableSpecsDroppedOnExit()[0];
        schema.createTable(tChange.name, tChange.fields, tChange.indexes);
        EXPECT_EQ(PageAllocator::mapPages(pager).size(), 1u) << "a bitmap page was made";
        fill(db, upkeep, "tChange", 0, 300);
        droppedPages = db->findTable("tChange")->defPages;
        const std::uint32_t end = pager.pageCount();
        schema.dropTable("tChange");
        EXPECT_EQ(PageAllocator::mapPages(pager).size(), 1u);
        for (std::uint32_t n : droppedPages) {
            EXPECT_TRUE(PageAllocator::isFree(pager, n)) << n;
        }
        schema.createTable(tChange.name, tChange.fields, tChange.indexes);
        fill(db, upkeep, "tChange", 1, 300);
        EXPECT_EQ(pager.pageCount(), end) << "the dropped table's pages were taken again";
    }
    expectSound(file, before, {{"tChange", 300}});
}

// An update judges only the values it changes: a stored '' in a field that takes no
// zero-length text (written by another tool) stays when other fields change, and a new ''
// or Null is still refused.
TEST_F(SpaceReuseTest, UpdatesJudgeOnlyTheValuesTheyChange) {
    const fs::path file = copy("generated/compare-basic.mdb");
    auto db = openRw(file);
    IndexUpkeep upkeep(db);
    auto fileTable = db->findTable("CustomersOld");
    const int notes = fileTable->findColumn("Notes");
    const int city = fileTable->findColumn("City");
    const int name = fileTable->findColumn("Name");
    ASSERT_FALSE(fileTable->columns[static_cast<std::size_t>(notes)].allowZeroLength);
    // The file's fields carry no AllowZeroLength property (so they take ''); here they say No.
    auto checked = std::make_shared<TableLayout>(*fileTable);
    checked->columns[static_cast<std::size_t>(notes)].zeroLengthChecked = true;
    checked->columns[static_cast<std::size_t>(name)].zeroLengthChecked = true;
    std::shared_ptr<const TableLayout> t = checked;
    RowId target;
    std::vector<Value> stored;
    for (TableScanner scan = db->scan(t); scan.next();) {
        const Value& v = scan.value(static_cast<std::size_t>(notes));
        if (v.isText() && v.asText().empty() &&
            !scan.value(static_cast<std::size_t>(city)).isNull()) {
            target = scan.rowId();
            for (std::size_t k = 0; k < t->columns.size(); ++k) {
                stored.push_back(scan.value(k));
            }
            break;
        }
    }
    ASSERT_FALSE(stored.empty()) << "compare-basic holds a '' in CustomersOld.Notes";

    auto required = std::make_shared<TableLayout>(*t);
    required->columns[static_cast<std::size_t>(city)].required = true;
    struct Case {
        const char* what;
        std::shared_ptr<const TableLayout> table;
        int column;
        Value value;
        int error; // 0: accepted
    };
    const Case cases[] = {
        {"another field changes", t, name, Value::text("Renamed"), 0},
        {"the '' itself is given again", t, notes, Value::memo(""), 0},
        {"a new '' elsewhere", t, name, Value::text(""), err::ZeroLengthNotAllowed},
        {"a Null into a required field", required, city, Value(), err::FieldRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableWriter w(db, c.table);
        w.setObserver(upkeep.observer());
        std::vector<Value> values = w.readRow(target);
        values[static_cast<std::size_t>(c.column)] = c.value;
        if (c.error == 0) {
            w.updateRow(target, values);
            EXPECT_EQ(w.readRow(target), values);
            EXPECT_EQ(w.readRow(target)[static_cast<std::size_t>(notes)], Value::memo(""));
        } else {
            const std::vector<Value> was = w.readRow(target);
            try {
                w.updateRow(target, values);
                ADD_FAILURE() << "accepted";
            } catch (const DbError& e) {
                EXPECT_EQ(e.number(), c.error);
            }
            EXPECT_EQ(w.readRow(target), was);
        }
    }
    // A Null a required field already holds stays when the row changes elsewhere.
    {
        TableWriter w(db, t);
        w.setObserver(upkeep.observer());
        std::vector<Value> values = w.readRow(target);
        values[static_cast<std::size_t>(city)] = Value();
        w.updateRow(target, values);
    }
    TableWriter w(db, required);
    w.setObserver(upkeep.observer());
    std::vector<Value> values = w.readRow(target);
    values[static_cast<std::size_t>(name)] = Value::text("Again");
    EXPECT_NO_THROW(w.updateRow(target, values));
}

TEST_F(SpaceReuseTest, AWriterWithoutTableOrDatabaseIsRefused) {
    const fs::path file = copy("generated/compare-basic.mdb");
    auto db = openRw(file);
    for (auto make : {+[](std::shared_ptr<JetDatabase> d) { TableWriter(d, nullptr); },
                      +[](std::shared_ptr<JetDatabase> d) {
                          TableWriter(nullptr, d->findTable("PartsNew"));
                      }}) {
        try {
            make(db);
            ADD_FAILURE() << "accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::ObjectInvalid);
        }
    }
}

} // namespace
} // namespace corvane::jet
