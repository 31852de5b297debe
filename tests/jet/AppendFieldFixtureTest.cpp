// Appending the Yes/No field "Altered" to every user table of every fixture, Jet 4 and Access
// 97 alike, on a copy, the way a comparison run does it (SchemaWriter with the index upkeep).
// This is the one write the engine makes to a table of the user's own, so the test asks for
// everything: each table's rows read back value by value as before with Altered = No, stored
// row counts unchanged, the indexes and the page accounting no worse than before, and
// mdb-reader and mdbtools reading the result as our reader does. A table the engine refuses to
// extend must be one of the refusals listed here, with the file left byte for byte as it was.

#include "OtherReaders.h"
#include "TestPaths.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/schema/SchemaWriter.h"
#include "db/jet/space/SpaceChecker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;

// Tables the engine deliberately declines to extend: fixture file, table, error number.
struct Refusal {
    std::string file;
    std::string table;
    int number;
};
const std::vector<Refusal> kExpectedRefusals = {};

std::vector<char> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Equal values; a NaN stored in a Single or Double equals a NaN.
bool sameValue(const Value& a, const Value& b) {
    if (a == b) {
        return true;
    }
    if (a.type() != b.type()) {
        return false;
    }
    if (a.type() == ValueType::Single || a.type() == ValueType::Double) {
        return std::isnan(a.asDouble()) && std::isnan(b.asDouble());
    }
    return false;
}

struct TableCopy {
    std::vector<std::string> columns;
    std::uint32_t rowCount = 0;
    std::vector<std::vector<Value>> rows; // in stored order
};

std::vector<std::string> userTables(JetDatabase& db) {
    std::vector<std::string> names;
    for (const auto& e : db.tables()) {
        if (e.type == 1 && !e.system) {
            names.push_back(e.name);
        }
    }
    return names;
}

// Every user table, or only `only` when it is given.
std::map<std::string, TableCopy> exportAll(const std::shared_ptr<JetDatabase>& db,
                                           const std::string& only = {}) {
    std::map<std::string, TableCopy> out;
    for (const auto& name : userTables(*db)) {
        if (!only.empty() && name != only) {
            continue;
        }
        auto t = db->findTable(name);
        TableCopy& c = out[name];
        for (const auto& col : t->columns) {
            c.columns.push_back(col.name);
        }
        c.rowCount = t->rowCount;
        TableScanner scan = db->scan(t);
        while (scan.next()) {
            std::vector<Value> row;
            for (std::size_t k = 0; k < t->columns.size(); ++k) {
                row.push_back(scan.value(k));
            }
            c.rows.push_back(std::move(row));
        }
    }
    return out;
}

// `now` must be `before` with the Yes/No columns in `added` (each reading No) at the end of
// their tables.
using Added = std::map<std::string, std::vector<std::string>>;
void expectSameTables(const std::map<std::string, TableCopy>& before,
                      const std::map<std::string, TableCopy>& now, const Added& added,
                      const std::string& where) {
    ASSERT_EQ(before.size(), now.size()) << where;
    for (const auto& [name, was] : before) {
        SCOPED_TRACE(where + " table " + name);
        auto it = now.find(name);
        ASSERT_NE(it, now.end());
        const TableCopy& is = it->second;
        auto more = added.find(name);
        const std::size_t extra = more == added.end() ? 0 : more->second.size();
        std::vector<std::string> cols = was.columns;
        if (extra > 0) {
            cols.insert(cols.end(), more->second.begin(), more->second.end());
        }
        ASSERT_EQ(is.columns, cols);
        EXPECT_EQ(is.rowCount, was.rowCount) << "stored row count";
        ASSERT_EQ(is.rows.size(), was.rows.size());
        for (std::size_t r = 0; r < was.rows.size(); ++r) {
            const auto& a = was.rows[r];
            const auto& b = is.rows[r];
            ASSERT_EQ(b.size(), a.size() + extra) << "row " << r;
            for (std::size_t k = 0; k < a.size(); ++k) {
                EXPECT_TRUE(sameValue(a[k], b[k]))
                    << "row " << r << " field " << was.columns[k] << ": " << a[k].debugString()
                    << " became " << b[k].debugString();
            }
            for (std::size_t k = a.size(); k < b.size(); ++k) {
                EXPECT_EQ(b[k], Value::boolean(false)) << "row " << r << " field " << cols[k];
            }
        }
    }
}

// What the index and space checkers find in a file; a write may add nothing to it (some
// Access-made files start with findings of their own, such as pages left unclaimed).
struct Health {
    std::set<std::string> indexProblems;
    std::set<std::string> spaceProblems;
    std::set<std::uint32_t> unclaimed;

    static Health of(JetDatabase& db) {
        Health h;
        for (const auto& p : IndexChecker::checkAll(db)) {
            h.indexProblems.insert(p);
        }
        SpaceChecker::Report space = SpaceChecker::check(db);
        h.spaceProblems.insert(space.problems.begin(), space.problems.end());
        h.unclaimed.insert(space.unclaimed.begin(), space.unclaimed.end());
        return h;
    }
    void expectNoWorse(JetDatabase& db) const {
        Health now = of(db);
        for (const auto& p : now.indexProblems) {
            EXPECT_TRUE(indexProblems.count(p)) << "new index problem: " << p;
        }
        for (const auto& p : now.spaceProblems) {
            EXPECT_TRUE(spaceProblems.count(p)) << "new space problem: " << p;
        }
        for (auto page : now.unclaimed) {
            EXPECT_TRUE(unclaimed.count(page)) << "page " << page << " now unclaimed";
        }
    }
};

TEST(AppendFieldFixtureTest, AlteredOnEveryUserTableKeepsEveryRowAndIndex) {
    std::vector<std::string> refusals;
    std::vector<fs::path> copies;
    std::vector<std::string> grown; // definitions that took another page
    std::size_t extendedTables = 0;
    const auto fixtures = test::allFixtureFiles();
    ASSERT_FALSE(fixtures.empty());
    for (const auto& fixture : fixtures) {
        const std::string fileName = fixture.filename().string();
        SCOPED_TRACE(fileName);
        fs::path file = test::copyFixture(fixture, "AppendFieldFixture-" + fixture.stem().string());
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        const auto original = exportAll(db);
        const Health health = Health::of(*db);

        Added altered;
        for (const auto& [name, table] : original) {
            const std::vector<char> bytes = bytesOf(file);
            const std::size_t defPages = db->findTable(name)->defPages.size();
            try {
                auto upkeep = std::make_unique<IndexUpkeep>(db);
                SchemaWriter(db, upkeep.get()).appendField(name, {"Altered", dbBoolean});
                altered[name] = {"Altered"};
                ++extendedTables;
            } catch (const DbError& e) {
                const bool expected = std::any_of(
                    kExpectedRefusals.begin(), kExpectedRefusals.end(), [&](const Refusal& r) {
                        return r.file == fileName && r.table == name && r.number == e.number();
                    });
                EXPECT_TRUE(expected) << name << " refused: " << e.number() << " " << e.what();
                EXPECT_FALSE(std::string(e.what()).empty());
                EXPECT_EQ(bytesOf(file), bytes) << name << ": a refusal changed the file";
                refusals.push_back(fileName + " " + name + ": " + std::to_string(e.number()) + " " +
                                   e.what());
            }
            // The extended table read afresh from the file; all of them once all are done.
            db.reset();
            db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
            expectSameTables({{name, table}}, exportAll(db, name), altered, "after " + name);
            if (db->findTable(name)->defPages.size() > defPages) {
                grown.push_back(fileName + " " + name);
            }
        }

        expectSameTables(original, exportAll(db), altered, "in the end");
        health.expectNoWorse(*db);
        db.reset();
        copies.push_back(file);
        std::cout << "[ altered  ] " << fileName << ": " << altered.size() << " of "
                  << original.size() << " user tables\n";
    }
    test::expectOtherReadersAgree(copies);
    if (!HasFailure()) {
        for (const auto& f : copies) {
            fs::remove_all(f.parent_path());
        }
    }
    EXPECT_GT(extendedTables, 0u);
    for (const auto& g : grown) {
        std::cout << "[ grown    ] " << g << ": the definition took another page\n";
    }
    for (const auto& r : refusals) {
        std::cout << "[ refused  ] " << r << "\n";
    }
    // Every listed refusal still happens: one that stops happening is taken off the list.
    for (const auto& r : kExpectedRefusals) {
        const std::string head = r.file + " " + r.table + ": ";
        EXPECT_TRUE(std::any_of(refusals.begin(), refusals.end(),
                                [&](const std::string& s) { return s.rfind(head, 0) == 0; }))
            << head << "no longer refused";
    }
}

// A user's table whose definition page is nearly full: the Yes/No field that tips it over has
// its definition carried onto a new page, and the rows and indexes stay as they were. Yes/No
// fields are appended to a table holding rows, a Memo and indexes until that happens, and once
// more after it.
TEST(AppendFieldFixtureTest, AFieldThatCarriesTheDefinitionOntoANewPageKeepsTheRows) {
    fs::path file = test::copyFixture(test::fixturesDir() / "generated/compare-basic.mdb",
                                      "AppendFieldFixture-grow");
    const std::string table = "CustomersOld";
    auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    const auto original = exportAll(db);
    const Health health = Health::of(*db);
    const std::size_t pagesBefore = db->findTable(table)->defPages.size();
    Added added;
    int afterGrowth = -1;
    for (int n = 1; n <= 200 && afterGrowth < 1; ++n) {
        const std::string name = "Altered" + std::to_string(n);
        {
            auto upkeep = std::make_unique<IndexUpkeep>(db);
            SchemaWriter(db, upkeep.get()).appendField(table, {name, dbBoolean});
        }
        added[table].push_back(name);
        db.reset();
        db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        if (afterGrowth >= 0 || db->findTable(table)->defPages.size() > pagesBefore) {
            ++afterGrowth;
            expectSameTables(original, exportAll(db), added, "after " + name);
        }
    }
    ASSERT_EQ(afterGrowth, 1) << "the definition never took another page";
    health.expectNoWorse(*db);
    db.reset();
    test::expectOtherReadersAgree({file});
    if (!HasFailure()) {
        fs::remove_all(file.parent_path());
    }
}

} // namespace
} // namespace corvane::jet
