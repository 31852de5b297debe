#include "db/jet/index/IndexPage.h"
#include "core/DbError.h"
#include "db/jet/index/IndexKey.h"
#include "db/jet/index/IndexPageIterator.h"
#include "db/jet/schema/TableLayout.h"

#include "IndexTestSupport.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

using corvane::DbError;
using corvane::Value;
using namespace corvane::jet;
using enum corvane::FieldType;
using corvane::test::fromHex;
using corvane::test::toHex;

namespace {

// Builds one index page of the given format: entries are full (key + trailer) byte strings.
struct PageSpec {
    Format format = Format::Jet4;
    bool leaf = true;
    std::uint32_t prev = 0, next = 0, tail = 0;
    std::size_t prefix = 0;
    std::vector<std::vector<std::uint8_t>> entries;
};

void putLe32(PageBuffer& p, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

PageBuffer makePage(const PageSpec& s) {
    IndexPageLayout l = IndexPageLayout::forFormat(s.format);
    PageBuffer p(l.pageSize, 0);
    p[0] = s.leaf ? IndexPage::kLeafType : IndexPage::kIntermediateType;
    p[1] = 0x01;
    putLe32(p, 4, 2);
    putLe32(p, l.prevPage, s.prev);
    putLe32(p, l.nextPage, s.next);
    putLe32(p, l.tailPage, s.tail);
    p[l.prefixLength] = static_cast<std::uint8_t>(s.prefix);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const auto& e = s.entries[i];
        std::size_t skip = i == 0 ? 0 : s.prefix;
        std::copy(e.begin() + static_cast<std::ptrdiff_t>(skip), e.end(),
                  p.begin() + static_cast<std::ptrdiff_t>(l.firstEntry() + pos));
        pos += e.size() - skip;
        p[l.mask + pos / 8] |= static_cast<std::uint8_t>(1u << (pos % 8));
    }
    return p;
}

std::vector<std::uint8_t> leafEntry(const std::string& keyHex, std::uint32_t page,
                                    std::uint8_t row) {
    auto e = fromHex(keyHex);
    e.push_back(static_cast<std::uint8_t>(page >> 16));
    e.push_back(static_cast<std::uint8_t>(page >> 8));
    e.push_back(static_cast<std::uint8_t>(page));
    e.push_back(row);
    return e;
}

std::vector<std::uint8_t> nodeEntry(const std::string& keyHex, std::uint32_t page, std::uint8_t row,
                                    std::uint32_t child) {
    auto e = leafEntry(keyHex, page, row);
    for (int i = 3; i >= 0; --i) {
        e.push_back(static_cast<std::uint8_t>(child >> (8 * i)));
    }
    return e;
}

// A scratch file made of the given pages (page 0 left blank).
std::shared_ptr<Pager> writeFile(const std::string& name, const std::vector<PageBuffer>& pages) {
    auto path = corvane::test::scratchDir(name) / "index.mdb";
    std::ofstream out(path, std::ios::binary);
    for (const auto& p : pages) {
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
    out.close();
    auto pager = Pager::open(path.string(), Pager::Mode::ReadOnly);
    pager->setPageSize(static_cast<std::uint32_t>(pages.front().size()));
    return pager;
}

std::vector<IndexEntry> walk(Pager& pager, Format format, std::uint32_t root) {
    std::vector<IndexEntry> out;
    IndexPageIterator it(pager, format, root);
    while (it.next()) {
        out.push_back(it.entry());
    }
    return out;
}

} // namespace

TEST(IndexPageTest, DecodesPrefixCompressedEntriesInBothFormats) {
    for (Format format : {Format::Jet3, Format::Jet4}) {
        PageSpec s;
        s.format = format;
        s.prev = 7;
        s.next = 9;
        s.prefix = 2;
        s.entries = {leafEntry("7f4a4c0100", 0x010203, 4), leafEntry("7f4a4d0100", 0x010203, 5),
                     leafEntry("7f4a4d4d0100", 0x20, 1)};
        IndexPage page = IndexPage::parse(makePage(s), 5, format);
        EXPECT_TRUE(page.leaf());
        EXPECT_EQ(page.number(), 5u);
        EXPECT_EQ(page.prevPage(), 7u);
        EXPECT_EQ(page.nextPage(), 9u);
        EXPECT_EQ(page.prefixLength(), 2u);
        EXPECT_EQ(page.tableDefPage(), 2u);
        ASSERT_EQ(page.entries().size(), 3u);
        EXPECT_EQ(toHex(page.entries()[1].key), "7f4a4d0100");
        EXPECT_EQ(page.entries()[1].row, (RowId{0x010203, 5}));
        EXPECT_EQ(toHex(page.entries()[2].key), "7f4a4d4d0100");
        EXPECT_EQ(page.entries()[2].row, (RowId{0x20, 1}));
    }
}

TEST(IndexPageTest, PrefixMayReachIntoTheRowPointer) {
    // Two entries for the same key on one data page share key and page bytes.
    PageSpec s;
    s.prefix = 7;
    s.entries = {leafEntry("7f80000001", 0x33, 1), leafEntry("7f80000001", 0x33, 2)};
    IndexPage page = IndexPage::parse(makePage(s), 3, Format::Jet4);
    ASSERT_EQ(page.entries().size(), 2u);
    EXPECT_EQ(page.entries()[1].row, (RowId{0x33, 2}));
    EXPECT_EQ(toHex(page.entries()[1].key), "7f80000001");
}

TEST(IndexPageTest, DamagedPagesAreRefused) {
    struct Case {
        const char* what;
        PageBuffer page;
    };
    std::vector<Case> cases;
    {
        PageSpec s;
        s.entries = {leafEntry("7f01", 1, 1)};
        PageBuffer p = makePage(s);
        p[0] = 0x01; // a data page
        cases.push_back({"not an index page", p});
    }
    {
        PageSpec s;
        s.entries = {leafEntry("7f01", 1, 1)};
        s.prefix = 20; // longer than the entry
        cases.push_back({"prefix too long", makePage(s)});
    }
    {
        PageSpec s;
        s.entries = {fromHex("7f0102")}; // shorter than a row pointer
        cases.push_back({"entry too short", makePage(s)});
    }
    {
        PageSpec s;
        s.leaf = false;
        s.entries = {nodeEntry("7f01", 1, 1, 0)};
        cases.push_back({"child page 0", makePage(s)});
    }
    {
        PageSpec s;
        PageBuffer p = makePage(s);
        IndexPageLayout l = IndexPageLayout::forFormat(Format::Jet4);
        p[l.mask + l.maskSize - 1] = 0x80; // an entry ending past the page
        cases.push_back({"mask past the page", p});
    }
    {
        PageSpec s;
        s.prefix = 2; // a prefix but no entries
        cases.push_back({"prefix without entries", makePage(s)});
    }
    cases.push_back({"short buffer", PageBuffer(100, 0x04)});
    for (const auto& c : cases) {
        try {
            IndexPage::parse(c.page, 4, Format::Jet4);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), corvane::err::CorruptDatabase) << c.what;
        }
    }
}

TEST(IndexPageTest, WalksEntriesThenTheTailPage) {
    // Root (1) has one entry for leaf 2 and leaf 3 as its tail.
    PageSpec root{Format::Jet4, false, 0, 0, 3, 0, {nodeEntry("7f4b0100", 10, 2, 2)}};
    PageSpec leafA{Format::Jet4,
                   true,
                   0,
                   3,
                   0,
                   0,
                   {leafEntry("7f4a0100", 10, 1), leafEntry("7f4b0100", 10, 2)}};
    PageSpec leafB{Format::Jet4, true, 2, 0, 0, 0, {leafEntry("7f4c0100", 11, 0)}};
    auto pager = writeFile("index-walk",
                           {PageBuffer(4096, 0), makePage(root), makePage(leafA), makePage(leafB)});
    IndexPageIterator it(*pager, Format::Jet4, 1);
    std::vector<std::string> keys;
    std::vector<std::uint32_t> leaves;
    while (it.next()) {
        keys.push_back(toHex(it.entry().key));
        leaves.push_back(it.leafPage());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"7f4a0100", "7f4b0100", "7f4c0100"}));
    EXPECT_EQ(leaves, (std::vector<std::uint32_t>{2, 2, 3}));
    EXPECT_EQ(it.intermediatePages(), 1u);
    EXPECT_EQ(it.leafPages(), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_THROW(it.entry(), DbError);

    // An empty index is a root leaf without entries.
    auto empty = writeFile("index-empty", {PageBuffer(4096, 0), makePage(PageSpec{})});
    EXPECT_TRUE(walk(*empty, Format::Jet4, 1).empty());
}

TEST(IndexPageTest, LoopsDisorderAndBadChildrenRaiseErrors) {
    auto expectCorrupt = [](Pager& pager, std::uint32_t root, const char* what) {
        try {
            walk(pager, Format::Jet4, root);
            ADD_FAILURE() << what << ": accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), corvane::err::CorruptDatabase) << what << ": " << e.what();
        }
    };
    PageSpec leaf{Format::Jet4, true, 0, 0, 0, 0, {leafEntry("7f4a0100", 10, 1)}};
    {
        // The root's tail is the root itself.
        PageSpec root{Format::Jet4, false, 0, 0, 1, 0, {nodeEntry("7f4a0100", 10, 1, 2)}};
        auto pager = writeFile("index-loop", {PageBuffer(4096, 0), makePage(root), makePage(leaf)});
        expectCorrupt(*pager, 1, "loop through the tail");
    }
    {
        // Two intermediate pages that name each other.
        PageSpec a{Format::Jet4, false, 0, 0, 0, 0, {nodeEntry("7f4a0100", 10, 1, 2)}};
        PageSpec b{Format::Jet4, false, 0, 0, 0, 0, {nodeEntry("7f4a0100", 10, 1, 1)}};
        auto pager = writeFile("index-cycle", {PageBuffer(4096, 0), makePage(a), makePage(b)});
        expectCorrupt(*pager, 1, "cycle");
    }
    {
        // Leaves whose keys go backwards.
        PageSpec root{Format::Jet4, false, 0, 0, 3, 0, {nodeEntry("7f4c0100", 10, 1, 2)}};
        PageSpec first{Format::Jet4, true, 0, 3, 0, 0, {leafEntry("7f4c0100", 10, 1)}};
        PageSpec second{Format::Jet4, true, 2, 0, 0, 0, {leafEntry("7f4a0100", 10, 2)}};
        auto pager = writeFile("index-order", {PageBuffer(4096, 0), makePage(root), makePage(first),
                                               makePage(second)});
        expectCorrupt(*pager, 1, "entries out of order");
    }
    {
        // A child that lies beyond the end of the file, and one that is a data page.
        PageSpec root{Format::Jet4, false, 0, 0, 2, 0, {nodeEntry("7f4a0100", 10, 1, 99)}};
        PageBuffer data(4096, 0);
        data[0] = 0x01;
        auto pager = writeFile("index-child", {PageBuffer(4096, 0), makePage(root), data});
        expectCorrupt(*pager, 1, "child beyond the file");
        PageSpec root2{Format::Jet4, false, 0, 0, 0, 0, {nodeEntry("7f4a0100", 10, 1, 2)}};
        auto pager2 = writeFile("index-child2", {PageBuffer(4096, 0), makePage(root2), data});
        expectCorrupt(*pager2, 1, "child is a data page");
    }
}

// Every intermediate page of unicode-keys.mdb is the root of one primary key. Walking each
// must give exactly the keys our encoder builds for the rows the expected results list in index
// order, with the leaves also chained by their next and previous links.
TEST(IndexPageTest, UnicodeKeysTreesHoldTheExpectedKeys) {
    std::ifstream in(corvane::test::fixturesDir() / "generated" / "unicode-keys.expected.json");
    nlohmann::json expected = nlohmann::json::parse(in);

    std::map<std::string, std::vector<std::string>> wanted; // table -> key hex in order
    std::map<std::string, std::size_t> wantedLeaves;
    for (const auto& t : expected["tables"]) {
        const std::string name = t["table"];
        std::uint8_t type = name == "Words"   ? dbText
                            : name == "Dates" ? dbDate
                            : name == "Nums"  ? dbDouble
                                              : dbLong;
        for (const auto& row : t["rowsInPrimaryKeyIndexOrder"]) {
            Value v = type == dbText     ? Value::text(row[0].get<std::string>())
                      : type == dbDate   ? Value::date(row[0]["day"].get<double>())
                      : type == dbDouble ? Value::real(row[0].get<double>())
                                         : Value::longInt(row[0].get<std::int32_t>());
            IndexKeyColumn col{type, true};
            wanted[name].push_back(
                toHex(IndexKey::build({&col, 1}, {&v, 1}, SortOrder::GeneralLegacy).bytes()));
        }
        wantedLeaves[name] = t["indexPages"]["leaf"].get<std::size_t>();
    }

    auto pager =
        Pager::open((corvane::test::fixturesDir() / "generated" / "unicode-keys.mdb").string(),
                    Pager::Mode::ReadOnly);
    pager->setPageSize(4096);
    std::map<std::string, int> found;
    for (std::uint32_t n = 1; n < pager->pageCount(); ++n) {
        if ((*pager->read(n))[0] != IndexPage::kIntermediateType) {
            continue;
        }
        IndexPageIterator it(*pager, Format::Jet4, n);
        std::vector<std::string> keys;
        while (it.next()) {
            keys.push_back(toHex(it.entry().key));
        }
        for (const auto& [name, list] : wanted) {
            if (keys == list) {
                ++found[name];
                EXPECT_EQ(it.intermediatePages(), 1u) << name;
                EXPECT_EQ(it.leafPages().size(), wantedLeaves[name]) << name;
                // The leaves' own links give the same chain.
                const auto& leaves = it.leafPages();
                for (std::size_t i = 0; i < leaves.size(); ++i) {
                    IndexPage page =
                        IndexPage::parse(*pager->read(leaves[i]), leaves[i], Format::Jet4);
                    EXPECT_EQ(page.prevPage(), i == 0 ? 0 : leaves[i - 1]) << name;
                    EXPECT_EQ(page.nextPage(), i + 1 == leaves.size() ? 0 : leaves[i + 1]) << name;
                }
            }
        }
    }
    for (const auto& [name, list] : wanted) {
        EXPECT_EQ(found[name], 1) << "primary key tree of " << name;
    }
}
