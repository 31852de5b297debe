// The global usage map of a file that grows large. Page 1's inline map grows with the file until
// the page cannot hold it (about 125 MB), then becomes a reference map whose bitmap pages each
// cover 32,736 pages; free pages stay free across the change, a rollback puts the inline map
// back, a table spread over several bitmap pages reads the same in our reader, mdb-reader and
// mdbtools, and the file stops at 2 GB.

#include "OtherReaders.h"
#include "TestPaths.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/schema/SchemaWriter.h"
#include "db/jet/space/DataPageWriter.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/SpaceChecker.h"
#include "db/jet/space/UsageMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPagesPerBitmap = (4096 - 4) * 8;
constexpr std::uint32_t kMaxPages = (std::uint32_t{1} << 31) / 4096;

std::uint8_t mapKind(Pager& pager) {
    PagePtr page = pager.read(PageAllocator::kGlobalMapPage);
    return (*page)[DataPageWriter::rowBounds(*page, 0).first];
}

// Appends pages until the file has `total`, committing every few thousand pages so that no
// transaction holds the whole file in memory. Returns the pages appended.
std::vector<std::uint32_t> growTo(Pager& pager, std::uint32_t total) {
    std::vector<std::uint32_t> out;
    while (pager.pageCount() < total) {
        pager.begin();
        for (int k = 0; k < 4096 && pager.pageCount() < total; ++k) {
            out.push_back(PageAllocator::append(pager));
        }
        pager.commit();
    }
    return out;
}

std::string output(const std::string& command) {
    std::string out;
    test::runCommand(command, out);
    return out;
}

// mdb-reader (through test-tools/mdb-dump.mjs) and mdbtools read `table` of `file` whole.
void expectOtherReadersCount(const fs::path& file, const std::string& table, std::size_t rows) {
    const fs::path dump = test::mdbDumpScript();
    CORVANE_REQUIRE_TOOLS(test::haveMdbReader() && test::haveCommand("mdb-count"),
                          "mdb-reader or mdbtools");
    const std::string f = "'" + file.string() + "'";
    EXPECT_EQ(output("mdb-tables -1 " + f), table + "\n");
    EXPECT_EQ(output("mdb-count " + f + " " + table), std::to_string(rows) + "\n");
    // One exported line per row, after the header line.
    const std::string csv = output("mdb-export " + f + " " + table);
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), rows + 1);
    // mdb-reader prints one row per line between the brackets.
    const std::string json = output("node '" + dump.string() + "' " + f + " " + table);
    EXPECT_EQ(static_cast<std::size_t>(std::count(json.begin(), json.end(), '\n')), rows + 2);
    EXPECT_NE(json.find("\"ID\":" + std::to_string(rows) + ","), std::string::npos);
}

std::vector<Value> rowOf(std::int32_t id) {
    std::string label = "row " + std::to_string(id) + " ";
    label.resize(150, static_cast<char>('a' + id % 26));
    return {Value::longInt(id), Value::text(label)};
}

class PageAllocatorTest : public ::testing::Test {
protected:
    fs::path copy(const std::string& fixture) {
        fs::path file =
            test::copyFixture(test::fixturesDir() / fixture,
                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder_ = file.parent_path();
        return file;
    }
    // The files are large: they go once the test has passed.
    void TearDown() override {
        if (!folder_.empty() && !HasFailure()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }

private:
    fs::path folder_;
};

// A file grown past 200 MB: the inline map turns into a reference map when page 1 cannot hold
// it (a rollback of that step leaves the inline map as it was), pages freed before and after the
// change are free, a table filled into them spans two bitmap pages, and every page of the file
// is accounted for.
TEST_F(PageAllocatorTest, AFileGrownPast200MegabytesKeepsEveryPageAccountedFor) {
    const fs::path file = copy("access/jet4/emptyV2000.mdb");
    std::vector<std::uint32_t> unclaimedBefore;
    {
        auto db = JetDatabase::open(file.string());
        unclaimedBefore = SpaceChecker::check(*db).unclaimed;
    }
    std::set<std::uint32_t> freed;
    std::vector<std::uint32_t> bulk;
    std::int32_t rows = 0;
    {
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        Pager& pager = db->pager();
        IndexUpkeep upkeep(db);
        SchemaWriter schema(db, &upkeep);
        schema.createTable(
            "Spread",
            {NewColumn{"ID", dbLong, 0, false, true}, NewColumn{"Label", dbText, 200, true, false}},
            {NewIndex{"PrimaryKey", {"ID"}, true, true}});

        // Below the window: the map grows inline; every 7th page is given back.
        bulk = growTo(pager, 8000);
        pager.begin();
        for (std::size_t i = 0; i < bulk.size(); i += 7) {
            PageAllocator::markFree(pager, bulk[i]);
            freed.insert(bulk[i]);
        }
        pager.commit();
        auto more = growTo(pager, 31800);
        bulk.insert(bulk.end(), more.begin(), more.end());
        ASSERT_EQ(mapKind(pager), 0) << "still inline at 31,800 pages";
        EXPECT_EQ(PageAllocator::freePages(pager),
                  std::vector<std::uint32_t>(freed.begin(), freed.end()));

        // The step past the window, undone: page 1 and the file as they were.
        const PageBuffer page1 = *pager.read(PageAllocator::kGlobalMapPage);
        const std::uint32_t count = pager.pageCount();
        pager.begin();
        for (int k = 0; k < 500; ++k) {
            PageAllocator::append(pager);
        }
        EXPECT_EQ(mapKind(pager), 1);
        EXPECT_EQ(PageAllocator::mapPages(pager).size(), 1u);
        EXPECT_EQ(PageAllocator::freePages(pager),
                  std::vector<std::uint32_t>(freed.begin(), freed.end()));
        pager.rollback();
        EXPECT_EQ(pager.pageCount(), count);
        EXPECT_TRUE(*pager.read(PageAllocator::kGlobalMapPage) == page1);

        // Now for good, on past 200 MB.
        more = growTo(pager, 52000);
        bulk.insert(bulk.end(), more.begin(), more.end());
        ASSERT_EQ(mapKind(pager), 1);
        const std::vector<std::uint32_t> maps = PageAllocator::mapPages(pager);
        ASSERT_EQ(maps.size(), 2u);
        EXPECT_LT(maps[0], kPagesPerBitmap);
        EXPECT_GE(maps[1], kPagesPerBitmap) << "slot 1 got its page when the file reached it";
        EXPECT_EQ(PageAllocator::freePages(pager),
                  std::vector<std::uint32_t>(freed.begin(), freed.end()));
        for (std::uint32_t n : {bulk[1], bulk[20000], bulk[30000], bulk.back(), maps[1]}) {
            EXPECT_FALSE(PageAllocator::isFree(pager, n)) << n;
        }

        // Every 32nd page given back, in both bitmap pages; a table filled until it has taken
        // them all and the file grows again.
        pager.begin();
        for (std::size_t i = 3; i < bulk.size(); i += 32) {
            PageAllocator::markFree(pager, bulk[i]);
            freed.insert(bulk[i]);
        }
        pager.commit();
        EXPECT_EQ(PageAllocator::freePages(pager),
                  std::vector<std::uint32_t>(freed.begin(), freed.end()));
        const std::uint32_t end = pager.pageCount();
        while (pager.pageCount() == end) {
            TableWriter w(db, db->findTable("Spread"));
            w.setObserver(upkeep.observer());
            pager.begin();
            for (int k = 0; k < 2000; ++k) {
                w.insertRow(rowOf(++rows));
            }
            pager.commit();
        }
        EXPECT_TRUE(PageAllocator::freePages(pager).empty()) << "the rows took every free page";

        // The pages nothing took are given back.
        pager.begin();
        for (std::uint32_t n : bulk) {
            if (freed.count(n) == 0) {
                PageAllocator::markFree(pager, n);
            }
        }
        pager.commit();
    }

    auto db = JetDatabase::open(file.string());
    Pager& pager = db->pager();
    EXPECT_GT(fs::file_size(file), 200u * 1024 * 1024);
    EXPECT_EQ(PageAllocator::mapPages(pager).size(),
              (pager.pageCount() + kPagesPerBitmap - 1) / kPagesPerBitmap);
    const SpaceChecker::Report space = SpaceChecker::check(*db);
    EXPECT_EQ(space.problems, std::vector<std::string>{});
    EXPECT_EQ(space.unclaimed, unclaimedBefore);
    EXPECT_EQ(space.freePages.size(), bulk.size() - freed.size());
    EXPECT_EQ(IndexChecker::checkAll(*db), std::vector<std::string>{});

    auto t = db->findTable("Spread");
    ASSERT_NE(t, nullptr);
    const UsageMap used = UsageMap::read(pager, db->header().format, t->usedPagesRow);
    EXPECT_EQ(used.kind(), UsageMap::Reference);
    ASSERT_FALSE(used.pages().empty());
    EXPECT_LT(used.pages().front(), kPagesPerBitmap);
    EXPECT_GE(used.pages().back(), kPagesPerBitmap) << "the table spans both bitmap pages";
    EXPECT_EQ(t->rowCount, static_cast<std::uint32_t>(rows));
    std::int64_t count = 0, sum = 0;
    for (TableScanner scan = db->scan(t); scan.next(); ++count) {
        const std::int32_t id = static_cast<std::int32_t>(scan.value(0).asInt());
        sum += id;
        EXPECT_EQ(scan.value(1), rowOf(id)[1]);
    }
    EXPECT_EQ(count, rows);
    EXPECT_EQ(sum, std::int64_t{rows} * (rows + 1) / 2);

    // A new page is the lowest free one, in the first bitmap page.
    {
        auto rw = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        rw->pager().begin();
        EXPECT_EQ(PageAllocator::allocate(rw->pager()), space.freePages.front());
        rw->pager().rollback();
    }
    expectOtherReadersCount(file, "Spread", static_cast<std::size_t>(rows));
}

// A file just short of 2 GB (sparse, made by growing a copy): its inline map becomes a reference
// map with one bitmap page for each of the 17 slots that cover the file, keeping the pages it
// listed as free; the file takes pages up to the 2 GB line, and the next one is refused.
TEST_F(PageAllocatorTest, TheFileStopsAtTwoGigabytes) {
    const fs::path file = copy("access/jet4/emptyV2000.mdb");
    fs::resize_file(file, std::uint64_t{kMaxPages - 40} * 4096);
    {
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        Pager& pager = db->pager();
        pager.begin();
        EXPECT_EQ(PageAllocator::append(pager), kMaxPages - 40);
        EXPECT_EQ(mapKind(pager), 1);
        EXPECT_EQ(PageAllocator::mapPages(pager).size(), 17u);
        while (pager.pageCount() < kMaxPages) {
            PageAllocator::append(pager);
        }
        try {
            PageAllocator::append(pager);
            ADD_FAILURE() << "a page past 2 GB was given";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::DatabaseFull);
        }
        EXPECT_EQ(pager.pageCount(), kMaxPages);
        pager.commit();
    }
    EXPECT_EQ(fs::file_size(file), std::uint64_t{1} << 31);
    auto db = JetDatabase::open(file.string());
    Pager& pager = db->pager();
    const std::vector<std::uint32_t> maps = PageAllocator::mapPages(pager);
    ASSERT_EQ(maps.size(), 17u);
    for (std::uint32_t n : maps) {
        EXPECT_GE(n, kMaxPages - 40);
    }
    // The blank database's map covers 512 pages and counts those past its 24 as free; the
    // pages the file grew by beyond them count as in use.
    std::vector<std::uint32_t> blank;
    for (std::uint32_t n = 24; n < 512; ++n) {
        blank.push_back(n);
    }
    EXPECT_EQ(PageAllocator::freePages(pager), blank);
    for (std::uint32_t n : {2u, 512u, 300000u, kMaxPages - 41, kMaxPages - 1}) {
        EXPECT_FALSE(PageAllocator::isFree(pager, n)) << n;
    }
    EXPECT_EQ(SpaceChecker::check(*db).problems, std::vector<std::string>{});
}

} // namespace
} // namespace corvane::jet
