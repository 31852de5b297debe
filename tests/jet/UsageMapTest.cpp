// The pages a table's usage map lists, as the reader (UsageMap) and the writer (UsageMapWriter)
// give them, for pages at the edges of the eight-byte runs of empty bits both pass over at once:
// the first and last bit of a byte and of a run, runs of empty bits of every length, pages in
// an inline map and, once the pages lie too far apart for one, in a reference map; the last
// page of the file among them, and a reference map with a damaged bitmap page.

#include "TestPaths.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"
#include "db/jet/space/DataPage.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/UsageMap.h"
#include "db/jet/space/UsageMapWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace corvane::jet {
namespace {

TEST(UsageMapTest, ReaderAndWriterListEveryPageOfTheMap) {
    const std::string path = (test::scratchDir("UsageMapTest") / "maps.mdb").string();
    NewDatabase::create(path);
    auto db = JetDatabase::open(path, Pager::Mode::ReadWrite);
    Pager& pager = db->pager();
    const std::uint32_t row = db->findTable("MSysObjects")->usedPagesRow;
    const std::uint32_t base = pager.pageCount();

    struct Case {
        const char* what;
        std::vector<std::uint32_t> added; // after the file's last page before the test
        UsageMap::Kind kind;
    };
    // Gaps of every length from one bit to a few hundred, so that a run of empty bytes of
    // every length ends at a set bit, at every position in its byte.
    std::vector<std::uint32_t> gaps{0};
    for (std::uint32_t i = 1; i < 40; ++i) {
        gaps.push_back(gaps.back() + 8 * i + i % 8 + 1);
    }
    std::vector<Case> cases = {
        {"both ends of a byte and of eight bytes",
         {0, 7, 8, 15, 56, 63, 64, 65, 127},
         UsageMap::Inline},
        {"one page after a long empty run", {190}, UsageMap::Inline},
        {"a dense run", {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110}, UsageMap::Inline},
        {"runs of empty bytes of every length", gaps, UsageMap::Reference},
        {"pages too far apart for an inline map",
         {3, 64, 4000, 4063, 4064, 9001},
         UsageMap::Reference},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pager.begin();
        while (pager.pageCount() < base + 9002) {
            PageAllocator::append(pager);
        }
        UsageMapWriter map(pager, row);
        std::set<std::uint32_t> expected;
        for (std::uint32_t n : map.pages()) {
            expected.insert(n);
        }
        for (std::uint32_t n : c.added) {
            map.add(base + n);
            expected.insert(base + n);
        }
        const std::vector<std::uint32_t> want(expected.begin(), expected.end());
        EXPECT_EQ(map.pages(), want);
        // Both lists at once, into buffers that held something before.
        std::vector<std::uint32_t> pages{1, 2};
        std::vector<std::uint32_t> bitmaps{3};
        map.read(pages, bitmaps);
        EXPECT_EQ(pages, want);
        EXPECT_EQ(bitmaps, map.mapPages());
        EXPECT_EQ(bitmaps.empty(), c.kind == UsageMap::Inline);
        const UsageMap read = UsageMap::read(pager, Format::Jet4, row);
        EXPECT_EQ(read.kind(), c.kind);
        EXPECT_EQ(read.pages(), want);
        EXPECT_EQ(read.pagesBeyondEnd(), 0u);
        if (c.kind == UsageMap::Reference) {
            // A bitmap page of another kind fails the read, with the bitmap pages still given.
            pager.modify(bitmaps.front())[0] = PageData;
            std::vector<std::uint32_t> found;
            EXPECT_THROW(map.read(pages, found), DbError);
            EXPECT_EQ(found, bitmaps);
        }
        pager.rollback();
    }
}

} // namespace
} // namespace corvane::jet
