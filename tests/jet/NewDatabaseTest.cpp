// A new database made by NewDatabase, against the blank database Access made
// (emptyV2000.mdb): the same system tables, catalog rows, permissions and index keys, less the
// objects Access itself adds when it first opens a file; then read by mdb-reader and mdbtools,
// and used by SchemaWriter.

#include "OtherReaders.h"
#include "TestPaths.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"
#include "db/jet/index/IndexPageIterator.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/schema/SchemaWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <tuple>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;

// Objects Access adds to a blank database beside what the engine makes.
const std::set<std::int64_t> kAccessOnly = {15, -2147483642, -2147483641, -2147483640};

fs::path blank() {
    return test::fixturesDir() / "access/jet4/emptyV2000.mdb";
}

// Only the path is built here. NewDatabase::create has to make the file itself, because it refuses
// a path where a file already exists.
fs::path fresh(const std::string& name) {
    return test::scratchDir(name) / "new.mdb";
}

using Object = std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t, std::int64_t>;

// Reads the catalog rows into tuples that can be compared as a whole. A multiset makes the order
// of the rows in the file irrelevant but still counts duplicates, so a row stored twice would not
// equal one stored once.
std::multiset<Object> objects(const std::shared_ptr<JetDatabase>& db) {
    auto t = db->findTable("MSysObjects");
    // scan.value(n) goes by the position in this list, not by the column's place in the table, so
    // the order here must match the uses below, where value(0) is the Id that the filter tests.
    std::vector<int> cols{t->findColumn("Id"), t->findColumn("ParentId"), t->findColumn("Name"),
                          t->findColumn("Type"), t->findColumn("Flags")};
    std::multiset<Object> out;
    TableScanner scan = db->scan(t, cols);
    while (scan.next()) {
        if (kAccessOnly.count(scan.value(0).asInt()) == 0) {
            out.insert({scan.value(0).asInt(), scan.value(1).asInt(), scan.value(2).asText(),
                        scan.value(3).asInt(), scan.value(4).asInt()});
        }
    }
    return out;
}

using Ace = std::tuple<std::int64_t, std::vector<std::uint8_t>, std::int64_t, bool>;

std::multiset<Ace> aces(const std::shared_ptr<JetDatabase>& db) {
    auto t = db->findTable("MSysACEs");
    std::vector<int> cols{t->findColumn("ObjectId"), t->findColumn("SID"), t->findColumn("ACM"),
                          t->findColumn("FInheritable")};
    std::multiset<Ace> out;
    TableScanner scan = db->scan(t, cols);
    while (scan.next()) {
        if (kAccessOnly.count(scan.value(0).asInt()) == 0) {
            out.insert({scan.value(0).asInt(), scan.value(1).asBytes(), scan.value(2).asInt(),
                        scan.value(3).asBool()});
        }
    }
    return out;
}

// Collects the keys as they are stored, in the order the iterator meets them from the index's
// first page on. The last test relies on that order when it compares entry by entry.
std::vector<std::vector<std::uint8_t>> keys(const std::shared_ptr<JetDatabase>& db,
                                            const RealIndexDef& real) {
    std::vector<std::vector<std::uint8_t>> out;
    IndexPageIterator it(db->pager(), Format::Jet4, real.firstPage);
    while (it.next()) {
        out.push_back(it.entry().key);
    }
    return out;
}

// Definitions are compared first, then rows, then index keys. The ASSERT checks guard pointers and
// sizes that later lines depend on and end the test at once; the EXPECT checks let it go on, so
// one run can report several differences.
TEST(NewDatabase, HoldsTheSystemTablesOfABlankAccessDatabase) {
    fs::path file = fresh("NewDatabaseSystemTables");
    NewDatabase::create(file.string());
    auto ours = JetDatabase::open(file.string());
    auto access = JetDatabase::open(blank().string());

    EXPECT_TRUE(ours->jet4());
    EXPECT_EQ(ours->header().codePage, 1252);
    EXPECT_EQ(ours->header().sortOrder, access->header().sortOrder);
    EXPECT_EQ(ours->header().sortVersion, access->header().sortVersion);
    EXPECT_FALSE(ours->header().passwordSet);

    for (const char* name : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}) {
        SCOPED_TRACE(name);
        auto a = access->findTable(name);
        auto o = ours->findTable(name);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->defPage, a->defPage);
        EXPECT_EQ(o->tableType, a->tableType);
        EXPECT_EQ(o->maxColumns, a->maxColumns);
        EXPECT_EQ(o->varColumnCount, a->varColumnCount);
        ASSERT_EQ(o->columns.size(), a->columns.size());
        for (std::size_t k = 0; k < a->columns.size(); ++k) {
            const ColumnDef& x = a->columns[k];
            const ColumnDef& y = o->columns[k];
            SCOPED_TRACE(x.name);
            EXPECT_EQ(y.name, x.name);
            EXPECT_EQ(y.type, x.type);
            EXPECT_EQ(y.number, x.number);
            EXPECT_EQ(y.length, x.length);
            EXPECT_EQ(y.flags, x.flags);
            EXPECT_EQ(y.sortOrder, x.sortOrder);
            if (x.isFixed()) {
                EXPECT_EQ(y.fixedOffset, x.fixedOffset);
            } else {
                EXPECT_EQ(y.varIndex, x.varIndex);
            }
        }
        ASSERT_EQ(o->realIndexes.size(), a->realIndexes.size());
        for (std::size_t k = 0; k < a->realIndexes.size(); ++k) {
            ASSERT_EQ(o->realIndexes[k].columns.size(), a->realIndexes[k].columns.size());
            for (std::size_t c = 0; c < a->realIndexes[k].columns.size(); ++c) {
                EXPECT_EQ(o->realIndexes[k].columns[c].column, a->realIndexes[k].columns[c].column);
            }
            EXPECT_EQ(o->realIndexes[k].flags, a->realIndexes[k].flags);
        }
        // Unlike the real indexes, which are matched by position, the named ones are matched as
        // sets, so their order in the definition may differ.
        std::set<std::pair<std::string, bool>> ai, oi;
        for (const auto& x : a->indexes) {
            ai.insert({x.name, x.primary()});
        }
        for (const auto& x : o->indexes) {
            oi.insert({x.name, x.primary()});
        }
        EXPECT_EQ(oi, ai);
    }
    EXPECT_EQ(objects(ours), objects(access));
    std::multiset<Ace> ourAces = aces(ours), accessAces = aces(access);
    // Equal sizes together with equal counts for every entry of ours prove the two multisets
    // equal. If Access had one more entry that we lack, the loop would pass and only the size
    // check would fail. The loop is there to name the entry that differs.
    EXPECT_EQ(ourAces.size(), accessAces.size());
    for (const Ace& a : ourAces) {
        EXPECT_EQ(ourAces.count(a), accessAces.count(a))
            << "object " << std::get<0>(a) << " sid of " << std::get<1>(a).size() << " bytes, acm "
            << std::get<2>(a) << (std::get<3>(a) ? " inheritable" : "");
    }

    // Every index holds an entry per row, with the keys Access gave the same rows.
    for (const char* name : {"MSysObjects", "MSysACEs"}) {
        SCOPED_TRACE(name);
        auto o = ours->findTable(name);
        auto a = access->findTable(name);
        for (std::size_t k = 0; k < o->realIndexes.size(); ++k) {
            std::vector<std::vector<std::uint8_t>> ok = keys(ours, o->realIndexes[k]);
            std::vector<std::vector<std::uint8_t>> ak = keys(access, a->realIndexes[k]);
            EXPECT_EQ(ok.size(), o->rowCount);
            std::multiset<std::vector<std::uint8_t>> accessKeys(ak.begin(), ak.end());
            std::multiset<std::vector<std::uint8_t>> ourKeys(ok.begin(), ok.end());
            // std::includes needs sorted ranges, which the multisets give. It asks for a subset
            // rather than equality because Access's indexes also hold the keys of the objects in
            // kAccessOnly. Duplicates count: a key we hold twice must occur at least twice in
            // Access's index.
            EXPECT_TRUE(
                std::includes(accessKeys.begin(), accessKeys.end(), ourKeys.begin(), ourKeys.end()))
                << "index " << k << " holds keys Access did not give these rows";
        }
    }
    // Only the system tables, no user table.
    for (const auto& e : ours->tables()) {
        EXPECT_TRUE(e.system) << e.name;
    }
}

TEST(NewDatabase, RefusesAnExistingFileAndLeavesIt) {
    fs::path file = test::copyFixture(blank(), "NewDatabaseExisting");
    const auto size = fs::file_size(file);
    try {
        NewDatabase::create(file.string());
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::DatabaseExists);
    }
    EXPECT_EQ(fs::file_size(file), size);
    // A missing parent folder is an error too; here any DbError will do, and its number is not
    // checked.
    EXPECT_THROW(
        NewDatabase::create((test::scratchDir("NewDatabaseNoFolder") / "no/such/x.mdb").string()),
        DbError);
}

// The new file takes tables and rows, and the other readers read all of it.
TEST(NewDatabase, TakesTablesAndRowsThatOtherReadersRead) {
    fs::path file = fresh("NewDatabaseInUse");
    NewDatabase::create(file.string());
    {
        // The block ends the writer, the upkeep and this handle before the file is opened again,
        // so the table is found through a fresh open and not through the object that made it.
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        IndexUpkeep upkeep(db);
        SchemaWriter writer(db, &upkeep);
        writer.createTable("tHistory", {{"KeyValue", dbText, 0, true, false},
                                        {"FieldName", dbText, 0, true, false},
                                        {"hDate", dbDate, 0, false, false}});
    }
    auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    {
        // tHistory was created without an index list, so this writer gets no index observer.
        TableWriter rows(db, db->findTable("tHistory"));
        for (int k = 0; k < 50; ++k) {
            rows.insertRow(
                {Value::text("K" + std::to_string(k)), Value::text("Name"), Value::date(45000.25)});
        }
    }
    // The catalog's indexes hold the new table.
    for (const char* name : {"MSysObjects", "MSysACEs"}) {
        auto t = db->findTable(name);
        // The expected entries are worked out from the rows themselves and then compared with the
        // stored keys one by one, so a missing key, a stale key or a wrong order fails.
        std::vector<std::vector<IndexEntry>> want =
            IndexUpkeep::entriesFromRows(db->pager(), db->header(), *t);
        for (std::size_t k = 0; k < t->realIndexes.size(); ++k) {
            std::vector<std::vector<std::uint8_t>> stored = keys(db, t->realIndexes[k]);
            ASSERT_EQ(stored.size(), want[k].size()) << name;
            for (std::size_t e = 0; e < stored.size(); ++e) {
                EXPECT_EQ(stored[e], want[k][e].key) << name << " index " << k;
            }
        }
    }
    // The last read-write handle is let go before other programs open the file, since a Pager in
    // that mode keeps other processes of the engine out.
    db.reset();

    CORVANE_REQUIRE_TOOLS(test::haveMdbReader() && fs::exists(test::cliPath()) &&
                              test::haveCommand("mdb-tables"),
                          "mdb-reader, mdbtools or corvane-cli");
    const fs::path log = file.string() + ".oracle";
    EXPECT_TRUE(test::oracleAgrees({file}, log)) << "see " << log;
    // grep -x accepts only a whole line, so a longer name containing tHistory would not count, and
    // the pipeline's exit status is that of grep: 0 when the table is listed.
    std::string tables = "mdb-tables -1 '" + file.string() + "' | grep -qx tHistory";
    EXPECT_EQ(std::system(tables.c_str()), 0);
}

} // namespace
} // namespace corvane::jet
