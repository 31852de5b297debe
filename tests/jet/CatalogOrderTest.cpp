#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexPageIterator.h"
#include "db/jet/schema/Catalog.h"
#include "db/jet/schema/NameFold.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::jet {
namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        out += (out.empty() ? "" : ", ") + n;
    }
    return out;
}

// The tables in the order of the catalog's own name index (ParentIdName), as Access keeps it.
std::vector<std::string> indexOrder(JetDatabase& db) {
    auto catalog = db.findTable("MSysObjects");
    const IndexDef* byName = nullptr;
    for (const auto& x : catalog->indexes) {
        if (NameFold::equal(x.name, "ParentIdName")) {
            byName = &x;
        }
    }
    if (byName == nullptr) {
        return {};
    }
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::string> tableAt;
    for (const auto& e : db.tables()) {
        tableAt[{e.catalogRow.page, e.catalogRow.row}] = e.name;
    }
    std::vector<std::string> out;
    const auto& real = catalog->realIndexes.at(static_cast<std::size_t>(byName->realIndex));
    IndexPageIterator it(db.pager(), db.header().format, real.firstPage);
    while (it.next()) {
        auto found = tableAt.find({it.entry().row.page, it.entry().row.row});
        if (found != tableAt.end()) {
            out.push_back(found->second);
        }
    }
    return out;
}

std::vector<std::string> ourOrder(JetDatabase& db) {
    std::vector<std::string> out;
    for (const auto& e : db.tables()) {
        out.push_back(e.name);
    }
    return out;
}

// Every fixture lists its tables, system tables included, in the order of the catalog's name
// index: the General sort order, not a plain letter-case fold or code-unit order.
TEST(CatalogOrder, TablesFollowTheCatalogNameIndexInEveryFixture) {
    std::size_t checked = 0;
    for (const auto& path : test::allFixtureFiles()) {
        auto db = JetDatabase::open(path.string());
        std::vector<std::string> expected = indexOrder(*db);
        if (expected.empty()) {
            continue;
        }
        EXPECT_EQ(expected.size(), db->tables().size()) << path.filename();
        EXPECT_EQ(joined(ourOrder(*db)), joined(expected)) << path.filename();
        ++checked;
    }
    EXPECT_GT(checked, 20u);
}

// Names the General order ranks apart from a case fold: in Jet 4 hyphens and apostrophes
// count only after the letters, letters with accents follow their base letter; names the order
// takes as equal keep their order.
TEST(CatalogOrder, SortUsesTheGeneralOrderWithTheCaseFoldAsTieBreaker) {
    struct Case {
        Format format;
        std::vector<std::string> input;
        std::vector<std::string> sorted;
    };
    const std::vector<Case> cases{
        {Format::Jet4, {"a-c", "ab"}, {"ab", "a-c"}},
        {Format::Jet4, {"O'Neil", "Oak"}, {"Oak", "O'Neil"}},
        {Format::Jet4, {"\xC3\xA9t\xC3\xA9", "ete", "etf"}, {"ete", "\xC3\xA9t\xC3\xA9", "etf"}},
        {Format::Jet4, {"b", "B2", "a", "10", "9"}, {"10", "9", "a", "b", "B2"}},
        {Format::Jet4,
         {"tAddress", "msysNotes", "MSysObjects", "MSysACEs"},
         {"MSysACEs", "msysNotes", "MSysObjects", "tAddress"}},
        // General 97 ranks the hyphen as a symbol, before the letters.
        {Format::Jet3, {"ab", "a-c", "Ab"}, {"a-c", "ab", "Ab"}},
    };
    for (const auto& c : cases) {
        std::vector<CatalogEntry> entries;
        for (const auto& n : c.input) {
            CatalogEntry e;
            e.name = n;
            entries.push_back(e);
        }
        Catalog::sort(entries, c.format);
        std::vector<std::string> got;
        for (const auto& e : entries) {
            got.push_back(e.name);
        }
        EXPECT_EQ(joined(got), joined(c.sorted)) << joined(c.input);
    }
    // Another parent comes after, whatever the name.
    std::vector<CatalogEntry> entries(2);
    entries[0].name = "a";
    entries[0].parentId = 2;
    entries[1].name = "z";
    entries[1].parentId = 1;
    Catalog::sort(entries, Format::Jet4);
    EXPECT_EQ(entries[0].name, "z");
}

// The user tables of compare-basic in the order its expected results give them.
TEST(CatalogOrder, CompareBasicUserTablesKeepTheExpectedOrder) {
    std::ifstream in(test::fixturesDir() / "generated/compare-basic.expected.json");
    std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = json.find("\"userTables\"");
    ASSERT_NE(start, std::string::npos);
    const auto open = json.find('[', start);
    const auto close = json.find(']', open);
    std::vector<std::string> expected;
    std::istringstream list(json.substr(open + 1, close - open - 1));
    std::string item;
    while (std::getline(list, item, ',')) {
        const auto q1 = item.find('"');
        const auto q2 = item.rfind('"');
        expected.push_back(item.substr(q1 + 1, q2 - q1 - 1));
    }
    auto db = JetDatabase::open((test::fixturesDir() / "generated/compare-basic.mdb").string());
    std::vector<std::string> user;
    for (const auto& e : db->tables()) {
        if (!e.system) {
            user.push_back(e.name);
        }
    }
    EXPECT_EQ(joined(user), joined(expected));
}

} // namespace
} // namespace corvane::jet
