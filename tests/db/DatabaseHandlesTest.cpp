#include "DbTestSupport.h"
#include "ErrorNumber.h"

#include "core/DbError.h"

#include <filesystem>
#include <functional>

using namespace corvane;
using namespace corvane::db;
using namespace corvane::db::test;

namespace {

using corvane::test::errorOf;

std::vector<std::string> userTables(Database& db) {
    std::vector<std::string> out;
    for (int i = 0; i < db.tableDefCount(); ++i) {
        TableDef t = db.tableDef(i);
        if (!t.isSystem()) {
            out.push_back(t.name());
        }
    }
    return out;
}

} // namespace

TEST(DatabaseHandles, EveryHandleOnAFileSeesWhatTheOthersWrote) {
    std::string path = newDatabaseFile("handles_share");
    auto first = Database::open(path);
    auto second = Database::open(path);
    EXPECT_EQ(second->tableDefCount(), first->tableDefCount());
    EXPECT_TRUE(userTables(*second).empty());

    TableDefBuilder t("Notes");
    t.appendField(TableDefBuilder::createField("Id", dbLong));
    t.appendField(TableDefBuilder::createField("Body", dbMemo));
    first->appendTableDef(t);
    EXPECT_EQ(userTables(*second), std::vector<std::string>{"Notes"});
    EXPECT_EQ(second->tableDef("notes").fieldCount(), 2);

    second->execute("INSERT INTO Notes VALUES (1, 'one')");
    Recordset fromFirst = first->openRecordset("Notes");
    EXPECT_EQ(fromFirst.value("Body"), Value::memo("one"));

    first->appendField("Notes", TableDefBuilder::createField("Done", dbBoolean));
    EXPECT_EQ(second->tableDef("Notes").field(2).name, "Done");
    Recordset fromSecond = second->openRecordset("Notes", RecordsetType::Snapshot);
    EXPECT_EQ(fromSecond.value("Done"), Value::boolean(false));

    // One transaction for every handle: a rollback through one undoes what the other wrote.
    first->beginTrans();
    second->execute("INSERT INTO Notes (Id) VALUES (2)");
    EXPECT_EQ(countRows(*first, "Notes"), 2);
    first->rollback();
    EXPECT_EQ(countRows(*second, "Notes"), 1);

    second->deleteTableDef("NOTES");
    EXPECT_TRUE(userTables(*first).empty());
    EXPECT_EQ(errorOf([&] { first->deleteTableDef("Notes"); }), err::TableNotFound);

    // A released handle refuses work; the others go on.
    first->close();
    EXPECT_EQ(errorOf([&] { first->tableDefCount(); }), err::ObjectInvalid);
    EXPECT_TRUE(userTables(*second).empty());
}

TEST(DatabaseHandles, TableDefinitionsByPositionAndName) {
    auto db = Database::open(newDatabaseFile("handles_defs"));
    createWorkTables(*db);
    auto defs = db->tableDefs();
    ASSERT_EQ(static_cast<int>(defs.size()), db->tableDefCount());
    bool sawSystem = false;
    for (int i = 0; i < db->tableDefCount(); ++i) {
        EXPECT_EQ(db->tableDef(i).name(), defs[static_cast<std::size_t>(i)].name());
        sawSystem = sawSystem || defs[static_cast<std::size_t>(i)].name().rfind("MSys", 0) == 0;
    }
    EXPECT_TRUE(sawSystem);
    EXPECT_EQ(errorOf([&] { db->tableDef(db->tableDefCount()); }), err::ItemNotFound);
    EXPECT_EQ(errorOf([&] { db->tableDef(-1); }), err::ItemNotFound);
    EXPECT_EQ(errorOf([&] { db->tableDef("nope"); }), err::ItemNotFound);
    TableDef ctrl = db->tableDef("TCTRL");
    EXPECT_EQ(ctrl.name(), "tCtrl");
    EXPECT_EQ(ctrl.field(4).name, "KeyField");
    EXPECT_EQ(ctrl.field(4).type, dbText);
    EXPECT_EQ(ctrl.field(4).size, 255); // the default size for text
}

TEST(DatabaseHandles, RefusedTableDefinitionsWriteNothing) {
    auto db = Database::open(newDatabaseFile("handles_refused"));
    createWorkTables(*db);
    auto tables = userTables(*db);
    TableDefBuilder again("tField");
    again.appendField(TableDefBuilder::createField("X", dbLong));
    EXPECT_EQ(errorOf([&] { db->appendTableDef(again); }), err::TableExists);
    TableDefBuilder badName("Bad.Name");
    badName.appendField(TableDefBuilder::createField("X", dbLong));
    EXPECT_EQ(errorOf([&] { db->appendTableDef(badName); }), err::InvalidName);
    TableDefBuilder noFields("Empty");
    EXPECT_EQ(errorOf([&] { db->appendTableDef(noFields); }), err::NoFieldDefined);
    TableDefBuilder twice("Twice");
    twice.appendField(TableDefBuilder::createField("A", dbLong));
    EXPECT_EQ(errorOf([&] { twice.appendField(TableDefBuilder::createField("a", dbText)); }),
              err::FieldDefinedTwice);
    EXPECT_EQ(errorOf([&] {
                  db->appendIndex("tChange", IndexSpec{"Other", {"KeyValue"}, true, true});
              }),
              err::PrimaryKeyExists);
    EXPECT_EQ(userTables(*db), tables);
}

TEST(DatabaseHandles, AReadOnlyFileOpensAndRefusesTheFirstWrite) {
    std::string path = newDatabaseFile("handles_readonly");
    {
        auto db = Database::open(path);
        createWorkTables(*db);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    {
        auto db = Database::open(path); // no options: opens all the same
        EXPECT_EQ(countRows(*db, "tField"), 0);
        EXPECT_EQ(errorOf([&] { db->execute("DELETE * FROM tField;"); }), err::ReadOnlyDatabase);
        Recordset rs = db->openRecordset("tCtrl", RecordsetType::Dynaset);
        rs.addNew();
        rs.setValue("Table1Name", Value::text("a"));
        EXPECT_EQ(errorOf([&] { rs.update(); }), err::ReadOnlyDatabase);
        EXPECT_EQ(errorOf([&] { Database::open(path, Database::Mode::ReadWrite); }),
                  err::ReadOnlyDatabase);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    auto readOnly = Database::open(path, Database::Mode::ReadOnly);
    EXPECT_EQ(errorOf([&] { readOnly->execute("DELETE * FROM tField;"); }), err::ReadOnlyDatabase);
    EXPECT_FALSE(readOnly->openRecordset("tField").updatable());
    auto shared = Database::open(path); // another handle on the same file may write
    EXPECT_EQ(shared->execute("DELETE * FROM tField;"), 0);
}

// An Access 97 file is changed through the handles as a Jet 4 file is: a dynaset edits its
// rows, statements run, tables are created, extended and deleted, and a second handle sees it.
TEST(DatabaseHandles, AnAccess97FileIsChangedThroughTheHandlesAsAnyOther) {
    auto path = corvane::test::copyFixture(
        corvane::test::fixturesDir() / "access" / "jet3" / "testV1997.mdb", "handles_jet3");
    auto db = Database::open(path.string());
    auto other = Database::open(path.string());
    TableDefBuilder t("tNew");
    t.appendField(TableDefBuilder::createField("A", dbLong));
    t.appendField(TableDefBuilder::createField("Name", dbText, 20));
    db->appendTableDef(t);
    EXPECT_EQ(db->execute("INSERT INTO tNew (A, Name) VALUES (1, 'Müller')"), 1);
    {
        Recordset rs = db->openRecordset("tNew", RecordsetType::Dynaset);
        EXPECT_TRUE(rs.updatable());
        rs.edit();
        rs.setValue("A", Value::longInt(2));
        rs.update();
        rs.addNew();
        rs.setValue("A", Value::longInt(3));
        rs.update();
    }
    db->appendField("tNew", TableDefBuilder::createField("Altered", dbBoolean));
    auto rows = allRows(other->openRecordset("SELECT A, Name, Altered FROM tNew ORDER BY A",
                                             RecordsetType::Snapshot));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], Value::longInt(2));
    EXPECT_EQ(rows[0][1], Value::text("Müller"));
    EXPECT_EQ(rows[1][0], Value::longInt(3));
    EXPECT_EQ(other->execute("DELETE * FROM tNew WHERE A = 3"), 1);
    other->deleteTableDef("tNew");
    EXPECT_EQ(errorOf([&] { db->tableDef("tNew"); }), err::ItemNotFound);
}

TEST(DatabaseHandles, AnOpenDynasetAddsRowsAfterAFieldWasAppended) {
    auto db = Database::open(newDatabaseFile("handles_append_open"));
    db->execute("CREATE TABLE T (ID LONG)");
    db->execute("INSERT INTO T VALUES (1)");
    Recordset rs = db->openRecordset("T", RecordsetType::Dynaset);
    db->appendField("T", TableDefBuilder::createField("Altered", dbBoolean));
    rs.addNew();
    rs.setValue("ID", Value::longInt(2));
    rs.update();
    auto rows = allRows(db->openRecordset("T", RecordsetType::Snapshot));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], (std::vector<Value>{Value::longInt(2), Value::boolean(false)}));
}

// A definition read once is not given again after the table changed: a field added and rolled
// back, an index added, through this handle and another.
TEST(DatabaseHandles, TableDefsFollowChangesToTheTable) {
    std::string path = newDatabaseFile("handles_defs_follow");
    auto db = Database::open(path);
    auto other = Database::open(path);
    db->execute("CREATE TABLE T (Id LONG, Name TEXT(10))");
    ASSERT_EQ(db->tableDef("T").fieldCount(), 2);
    ASSERT_EQ(other->tableDef("T").fieldCount(), 2);

    db->beginTrans();
    other->execute("ALTER TABLE T ADD COLUMN Extra DOUBLE");
    EXPECT_EQ(db->tableDef("T").fieldCount(), 3);
    db->rollback();
    EXPECT_EQ(db->tableDef("T").fieldCount(), 2);
    EXPECT_EQ(other->tableDef("T").findField("Extra"), -1);

    other->execute("CREATE UNIQUE INDEX byName ON T (Name)");
    const TableDef t = db->tableDef("t");
    ASSERT_EQ(t.indexes().size(), 1u);
    EXPECT_EQ(t.indexes()[0].name, "byName");
    EXPECT_TRUE(t.indexes()[0].unique);
    EXPECT_EQ(t.indexes()[0].fields, std::vector<std::string>{"Name"});
    EXPECT_EQ(db->tableDefs().size(), static_cast<std::size_t>(db->tableDefCount()));
}
