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
#include <filesystem>
#include <iterator>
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

// A map whose pages run past the end of a file cut short: the pages past the end are counted
// alike by read() and by listedBeyondEnd(), which passes over the bits before the end.
TEST(UsageMapTest, PagesPastTheEndOfACutFileAreCounted) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> added; // after the file's last page before the test
        UsageMap::Kind kind;
        std::vector<std::uint32_t> cuts; // the pages kept after those of the test, in turn
    };
    const std::vector<Case> cases = {
        {"an inline map",
         {0, 7, 8, 63, 64, 65, 100, 127, 190},
         UsageMap::Inline,
         {191, 190, 128, 101, 65, 64, 9, 1}},
        {"a reference map",
         {0, 3999, 4001, 4064, 5000, 8000, 9001},
         UsageMap::Reference,
         {9002, 9001, 8001, 8000, 4065, 4064, 4002}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const std::string path =
            (test::scratchDir("UsageMapTest") / ("cut" + std::to_string(k) + ".mdb")).string();
        NewDatabase::create(path);
        std::uint32_t row = 0;
        std::uint32_t base = 0;
        {
            auto db = JetDatabase::open(path, Pager::Mode::ReadWrite);
            Pager& pager = db->pager();
            row = db->findTable("MSysObjects")->usedPagesRow;
            base = pager.pageCount();
            pager.begin();
            // The reference map's bitmap page made while the file ends at the 4000th page,
            // before the pages the cuts take away.
            while (pager.pageCount() < base + 4000) {
                PageAllocator::append(pager);
            }
            UsageMapWriter map(pager, row);
            for (std::uint32_t n : c.added) {
                if (n < 4000) {
                    map.add(base + n);
                }
            }
            while (pager.pageCount() < base + 9002) {
                PageAllocator::append(pager);
            }
            for (std::uint32_t n : c.added) {
                if (n >= 4000) {
                    map.add(base + n);
                }
            }
            for (std::uint32_t p : map.mapPages()) {
                ASSERT_LT(p, base + 4001);
            }
            pager.commit();
        }
        for (std::uint32_t cut : c.cuts) {
            SCOPED_TRACE("cut after page " + std::to_string(cut));
            std::filesystem::resize_file(path, std::uintmax_t{base + cut} * 4096);
            const auto expected = static_cast<std::uint64_t>(std::count_if(
                c.added.begin(), c.added.end(), [&](std::uint32_t n) { return n >= cut; }));
            auto db = JetDatabase::open(path, Pager::Mode::ReadOnly);
            const UsageMap read = UsageMap::read(db->pager(), Format::Jet4, row);
            EXPECT_EQ(read.kind(), c.kind);
            EXPECT_EQ(read.pagesBeyondEnd(), expected);
            std::vector<std::uint32_t> kept;
            for (std::uint32_t p : read.pages()) {
                if (p >= base) {
                    kept.push_back(p - base);
                }
            }
            std::vector<std::uint32_t> want;
            std::copy_if(c.added.begin(), c.added.end(), std::back_inserter(want),
                         [&](std::uint32_t n) { return n < cut; });
            EXPECT_EQ(kept, want);
            EXPECT_EQ(UsageMap::listedBeyondEnd(db->pager(), Format::Jet4, row), expected);
        }
    }
}

} // namespace
} // namespace corvane::jet
