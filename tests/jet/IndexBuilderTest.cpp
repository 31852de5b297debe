#include "db/jet/index/IndexBuilder.h"
#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexPageIterator.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

using corvane::DbError;
using namespace corvane::jet;

namespace {

struct Rebuilt {
    std::vector<IndexEntry> entries;
    std::size_t leaves = 0;
    std::size_t intermediates = 0;
};

// Builds the pages (root at page 1), all at once or streamed entry by entry, writes them to a
// scratch file and walks them back.
Rebuilt rebuild(Format format, const std::vector<IndexEntry>& entries, const std::string& name,
                bool streamed = false) {
    IndexBuilder builder(format, 2);
    std::uint32_t next = 2;
    std::vector<BuiltIndexPage> pages;
    if (streamed) {
        IndexBuilder::Stream stream(
            builder, 1, [&] { return next++; },
            [&](BuiltIndexPage&& p) { pages.push_back(std::move(p)); });
        for (const IndexEntry& e : entries) {
            stream.add(e.key, e.row);
        }
        stream.finish();
    } else {
        pages = builder.build(entries, 1, [&] { return next++; });
    }
    const std::uint32_t pageSize = IndexPageLayout::forFormat(format).pageSize;
    std::vector<PageBuffer> file(next, PageBuffer(pageSize, 0));
    for (auto& p : pages) {
        EXPECT_LT(p.number, next);
        EXPECT_EQ(file[p.number][0], 0) << "page " << p.number << " built twice";
        file[p.number] = std::move(p.bytes);
    }
    auto path = corvane::test::scratchDir(name) / "rebuilt.mdb";
    {
        std::ofstream out(path, std::ios::binary);
        for (const auto& p : file) {
            out.write(reinterpret_cast<const char*>(p.data()),
                      static_cast<std::streamsize>(p.size()));
        }
    }
    auto pager = Pager::open(path.string(), Pager::Mode::ReadOnly);
    pager->setPageSize(pageSize);
    Rebuilt r;
    IndexPageIterator it(*pager, format, 1);
    while (it.next()) {
        IndexEntry e = it.entry();
        e.childPage = 0;
        r.entries.push_back(std::move(e));
    }
    r.leaves = it.leafPages().size();
    r.intermediates = it.intermediatePages();
    // Leaves are chained both ways in tree order.
    for (std::size_t i = 0; i < it.leafPages().size(); ++i) {
        IndexPage page = IndexPage::parse(*pager->read(it.leafPages()[i]), 0, format);
        EXPECT_EQ(page.prevPage(), i == 0 ? 0 : it.leafPages()[i - 1]);
        EXPECT_EQ(page.nextPage(), i + 1 == it.leafPages().size() ? 0 : it.leafPages()[i + 1]);
    }
    return r;
}

} // namespace

// Every index of every fixture, rebuilt from its own entries, reads back entry by entry.
TEST(IndexBuilderTest, RebuildsEveryFixtureIndex) {
    std::size_t indexes = 0;
    for (const auto& path : corvane::test::allFixtureFiles()) {
        auto db = JetDatabase::open(path.string());
        const Format format = db->header().format;
        for (const CatalogEntry& entry : db->tables()) {
            if (entry.type != 1) {
                continue;
            }
            auto table = db->tableDef(entry);
            for (std::size_t i = 0; i < table->realIndexes.size(); ++i) {
                std::string where =
                    path.filename().string() + " " + table->name + " index " + std::to_string(i);
                std::vector<IndexEntry> original;
                IndexPageIterator it(db->pager(), format, table->realIndexes[i].firstPage);
                while (it.next()) {
                    IndexEntry e = it.entry();
                    e.childPage = 0;
                    original.push_back(std::move(e));
                }
                Rebuilt r = rebuild(format, original, "index-rebuild");
                EXPECT_TRUE(r.entries == original) << where;
                Rebuilt streamed = rebuild(format, original, "index-rebuild", true);
                EXPECT_TRUE(streamed.entries == original) << where;
                EXPECT_EQ(streamed.leaves, r.leaves) << where;
                EXPECT_EQ(streamed.intermediates, r.intermediates) << where;
                // Pages are filled at least as full as the file's.
                EXPECT_LE(r.leaves, it.leafPages().size()) << where;
                if (it.leafPages().size() > 4) {
                    std::cout << "[ rebuilt  ] " << where << ": " << original.size() << " entries, "
                              << r.leaves << " leaves (file " << it.leafPages().size() << ")\n";
                }
                ++indexes;
            }
        }
    }
    EXPECT_GT(indexes, 100u);
}

TEST(IndexBuilderTest, DeepTreesKeepEveryEntryInBothFormats) {
    for (Format format : {Format::Jet3, Format::Jet4}) {
        // Long keys force several levels of intermediate pages.
        std::vector<IndexEntry> entries;
        for (std::uint32_t i = 0; i < 4000; ++i) {
            IndexEntry e;
            e.key.push_back(0x7F);
            for (int k = 0; k < 4; ++k) {
                e.key.push_back(static_cast<std::uint8_t>(i >> (8 * (3 - k))));
            }
            for (std::uint32_t k = 0; k < 150; ++k) {
                e.key.push_back(static_cast<std::uint8_t>(i * 7 + k)); // little shared prefix
            }
            e.key.push_back(0x01);
            e.row = {100 + i / 3, static_cast<std::uint16_t>(i % 3)};
            entries.push_back(std::move(e));
        }
        Rebuilt r = rebuild(format, entries, "index-deep");
        EXPECT_TRUE(r.entries == entries);
        EXPECT_GT(r.intermediates, 1u) << "expected more than one level of intermediate pages";
        // Streamed, the same tree: every entry, as many pages on each level.
        Rebuilt streamed = rebuild(format, entries, "index-deep", true);
        EXPECT_TRUE(streamed.entries == entries);
        EXPECT_EQ(streamed.leaves, r.leaves);
        EXPECT_EQ(streamed.intermediates, r.intermediates);
    }
}

TEST(IndexBuilderTest, SmallAndEmptyIndexesAreARootLeaf) {
    for (bool streamed : {false, true}) {
        Rebuilt empty = rebuild(Format::Jet4, {}, "index-small", streamed);
        EXPECT_TRUE(empty.entries.empty());
        EXPECT_EQ(empty.leaves, 1u);
        std::vector<IndexEntry> two = {{{0x7f, 0x80, 0, 0, 1}, {5, 0}, 0},
                                       {{0x7f, 0x80, 0, 0, 1}, {5, 1}, 0}}; // same key, two rows
        Rebuilt r = rebuild(Format::Jet3, two, "index-small", streamed);
        EXPECT_TRUE(r.entries == two);
        EXPECT_EQ(r.leaves, 1u);
        EXPECT_EQ(r.intermediates, 0u);
    }
}

TEST(IndexBuilderTest, RefusesUnsortedOrOversizedEntries) {
    IndexBuilder builder(Format::Jet4, 2);
    std::uint32_t next = 2;
    auto allocate = [&] { return next++; };
    std::vector<IndexEntry> unsorted = {{{0x7f, 0x02}, {5, 0}, 0}, {{0x7f, 0x01}, {5, 1}, 0}};
    EXPECT_THROW(builder.build(unsorted, 1, allocate), DbError);
    std::vector<IndexEntry> duplicate = {{{0x7f, 0x01}, {5, 0}, 0}, {{0x7f, 0x01}, {5, 0}, 0}};
    EXPECT_THROW(builder.build(duplicate, 1, allocate), DbError);
    std::vector<IndexEntry> huge = {{std::vector<std::uint8_t>(5000, 0x7f), {5, 0}, 0}};
    EXPECT_THROW(builder.build(huge, 1, allocate), DbError);
    for (const auto* refused : {&unsorted, &duplicate, &huge}) {
        IndexBuilder::Stream stream(builder, 1, allocate, [](BuiltIndexPage&&) {});
        EXPECT_THROW(
            {
                for (const IndexEntry& e : *refused) {
                    stream.add(e.key, e.row);
                }
            },
            DbError);
    }
}
