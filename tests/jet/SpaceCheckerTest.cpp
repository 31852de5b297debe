// A space checker kept across runs reads again only the tables whose pages changed: after each
// kind of change (rows written that take new pages, one of them then marked free, a data page
// handed to another table, a table's definition damaged, a page dropped from a table's map) its
// report is the one a new checker makes, the change shows in it, and after the rollback it is the
// first report again; also when the same changes come again and find what was kept at each size
// of the file.

#include "TestPaths.h"

#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/space/DataPage.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/SpaceChecker.h"
#include "db/jet/space/UsageMapWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;

void expectSameReport(const SpaceChecker::Report& got, const SpaceChecker::Report& want) {
    EXPECT_EQ(got.problems, want.problems);
    EXPECT_EQ(got.unclaimed, want.unclaimed);
    EXPECT_EQ(got.freePages, want.freePages);
    EXPECT_EQ(got.skipped, want.skipped);
}

bool sameReport(const SpaceChecker::Report& a, const SpaceChecker::Report& b) {
    return a.problems == b.problems && a.unclaimed == b.unclaimed && a.freePages == b.freePages &&
           a.skipped == b.skipped;
}

// The first data page of `table` that its map lists.
std::uint32_t firstDataPage(JetDatabase& db, const TableLayout& table) {
    for (std::uint32_t n : UsageMapWriter(db.pager(), table.usedPagesRow).pages()) {
        if ((*db.pager().read(n))[0] == PageData) {
            return n;
        }
    }
    ADD_FAILURE() << "no data page in " << table.name;
    return 0;
}

struct Change {
    const char* name;
    std::function<void(const std::shared_ptr<JetDatabase>&)> make;
};

TEST(SpaceCheckerTest, KeptCheckerReportsWhatANewOneDoes) {
    const Change changes[] = {
        {"rows with long memos on new pages, the last of them marked free",
         [](const std::shared_ptr<JetDatabase>& db) {
             auto t = db->findTable("CustomersNew");
             IndexUpkeep upkeep(db);
             TableWriter w(db, t);
             w.setObserver(upkeep.observer());
             for (int i = 0; i < 3; ++i) {
                 std::vector<Value> row(t->columns.size());
                 row[0] = Value::longInt(90000 + i);
                 row[6] = Value::boolean(true);
                 row[7] = Value::memo(std::string(5000, static_cast<char>('a' + i)));
                 w.insertRow(row);
             }
             PageAllocator::markFree(db->pager(), db->pager().pageCount() - 1);
         }},
        {"a data page handed to another table",
         [](const std::shared_ptr<JetDatabase>& db) {
             auto old = db->findTable("CustomersOld");
             auto other = db->findTable("TypesA");
             PageBuffer& page = db->pager().modify(firstDataPage(*db, *old));
             for (int k = 0; k < 4; ++k) {
                 page[4 + k] = static_cast<std::uint8_t>(other->defPage >> (8 * k));
             }
         }},
        {"a table's definition page damaged",
         [](const std::shared_ptr<JetDatabase>& db) {
             db->pager().modify(db->findTable("TypesB")->defPage)[0] = 0x7f;
         }},
        {"a data page dropped from its table's map",
         [](const std::shared_ptr<JetDatabase>& db) {
             auto t = db->findTable("CustomersOld");
             const std::uint32_t n = firstDataPage(*db, *t);
             UsageMapWriter(db->pager(), t->usedPagesRow).remove(n);
         }},
    };
    const fs::path file =
        test::copyFixture(test::fixturesDir() / "generated/compare-basic.mdb", "SpaceCheckerTest");
    auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    SpaceChecker kept(*db);
    const SpaceChecker::Report before = kept.run();
    expectSameReport(before, SpaceChecker::check(*db));
    // Twice over, so that the second round finds what the first kept at each size.
    for (int round = 0; round < 2; ++round) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round + 1));
            db->pager().begin();
            c.make(db);
            const SpaceChecker::Report changed = kept.run();
            expectSameReport(changed, SpaceChecker::check(*db));
            EXPECT_FALSE(sameReport(changed, before)) << "the change does not show";
            expectSameReport(kept.run(), changed);
            db->pager().rollback();
            expectSameReport(kept.run(), before);
        }
    }
}

} // namespace
} // namespace corvane::jet
