// The comparison chain of corvane-cli on an Access 97 file: the pairs of compare-basic.mdb are
// made by our writer inside a copy of an Access-made Jet 3 file (tables, fields, indexes and
// every row), then compared as the command line compares them. Each pair's outcome is the
// expected one, a second run doubles the history and nothing else, --exit drops the work
// tables but tHistory, and the user's tables are as they were but for "Altered". The file is
// checked after every step: every index against its rows, the page accounting, and
// mdb-reader and mdbtools reading every table as we do.

#include "Access97Pairs.h"
#include "OtherReaders.h"
#include "TestPaths.h"

#include "db/Database.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/space/SpaceChecker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const json& expected() {
    static const json j = [] {
        std::ifstream in(corvane::test::fixturesDir() / "generated" /
                         "compare-basic.expected.json");
        return json::parse(in);
    }();
    return j;
}

using Rows = std::multiset<std::string>;

Rows rowsOf(db::Database& d, const std::string& table, int leaveOut = -1) {
    Rows out;
    db::Recordset rs = d.openRecordset(table, db::RecordsetType::Snapshot);
    for (; !rs.eof(); rs.moveNext()) {
        std::string row;
        for (int i = 0; i < rs.fieldCount(); ++i) {
            if (i != leaveOut) {
                row += rs.value(i).debugString() + "\x1f";
            }
        }
        out.insert(row);
    }
    return out;
}

std::vector<std::string> userTables(db::Database& d) {
    return test::userTableNames(d);
}

// What the index and space checkers find; a step may add nothing to it.
std::set<std::string> findings(const fs::path& file) {
    auto jet = jet::JetDatabase::open(file.string());
    std::set<std::string> out;
    for (const auto& p : jet::IndexChecker::checkAll(*jet)) {
        out.insert("index: " + p);
    }
    const jet::SpaceChecker::Report space = jet::SpaceChecker::check(*jet);
    for (const auto& p : space.problems) {
        out.insert("space: " + p);
    }
    for (auto page : space.unclaimed) {
        out.insert("unclaimed page " + std::to_string(page));
    }
    return out;
}

void expectNoNewFindings(const fs::path& file, const std::set<std::string>& before,
                         const std::string& step) {
    for (const auto& f : findings(file)) {
        EXPECT_TRUE(before.count(f)) << step << ": " << f;
    }
}

json runCli(const std::string& args) {
    std::string out;
    EXPECT_TRUE(test::runCommand("'" + test::cliPath() + "' " + args, out)) << args;
    return out.empty() ? json() : json::parse(out, nullptr, false);
}

std::string keyOf(const json& k) {
    return k.is_string() ? k.get<std::string>() : k.dump();
}

// The outcome printed by `compare --json` against the expected one of a pair, as sets.
void expectOutcome(const json& got, const json& pair) {
    ASSERT_TRUE(got.is_object()) << got.dump();
    EXPECT_EQ(got["fields"], pair["comparedFields"]);
    EXPECT_EQ(got["changed"], pair["counts"]["changed"]);
    EXPECT_EQ(got["deleted"], pair["counts"]["deleted"]);
    EXPECT_EQ(got["added"], pair["counts"]["added"]);
    std::set<std::string> changed, wantChanged, added, wantAdded, deleted, wantDeleted;
    for (const json& c : got["changedRecords"]) {
        changed.insert(keyOf(c["key"]) + "|" + c["field"].get<std::string>());
    }
    for (const json& c : pair["changed"]) {
        wantChanged.insert(keyOf(c["key"]) + "|" + c["field"].get<std::string>());
    }
    for (const json& k : got["addedKeys"]) {
        added.insert(keyOf(k));
    }
    for (const json& k : pair["added"]) {
        wantAdded.insert(keyOf(k));
    }
    for (const json& k : got["deletedKeys"]) {
        deleted.insert(keyOf(k));
    }
    for (const json& k : pair["deleted"]) {
        wantDeleted.insert(keyOf(k));
    }
    EXPECT_EQ(changed, wantChanged);
    EXPECT_EQ(added, wantAdded);
    EXPECT_EQ(deleted, wantDeleted);
}

TEST(Access97CompareChain, TheCommandLineComparesThePairsInsideAnAccess97File) {
    CORVANE_REQUIRE_READERS();
    const fs::path file = test::scratchDir("Access97CompareChain") / "compare-basic97.mdb";
    test::makeAccess97Pairs(file);
    std::map<std::string, Rows> before;
    {
        auto from =
            db::Database::open((test::fixturesDir() / "generated/compare-basic.mdb").string(),
                               db::Database::Mode::ReadOnly);
        auto to = db::Database::open(file.string(), db::Database::Mode::ReadOnly);
        ASSERT_FALSE(to->jet().jet4());
        for (const std::string& name : userTables(*from)) {
            EXPECT_EQ(rowsOf(*to, name), rowsOf(*from, name)) << name << " was not copied exactly";
        }
        // The Access-made tables of the file and the copied ones.
        for (const std::string& name : userTables(*to)) {
            before[name] = rowsOf(*to, name);
        }
    }
    const std::set<std::string> made = findings(file);
    test::expectOtherReadersAgree({file});

    const std::string quoted = "'" + file.string() + "'";
    auto compareAll = [&](const std::string& extra) {
        for (const json& pair : expected()["pairs"]) {
            const std::string t1 = pair["table1"], t2 = pair["table2"], key = pair["key1"];
            SCOPED_TRACE(t1 + " / " + t2 + extra);
            expectOutcome(runCli("compare " + quoted + " --table1 " + t1 + " --table2 " + t2 +
                                 " --key " + key + " --json" + extra),
                          pair);
        }
    };
    compareAll("");
    std::size_t history = 0;
    for (const json& pair : expected()["pairs"]) {
        history += pair["changed"].size();
    }
    {
        auto d = db::Database::open(file.string(), db::Database::Mode::ReadOnly);
        EXPECT_EQ(rowsOf(*d, "tHistory").size(), history);
    }
    expectNoNewFindings(file, made, "first run");
    test::expectOtherReadersAgree({file});

    // A second run gives the same outcomes and doubles the history; --exit on the last pair.
    compareAll("");
    {
        auto d = db::Database::open(file.string(), db::Database::Mode::ReadOnly);
        EXPECT_EQ(rowsOf(*d, "tHistory").size(), 2 * history);
    }
    const json& last = expected()["pairs"].back();
    const std::string t1 = last["table1"], t2 = last["table2"], key = last["key1"];
    expectOutcome(runCli("compare " + quoted + " --table1 " + t1 + " --table2 " + t2 + " --key " +
                         key + " --json --exit"),
                  last);

    auto d = db::Database::open(file.string(), db::Database::Mode::ReadOnly);
    std::set<std::string> work;
    for (const std::string& name : userTables(*d)) {
        if (!before.count(name)) {
            work.insert(name);
        }
    }
    EXPECT_EQ(work, (std::set<std::string>{"tHistory"}));
    EXPECT_EQ(rowsOf(*d, "tHistory").size(), 2 * history + last["changed"].size());
    // The user's tables as they were; each Table 2 has "Altered" at its end.
    std::set<std::string> tables2;
    for (const json& pair : expected()["pairs"]) {
        tables2.insert(pair["table2"].get<std::string>());
    }
    for (const auto& [name, rows] : before) {
        SCOPED_TRACE(name);
        const db::TableDef def = d->tableDef(name);
        if (tables2.count(name)) {
            ASSERT_EQ(def.fields().back().name, "Altered");
            EXPECT_EQ(def.fields().back().type, db::dbBoolean);
            EXPECT_EQ(rowsOf(*d, name, def.fieldCount() - 1), rows);
        } else {
            EXPECT_EQ(def.findField("Altered"), -1);
            EXPECT_EQ(rowsOf(*d, name), rows);
        }
    }
    d.reset();
    expectNoNewFindings(file, made, "after --exit");
    test::expectOtherReadersAgree({file});
    if (!HasFailure()) {
        fs::remove_all(file.parent_path());
    }
}

} // namespace
} // namespace corvane::engine
