// Tables created, dropped and extended by SchemaWriter, on copies of fixtures: what our reader
// sees afterwards, that the user's rows and indexes stay as they were, that refused calls leave
// the file byte for byte unchanged, and what mdbtools and mdb-reader read from the result.

#include "OtherReaders.h"
#include "TestPaths.h"
#include "WorkTableSpecs.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexPageIterator.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/schema/NameRules.h"
#include "db/jet/schema/SchemaWriter.h"
#include "db/jet/space/PageAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;

// Counts the rebuilds asked for and keeps no index (for the cases that only check a call).
class NoUpkeep : public SchemaWriter::IndexUpkeep, public RowObserver {
public:
    RowObserver* observer() override { return this; }
    void rebuild(const TableLayout&) override { ++rebuilds; }
    void rowInserted(const TableLayout&, RowId, const std::vector<Value>&) override {}
    void rowUpdated(const TableLayout&, RowId, const std::vector<Value>&,
                    const std::vector<Value>&) override {}
    void rowDeleted(const TableLayout&, RowId, const std::vector<Value>&) override {}
    int rebuilds = 0;
};

std::vector<char> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<Value>> allRows(const std::shared_ptr<JetDatabase>& db,
                                        const std::string& table) {
    auto t = db->findTable(table);
    std::vector<std::vector<Value>> out;
    TableScanner scan = db->scan(t);
    while (scan.next()) {
        std::vector<Value> row;
        for (std::size_t k = 0; k < t->columns.size(); ++k) {
            row.push_back(scan.value(k));
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Every entry of every index of `table`: key bytes and the row it points at.
std::vector<std::vector<IndexEntry>> indexEntries(const std::shared_ptr<JetDatabase>& db,
                                                  const std::string& table) {
    auto t = db->findTable(table);
    std::vector<std::vector<IndexEntry>> out;
    for (const auto& real : t->realIndexes) {
        std::vector<IndexEntry> entries;
        IndexPageIterator it(db->pager(), Format::Jet4, real.firstPage);
        while (it.next()) {
            entries.push_back(it.entry());
        }
        out.push_back(std::move(entries));
    }
    return out;
}

// Every index of `table` holds exactly the entries its rows give.
void expectIndexesMatchRows(const std::shared_ptr<JetDatabase>& db, const std::string& table) {
    SCOPED_TRACE("indexes of " + table);
    auto t = db->findTable(table);
    ASSERT_NE(t, nullptr);
    std::vector<std::vector<IndexEntry>> want =
        IndexUpkeep::entriesFromRows(db->pager(), db->header(), *t);
    std::vector<std::vector<IndexEntry>> stored = indexEntries(db, table);
    ASSERT_EQ(stored.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        ASSERT_EQ(stored[k].size(), want[k].size()) << "index " << k;
        for (std::size_t e = 0; e < want[k].size(); ++e) {
            EXPECT_EQ(stored[k][e].key, want[k][e].key) << "index " << k << " entry " << e;
            EXPECT_EQ(stored[k][e].row, want[k][e].row) << "index " << k << " entry " << e;
        }
    }
}

// Runs the independent readers over `file`: mdb-reader's values and mdbtools' counts against
// ours (test-tools/oracle-compare.mjs), and mdb-schema. Skipped when the tools are missing
// here, a failure in CI.
void checkWithOtherReaders(const fs::path& file) {
    CORVANE_REQUIRE_TOOLS(test::haveMdbReader() && fs::exists(test::cliPath()) &&
                              test::haveCommand("mdb-schema"),
                          "mdb-reader, mdbtools or corvane-cli");
    const fs::path log = file.string() + ".oracle";
    EXPECT_TRUE(test::oracleAgrees({file}, log)) << "see " << log;
    std::string schema = "mdb-schema '" + file.string() + "' access >/dev/null 2>&1";
    EXPECT_EQ(std::system(schema.c_str()), 0);
}

class SchemaWriterTest : public ::testing::Test {
protected:
    fs::path copy(const std::string& fixture) {
        return test::copyFixture(test::fixturesDir() / fixture,
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    static std::shared_ptr<JetDatabase> openRw(const fs::path& file) {
        return JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    }
    NoUpkeep counting; // tells when a rebuild is asked for, and keeps no index
    void newTableGetsTheAccessEntriesOf(const std::string& fixture);
};

TEST_F(SchemaWriterTest, CreatesTheWorkTablesWithTheirFieldsAndIndex) {
    fs::path file = copy("generated/compare-basic.mdb");
    {
        auto db = openRw(file);
        IndexUpkeep upkeep(db);
        SchemaWriter writer(db, &upkeep);
        for (const auto& t : workTableSpecs()) {
            writer.createTable(t.name, t.fields, t.indexes);
        }
    }
    auto db = JetDatabase::open(file.string());
    for (const auto& want : workTableSpecs()) {
        SCOPED_TRACE(want.name);
        auto t = db->findTable(want.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name, want.name);
        EXPECT_EQ(t->rowCount, 0u);
        ASSERT_EQ(t->columns.size(), want.fields.size());
        for (std::size_t k = 0; k < want.fields.size(); ++k) {
            const NewColumn& f = want.fields[k];
            const ColumnDef& c = t->columns[k];
            EXPECT_EQ(c.name, f.name);
            EXPECT_EQ(c.type, f.type);
            if (f.type == dbText) {
                EXPECT_EQ(c.textSize(true), f.size == 0 ? 255 : f.size) << f.name;
            }
        }
        ASSERT_EQ(t->indexes.size(), want.indexes.size());
        if (!want.indexes.empty()) {
            EXPECT_EQ(t->indexes[0].name, "PrimaryKey");
            EXPECT_TRUE(t->indexes[0].primary());
            EXPECT_TRUE(t->unique(t->indexes[0]));
            ASSERT_EQ(t->realIndexes[0].columns.size(), 1u);
            EXPECT_EQ(t->realIndexes[0].columns[0].column, 0);
            // The root is an empty leaf of this table.
            IndexPageIterator it(db->pager(), Format::Jet4, t->realIndexes[0].firstPage);
            EXPECT_FALSE(it.next());
        }
    }
    // Listed among the user tables; the user's tables are unchanged.
    int found = 0;
    for (const auto& e : db->tables()) {
        for (const auto& t : workTableSpecs()) {
            if (e.name == t.name) {
                EXPECT_FALSE(e.system);
                ++found;
            }
        }
    }
    EXPECT_EQ(found, 6);
    auto original =
        JetDatabase::open((test::fixturesDir() / "generated/compare-basic.mdb").string());
    EXPECT_EQ(allRows(db, "CustomersOld"), allRows(original, "CustomersOld"));

    EXPECT_EQ(allRows(db, "CustomersNew"), allRows(original, "CustomersNew"));
    // The catalog's indexes hold the new tables' rows.
    expectIndexesMatchRows(db, "MSysObjects");
    expectIndexesMatchRows(db, "MSysACEs");
    checkWithOtherReaders(file);
}

// A new table gets the access entries Access gives one: each SID to which the Tables container
// grants full access, with full access and not inheritable (Access's own Table1 shows them, in
// an Access 2000 and in an Access 97 file).
TEST_F(SchemaWriterTest, NewTableGetsTheAccessEntriesAccessGivesOne) {
    for (const char* fixture : {"access/jet4/indexTestV2000.mdb", "access/jet3/testV1997.mdb"}) {
        SCOPED_TRACE(fixture);
        newTableGetsTheAccessEntriesOf(fixture);
    }
}

void SchemaWriterTest::newTableGetsTheAccessEntriesOf(const std::string& fixture) {
    fs::path file = copy(fixture);
    using Ace = std::tuple<std::vector<std::uint8_t>, std::int64_t, bool>;
    auto acesOf = [](const std::shared_ptr<JetDatabase>& db, std::int64_t id) {
        auto aces = db->findTable("MSysACEs");
        std::vector<int> cols{aces->findColumn("ObjectId"), aces->findColumn("SID"),
                              aces->findColumn("ACM"), aces->findColumn("FInheritable")};
        std::multiset<Ace> out;
        TableScanner scan = db->scan(aces, cols);
        while (scan.next()) {
            if (scan.value(0).asInt() == id) {
                out.insert(
                    {scan.value(1).asBytes(), scan.value(2).asInt(), scan.value(3).asBool()});
            }
        }
        return out;
    };
    {
        auto db = openRw(file);
        IndexUpkeep upkeep(db);
        SchemaWriter(db, &upkeep).createTable("tNew", {{"A", dbLong, 0, false, false}});
    }
    auto db = JetDatabase::open(file.string());
    auto byAccess = acesOf(db, db->findTable("Table1")->defPage);
    ASSERT_EQ(byAccess.size(), 3u);
    EXPECT_EQ(acesOf(db, db->findTable("tNew")->defPage), byAccess);
}

TEST_F(SchemaWriterTest, NewTablesTakeRowsThatEveryReaderReads) {
    fs::path file = copy("access/jet4/emptyV2000.mdb");
    {
        auto db = openRw(file);
        IndexUpkeep upkeep(db);
        SchemaWriter writer(db, &upkeep);
        for (const auto& t : workTableSpecs()) {
            writer.createTable(t.name, t.fields, t.indexes);
        }
        TableWriter rows(db, db->findTable("tHistory"));
        for (int k = 0; k < 300; ++k) {
            rows.insertRow({Value::text("K" + std::to_string(k)), Value::text("Price"),
                            Value::date(45000.5 + k)});
        }
        TableWriter ctrl(db, db->findTable("tCtrl"));
        ctrl.insertRow({Value::text("CustomersNew"), Value::text("CustomersOld"),
                        Value::boolean(false), Value::boolean(true), Value::text("CustID"),
                        Value::text("Altered")});
    }
    auto db = JetDatabase::open(file.string());
    EXPECT_EQ(allRows(db, "tHistory").size(), 300u);
    EXPECT_EQ(allRows(db, "tCtrl")[0][5], Value::text("Altered"));
    checkWithOtherReaders(file);
}

// The fields' AllowZeroLength and Required properties, as the reader finds them in the
// catalog: '' goes into the fields that allow it and is refused by the others.
TEST_F(SchemaWriterTest, ZeroLengthTextFollowsTheFieldProperty) {
    auto access =
        JetDatabase::open((test::fixturesDir() / "access/jet4/indexTestV2000.mdb").string());
    auto table1 = access->findTable("Table1");
    if (!table1->columns[static_cast<std::size_t>(table1->findColumn("data"))].allowZeroLength) {
        GTEST_SKIP() << "the reader does not read field properties from the catalog yet";
    }
    fs::path file = copy("access/jet4/emptyV2000.mdb");
    auto db = openRw(file);
    IndexUpkeep upkeep(db);
    SchemaWriter writer(db, &upkeep);
    const WorkTableSpec tField = workTableSpecs()[5];
    writer.createTable(tField.name, tField.fields, tField.indexes);
    auto t = db->findTable("tField");
    for (std::size_t k = 0; k < tField.fields.size(); ++k) {
        if (tField.fields[k].type == dbText) {
            EXPECT_EQ(t->columns[k].allowZeroLength, tField.fields[k].allowZeroLength)
                << tField.fields[k].name;
        }
        EXPECT_FALSE(t->columns[k].required);
    }
    TableWriter rows(db, t);
    std::vector<Value> values(11, Value::text(""));
    values[4] = values[9] = values[10] = Value::boolean(false);
    values[2] = values[7] = Value::text("50");
    EXPECT_NO_THROW(rows.insertRow(values));
    values[7] = Value::text("");
    try {
        rows.insertRow(values);
        ADD_FAILURE() << "'' went into Length2";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::ZeroLengthNotAllowed);
    }
}

TEST_F(SchemaWriterTest, RefusedCallsWriteNothing) {
    fs::path file = copy("generated/compare-basic.mdb");
    const std::vector<char> before = bytesOf(file);
    auto text = [](std::string n) { return NewColumn{std::move(n), dbText, 10, true, false}; };
    struct Case {
        const char* what;
        std::string table;
        std::vector<NewColumn> fields;
        std::vector<NewIndex> indexes;
        int error;
    };
    const std::vector<Case> cases = {
        {"existing table, other case", "CUSTOMERSNEW", {text("A")}, {}, err::TableExists},
        {"dot", "t.x", {text("A")}, {}, err::InvalidName},
        {"bang", "t!x", {text("A")}, {}, err::InvalidName},
        {"brackets", "t[x]", {text("A")}, {}, err::InvalidName},
        {"backquote", "t`x", {text("A")}, {}, err::InvalidName},
        {"leading blank", " tx", {text("A")}, {}, err::InvalidName},
        {"control character", "t\tx", {text("A")}, {}, err::InvalidName},
        {"65 characters", std::string(65, 'x'), {text("A")}, {}, err::InvalidName},
        {"empty", "", {text("A")}, {}, err::InvalidName},
        {"field name", "tNew", {text("A.b")}, {}, err::InvalidName},
        {"field twice", "tNew", {text("Key"), text("KEY")}, {}, err::FieldDefinedTwice},
        {"text too long",
         "tNew",
         {NewColumn{"A", dbText, 256, false, false}},
         {},
         err::NotSupported},
        {"unknown type", "tNew", {NewColumn{"A", 13, 0, false, false}}, {}, err::NotSupported},
        {"index on missing field",
         "tNew",
         {text("A")},
         {{"ix", {"B"}, false, false}},
         err::ItemNotFound},
        {"two primary keys",
         "tNew",
         {text("A"), text("B")},
         {{"p1", {"A"}, true, true}, {"p2", {"B"}, true, true}},
         err::PrimaryKeyExists},
        {"index twice",
         "tNew",
         {text("A")},
         {{"ix", {"A"}, false, false}, {"IX", {"A"}, false, false}},
         err::IndexExists},
    };
    {
        auto db = openRw(file);
        IndexUpkeep upkeep(db);
        SchemaWriter writer(db, &upkeep);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            try {
                writer.createTable(c.table, c.fields, c.indexes);
                ADD_FAILURE() << "created";
            } catch (const DbError& e) {
                EXPECT_EQ(e.number(), c.error) << e.what();
            }
        }
        auto expectError = [&](auto call, int error, const char* what) {
            SCOPED_TRACE(what);
            try {
                call();
                ADD_FAILURE() << "done";
            } catch (const DbError& e) {
                EXPECT_EQ(e.number(), error) << e.what();
            }
        };
        expectError([&] { writer.dropTable("NoSuchTable"); }, err::TableNotFound, "drop missing");
        expectError([&] { writer.dropTable("MSysObjects"); }, err::NotSupported, "drop system");
        expectError([&] { writer.appendField("CustomersOld", text("custid")); },
                    err::FieldDefinedTwice, "append existing field");
        expectError([&] { writer.appendField("CustomersOld", text("a]b")); }, err::InvalidName,
                    "append bad name");
        expectError([&] { writer.appendField("Nope", text("A")); }, err::TableNotFound,
                    "append to missing table");
        expectError(
            [&] {
                writer.createIndex("CustomersOld", {"ix", {"Nope"}, false, false});
            },
            err::ItemNotFound, "index on missing field");
        SchemaWriter noUpkeep(db, nullptr);
        expectError([&] { noUpkeep.createTable("tNew", {text("A")}); }, err::NotSupported,
                    "create without upkeep");
        expectError([&] { noUpkeep.dropTable("PartsOld"); }, err::NotSupported,
                    "drop without upkeep");
        expectError(
            [&] {
                noUpkeep.createIndex("CustomersOld", {"ix", {"CustID"}, false, false});
            },
            err::NotSupported, "index on rows without upkeep");
    }
    EXPECT_EQ(bytesOf(file), before);
}

TEST_F(SchemaWriterTest, ReadOnlyAndMissingDatabasesAreRefused) {
    auto ro = JetDatabase::open(copy("access/jet4/emptyV2000.mdb").string());
    EXPECT_THROW(SchemaWriter(ro, &counting), DbError);
    // No database at all: an engine error, as for a table writer, never a crash.
    for (auto make : {+[](SchemaWriter::IndexUpkeep* u) { SchemaWriter(nullptr, u); },
                      +[](SchemaWriter::IndexUpkeep*) { IndexUpkeep(nullptr); }}) {
        try {
            make(&counting);
            ADD_FAILURE() << "accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::ObjectInvalid);
        }
    }
}

TEST_F(SchemaWriterTest, AppendedYesNoFieldLeavesRowsAndIndexesIntact) {
    fs::path file = copy("generated/compare-basic.mdb");
    std::vector<std::vector<Value>> rowsBefore;
    std::vector<std::vector<IndexEntry>> entriesBefore;
    std::size_t columnsBefore = 0;
    {
        auto db = openRw(file);
        rowsBefore = allRows(db, "CustomersOld");
        entriesBefore = indexEntries(db, "CustomersOld");
        columnsBefore = db->findTable("CustomersOld")->columns.size();
        ASSERT_FALSE(entriesBefore.empty());
        IndexUpkeep upkeep(db);
        SchemaWriter writer(db, &upkeep);
        writer.appendField("CustomersOld", {"Altered", dbBoolean, 0, false, false});
    }
    auto db = JetDatabase::open(file.string());
    auto t = db->findTable("CustomersOld");
    ASSERT_EQ(t->columns.size(), columnsBefore + 1);
    EXPECT_EQ(t->columns.back().name, "Altered");
    EXPECT_EQ(t->columns.back().type, dbBoolean);
    std::vector<std::vector<Value>> rowsAfter = allRows(db, "CustomersOld");
    ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
    for (std::size_t k = 0; k < rowsAfter.size(); ++k) {
        std::vector<Value> head(rowsAfter[k].begin(), rowsAfter[k].end() - 1);
        EXPECT_EQ(head, rowsBefore[k]);
        const Value& altered = rowsAfter[k].back();
        EXPECT_TRUE(altered.isNull() || altered == Value::boolean(false)) << altered.debugString();
    }
    EXPECT_EQ(indexEntries(db, "CustomersOld"), entriesBefore);
    expectIndexesMatchRows(db, "CustomersOld");
    checkWithOtherReaders(file);
}

TEST_F(SchemaWriterTest, DropFreesThePagesAndTheNameCanBeUsedAgain) {
    fs::path file = copy("generated/compare-basic.mdb");
    std::vector<std::uint32_t> defPages;
    std::vector<std::vector<Value>> partsBefore;
    {
        auto db = openRw(file);
        partsBefore = allRows(db, "PartsNew");
        auto old = db->findTable("CustomersOld");
        defPages = old->defPages;
        IndexUpkeep upkeep(db);
        SchemaWriter writer(db, &upkeep);
        writer.dropTable("customersold");
        for (std::uint32_t p : defPages) {
            EXPECT_TRUE(PageAllocator::isFree(db->pager(), p)) << p;
        }
        // Freed pages are taken again by the tables made next.
        const WorkTableSpec tChange = workTableSpecs()[0];
        writer.createTable(tChange.name, tChange.fields, tChange.indexes);
        EXPECT_EQ(db->findTable("tChange")->defPage, defPages[0]);
        writer.dropTable("tChange");
        writer.createTable("CustomersOld", tChange.fields, tChange.indexes);
    }
    auto db = JetDatabase::open(file.string());
    EXPECT_EQ(db->findTable("tChange"), nullptr);
    auto again = db->findTable("CustomersOld");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->rowCount, 0u);
    EXPECT_EQ(again->columns.size(), 3u);
    EXPECT_EQ(allRows(db, "PartsNew"), partsBefore);
    expectIndexesMatchRows(db, "MSysObjects");
    expectIndexesMatchRows(db, "MSysACEs");
    // No access entry is left for a dropped table: each names an object of the catalog.
    std::set<std::int64_t> ids;
    {
        auto objects = db->findTable("MSysObjects");
        TableScanner scan = db->scan(objects, {objects->findColumn("Id")});
        while (scan.next()) {
            ids.insert(scan.value(0).asInt());
        }
    }
    auto aces = db->findTable("MSysACEs");
    TableScanner scan = db->scan(aces, {aces->findColumn("ObjectId")});
    while (scan.next()) {
        EXPECT_TRUE(ids.count(scan.value(0).asInt()) == 1) << scan.value(0).asInt();
    }
    checkWithOtherReaders(file);
}

TEST_F(SchemaWriterTest, IndexOnAnEmptyTableAndOnRowsThroughUpkeep) {
    fs::path file = copy("generated/compare-basic.mdb");
    {
        auto db = openRw(file);
        IndexUpkeep upkeep(db);
        SchemaWriter(db, &upkeep).createTable("tIdx", {{"A", dbLong, 0, false, false}});
        SchemaWriter writer(db, &counting);
        writer.createIndex("tIdx", {"ByA", {"A"}, false, true});
        EXPECT_EQ(counting.rebuilds, 0); // an empty table: the root is an empty leaf
    }
    {
        auto db = openRw(file);
        IndexUpkeep upkeep(db);
        SchemaWriter writer(db, &upkeep);
        writer.createIndex("PartsOld", {"ByDescr", {"Descr"}, false, false});
        // A unique index the rows break is refused, and leaves nothing behind.
        try {
            writer.createIndex("CustomersOld", {"ByCity", {"City"}, false, true});
            ADD_FAILURE() << "a unique index over repeated cities";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::DuplicateKey) << e.what();
        }
    }
    auto db = JetDatabase::open(file.string());
    auto t = db->findTable("tIdx");
    ASSERT_EQ(t->indexes.size(), 1u);
    EXPECT_EQ(t->indexes[0].name, "ByA");
    EXPECT_TRUE(t->unique(t->indexes[0]));
    auto parts = db->findTable("PartsOld");
    EXPECT_EQ(parts->indexes.back().name, "ByDescr");
    expectIndexesMatchRows(db, "PartsOld");
    expectIndexesMatchRows(db, "MSysObjects");
    EXPECT_NE(db->findTable("CustomersOld")->indexes.back().name, "ByCity");
    checkWithOtherReaders(file);
}

// Definitions that span pages: one Access wrote over two pages takes a field, one that fills
// its page grows onto a second, and a table with a two-page definition and long values drops
// with all its pages.
TEST_F(SchemaWriterTest, DefinitionsOverSeveralPagesGrowAndDrop) {
    fs::path file = copy("access/jet4/test2V2000.mdb");
    std::vector<std::vector<Value>> projects;
    std::vector<std::uint32_t> projectPages;
    {
        auto db = openRw(file);
        projects = allRows(db, "MSP_PROJECTS");
        projectPages = db->findTable("MSP_PROJECTS")->defPages;
        ASSERT_EQ(projectPages.size(), 2u);
        IndexUpkeep upkeep(db);
        SchemaWriter writer(db, &upkeep);
        writer.appendField("MSP_PROJECTS", {"Altered", dbBoolean, 0, false, false});
        auto grown = db->findTable("MSP_PROJECTS");
        EXPECT_EQ(grown->defPages.size(), 2u);
        ASSERT_EQ(allRows(db, "MSP_PROJECTS").size(), projects.size());
        EXPECT_EQ(allRows(db, "MSP_PROJECTS")[0].back(), Value::boolean(false));

        std::vector<NewColumn> wide;
        for (int k = 0; k < 48; ++k) {
            wide.push_back(
                {"A fairly long field name " + std::to_string(k), dbText, 20, true, false});
        }
        writer.createTable("tWide", wide);
        ASSERT_EQ(db->findTable("tWide")->defPages.size(), 1u);
        {
            TableWriter rows(db, db->findTable("tWide"));
            for (int r = 0; r < 20; ++r) {
                std::vector<Value> v;
                for (int k = 0; k < 48; ++k) {
                    v.push_back(Value::text("r" + std::to_string(r) + "c" + std::to_string(k)));
                }
                rows.insertRow(v);
            }
        }
        writer.appendField(
            "tWide", {"Another rather long name for the last field", dbLong, 0, false, false});
        writer.appendField(
            "tWide", {"And one more field to be sure it spills over", dbDate, 0, false, false});
        EXPECT_EQ(db->findTable("tWide")->defPages.size(), 2u);
    }
    auto db = JetDatabase::open(file.string());
    auto wide = db->findTable("tWide");
    ASSERT_EQ(wide->columns.size(), 50u);
    std::vector<std::vector<Value>> rows = allRows(db, "tWide");
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[19][47], Value::text("r19c47"));
    EXPECT_TRUE(rows[19][48].isNull());
    checkWithOtherReaders(file);

    db.reset();
    {
        auto rw = openRw(file);
        IndexUpkeep upkeep(rw);
        SchemaWriter(rw, &upkeep).dropTable("MSP_PROJECTS");
    }
    auto after = JetDatabase::open(file.string());
    EXPECT_EQ(after->findTable("MSP_PROJECTS"), nullptr);
    for (std::uint32_t p : projectPages) {
        EXPECT_TRUE(PageAllocator::isFree(after->pager(), p)) << p;
    }
    EXPECT_EQ(allRows(after, "tWide").size(), 20u);
    after.reset();
    checkWithOtherReaders(file);
}

TEST(SchemaNameRules, TheEngineNameRules) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"tChange", true},
        {"O'Brien", true},
        {"Field 1", true},
        {"Ärger-Größe", true},
        {std::string(64, 'a'), true},
        {"a b c ", true},
        {"", false},
        {" lead", false},
        {"a.b", false},
        {"a!b", false},
        {"[a", false},
        {"a]", false},
        {"a`b", false},
        {"a\nb", false},
        {std::string(65, 'a'), false},
        {"a\x7f", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NameRules::valid(c.name), c.valid) << c.name;
    }
    EXPECT_THROW(NameRules::checkDistinct({"KeyValue", "keyvalue"}), DbError);
    EXPECT_NO_THROW(NameRules::checkDistinct({"Field1", "Field2"}));
}

// Required and AllowZeroLength are kept in the table's property block: a name list, then one
// block per field that has one of them set.
TEST(SchemaProperties, PropertyBlockNamesEachFieldWithASetProperty) {
    EXPECT_TRUE(SchemaWriter::propertyBlock({{"B", dbBoolean, 0, false, false}}).empty());
    // A text field made by CREATE TABLE has no AllowZeroLength, and so no block of its own.
    NewColumn ddl{"A", dbText, 10, false, false};
    ddl.zeroLengthChecked = false;
    EXPECT_TRUE(SchemaWriter::propertyBlock({ddl, {"B", dbBoolean, 0, false, false}}).empty());
    std::vector<std::uint8_t> b = SchemaWriter::propertyBlock(
        {{"KeyValue", dbText, 0, true, false}, {"Flag", dbBoolean, 0, true, true}});
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 3), "MR2");
    auto u16 = [&](std::size_t at) { return b[at] | (b[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    std::size_t pos = 4;
    std::vector<std::pair<int, std::size_t>> blocks;
    while (pos < b.size()) {
        blocks.push_back({u16(pos + 4), pos});
        pos += static_cast<std::size_t>(u32(pos));
    }
    ASSERT_EQ(pos, b.size());
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].first, 0x80);
    EXPECT_EQ(blocks[1].first, 0x01);
    EXPECT_EQ(blocks[2].first, 0x01);
    // KeyValue: AllowZeroLength (name 1) true; Flag: Required (name 0) true, and no
    // AllowZeroLength, which only Text and Memo have.
    std::size_t kv = blocks[1].second + 6;
    std::size_t values = kv + static_cast<std::size_t>(u32(kv));
    EXPECT_EQ(u16(values), 9);
    EXPECT_EQ(u16(values + 4), 1);
    EXPECT_EQ(b[values + 8], 1);
    std::size_t flag = blocks[2].second + 6;
    std::size_t flagValues = flag + static_cast<std::size_t>(u32(flag));
    EXPECT_EQ(u16(flagValues + 4), 0);
    EXPECT_EQ(blocks[2].second + static_cast<std::size_t>(u32(blocks[2].second)), flagValues + 9);
}

} // namespace
} // namespace corvane::jet
