// The statements the program runs, word for word, on databases the tests build.
#include "DbTestSupport.h"

#include "core/DbError.h"
#include "db/sql/TypeConversion.h"

#include <set>

using namespace corvane;
using namespace corvane::db;
using namespace corvane::db::test;

namespace {

std::string text(const Value& v) {
    return v.isNull() ? "<null>" : v.asText();
}

// Table 1 (newer) and Table 2 (older) with a Long key: 2 and 3 in both (3 differs in Name),
// 1 only in Table 1, 4 only in Table 2.
void createUserTables(Database& db) {
    db.execute("CREATE TABLE [Cust New] (ID LONG, Name TEXT(50), Born DATETIME)");
    db.execute("CREATE TABLE [Cust Old] (ID LONG, Name TEXT(50), Born DATETIME)");
    db.execute("INSERT INTO [Cust New] VALUES (1, 'Ann', #1/2/1970#)");
    db.execute("INSERT INTO [Cust New] VALUES (2, 'Bob', #3/4/1980#)");
    db.execute("INSERT INTO [Cust New] VALUES (3, 'Cy', Null)");
    db.execute("INSERT INTO [Cust Old] VALUES (2, 'Bob', #3/4/1980#)");
    db.execute("INSERT INTO [Cust Old] VALUES (3, 'Cyd', Null)");
    db.execute("INSERT INTO [Cust Old] VALUES (4, 'Dee', #5/6/1990#)");
}

} // namespace

TEST(QuotedStatements, WorkTablesAreCreatedWithTheirLayoutAndEmptiedByTheDeletes) {
    auto db = Database::open(newDatabaseFile("quoted_work_tables"));
    createWorkTables(*db);

    std::vector<std::string> names;
    for (const TableDef& t : db->tableDefs()) {
        if (!t.isSystem()) {
            names.push_back(t.name());
        }
    }
    EXPECT_EQ(names.size(), 6u);
    TableDef field = db->tableDef("tField");
    ASSERT_EQ(field.fieldCount(), 11);
    EXPECT_EQ(field.field(0).name, "Field1");
    EXPECT_EQ(field.field(0).size, 40);
    EXPECT_EQ(field.field("Length1").size, 5);
    EXPECT_FALSE(field.field("Length1").allowZeroLength);
    EXPECT_TRUE(field.field("Desc2").allowZeroLength);
    EXPECT_EQ(field.field("Compare").type, dbBoolean);
    TableDef change = db->tableDef("tChange");
    ASSERT_EQ(change.indexes().size(), 1u);
    EXPECT_EQ(change.indexes()[0].name, "PrimaryKey");
    EXPECT_TRUE(change.indexes()[0].primary);
    EXPECT_EQ(change.indexes()[0].fields, std::vector<std::string>{"KeyValue"});
    EXPECT_EQ(db->tableDef("tHistory").field("hDate").type, dbDate);

    db->execute("INSERT INTO tCtrl (Table1Name) VALUES ('a')");
    db->execute("INSERT INTO tField (Field1) VALUES ('x')");
    db->execute("INSERT INTO tField (Field1) VALUES ('y')");
    EXPECT_EQ(db->execute("DELETE * FROM tCtrl;"), 1);
    EXPECT_EQ(db->execute("DELETE * FROM tField;"), 2);
    db->execute("INSERT INTO tField (Field1) VALUES ('z')");
    EXPECT_EQ(db->execute("DELETE * FROM tfield;"), 1); // the name in lower case
    EXPECT_EQ(countRows(*db, "tField"), 0);

    // tChange refuses a second row with a key already there, and the statement leaves nothing.
    db->execute("INSERT INTO tChange (KeyValue, Changed) VALUES ('7', -1)");
    try {
        db->execute("INSERT INTO tChange (KeyValue, Changed) VALUES ('7', 0)");
        FAIL() << "a duplicate key was accepted";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::DuplicateKey);
    }
    EXPECT_EQ(countRows(*db, "tChange"), 1);

    // Exit drops five of them; tHistory stays with its rows.
    db->execute(
        "INSERT INTO tHistory (KeyValue, FieldName, hDate) VALUES ('1', 'Name', #1/1/2000#)");
    for (const char* t : {"tAddDelete", "tChange", "tChangeField", "tCtrl", "tField"}) {
        db->deleteTableDef(t);
    }
    auto other = Database::open(db->path());
    names.clear();
    for (const TableDef& t : other->tableDefs()) {
        if (!t.isSystem()) {
            names.push_back(t.name());
        }
    }
    EXPECT_EQ(names, std::vector<std::string>{"tHistory"});
    EXPECT_EQ(countRows(*other, "tHistory"), 1);
}

TEST(QuotedStatements, ComparisonRunStatementsGiveWhatTheRunReadsAndWrites) {
    auto db = Database::open(newDatabaseFile("quoted_run"));
    createWorkTables(*db);
    createUserTables(*db);

    // Table Names appends the change field to Table 2, which holds rows: they read it as No.
    db->appendField("Cust Old", TableDefBuilder::createField("Altered", dbBoolean));
    try {
        db->appendField("Cust Old", TableDefBuilder::createField("Altered", dbBoolean));
        FAIL() << "a second field Altered was appended";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::FieldDefinedTwice);
    }
    db->execute("UPDATE [Cust Old] SET Altered = -1 WHERE ID = 3");

    // Control record through a table recordset, then the two updates of Field Compare Selection.
    {
        Recordset ctrl = db->openRecordset("tCtrl", RecordsetType::Table);
        ctrl.addNew();
        ctrl.setValue("Table1Name", Value::text("Cust New"));
        ctrl.setValue("Table2Name", Value::text("Cust Old"));
        ctrl.setValue("KeyField", Value::text("ID"));
        ctrl.setValue("ChgField", Value::text("Altered"));
        ctrl.update();
    }
    EXPECT_EQ(db->execute("UPDATE tCtrl SET KeyField = 'ID';"), 1);
    EXPECT_EQ(db->execute("UPDATE tCtrl SET ChgField = 'Altered';"), 1);

    // The catalogue: Name and Born marked, ID marked; the run selects the marked rows.
    for (const char* f : {"ID", "Name", "Born"}) {
        db->execute(std::string("INSERT INTO tField (Field1, Compare, Field2) VALUES ('") + f +
                    "', -1, '" + f + "')");
    }
    db->execute("INSERT INTO tField (Field2) VALUES ('Altered')");
    Recordset marked =
        db->openRecordset("SELECT * FROM tField WHERE Compare= -1;", RecordsetType::Snapshot);
    EXPECT_GE(marked.recordCount(), 1);
    marked.moveLast();
    EXPECT_EQ(marked.recordCount(), 3);
    marked.moveFirst();
    EXPECT_EQ(text(marked.value("Field1")), "ID");

    EXPECT_EQ(db->execute("DELETE * FROM tChange;"), 0);
    EXPECT_EQ(db->execute("DELETE * FROM tChangeField;"), 0);

    // The join, with the column naming the run relies on.
    Recordset join = db->openRecordset("SELECT [Cust New].* , [Cust Old].* FROM [Cust New] "
                                       "INNER JOIN [Cust Old] ON [Cust New].[ID]= "
                                       "[Cust Old].[ID]; ",
                                       RecordsetType::Snapshot);
    EXPECT_EQ(join.fieldCount(), 7);
    EXPECT_GE(join.findField("Cust New.ID"), 0);
    EXPECT_GE(join.findField("Cust Old.Name"), 0);
    EXPECT_GE(join.findField("Altered"), 0); // in Table 2 only: its bare name
    EXPECT_LT(join.findField("ID"), 0);
    std::map<long long, std::pair<std::string, std::string>> pairs;
    std::map<long long, bool> altered;
    Recordset change = db->openRecordset("tChange", RecordsetType::Dynaset);
    for (; !join.eof(); join.moveNext()) {
        long long key = join.value("cust new.id").asInt(); // letter case ignored
        pairs[key] = {text(join.value("Cust New.Name")), text(join.value("Cust Old.Name"))};
        altered[key] = join.value("Altered").asBool();
        if (pairs[key].first != pairs[key].second) {
            change.addNew();
            change.setValue("KeyValue", Value::text(std::to_string(key)));
            change.setValue("Changed", Value::boolean(true));
            change.setValue("ChangeFlag", join.value("Altered"));
            change.update();
        }
    }
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"Cy", "Cyd"}));
    EXPECT_FALSE(altered[2]);
    EXPECT_TRUE(altered[3]);
    EXPECT_EQ(change.recordCount(), 1);

    // The two set-based inserts of the added and deleted keys.
    EXPECT_EQ(db->execute("DELETE * FROM tAddDelete;"), 0);
    EXPECT_EQ(db->execute("INSERT INTO tAddDelete ( KeyValue, Deleted ) SELECT [Cust New].[ID], "
                          "No FROM [Cust New] LEFT JOIN [Cust Old] ON [Cust New].[ID]= "
                          "[Cust Old].[ID] WHERE ([Cust Old].[ID]Is Null); "),
              1);
    EXPECT_EQ(db->execute("INSERT INTO tAddDelete ( KeyValue, Deleted ) SELECT [Cust Old].[ID], "
                          "Yes FROM [Cust New] RIGHT JOIN [Cust Old] ON [Cust New].[ID]= "
                          "[Cust Old].[ID] WHERE ([Cust New].[ID]Is Null); "),
              1);

    // The counts of the Results window and the lists of the record windows.
    EXPECT_EQ(countRows(*db, "Select * from tAddDelete where (Deleted=Yes);"), 1);
    EXPECT_EQ(countRows(*db, "Select * from tAddDelete where (Deleted=No);"), 1);
    auto added = allRows(db->openRecordset(
        "SELECT tAddDelete.KeyValue FROM tAddDelete WHERE (((tAddDelete.Deleted)=No));",
        RecordsetType::Snapshot));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0][0], Value::text("1")); // the engine's text of the Long key
    auto deleted = allRows(db->openRecordset(
        "SELECT tAddDelete.KeyValue FROM tAddDelete WHERE (((tAddDelete.Deleted)=Yes));",
        RecordsetType::Snapshot));
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0][0], Value::text("4"));

    db->execute("INSERT INTO tChangeField (KeyValue, FieldName) VALUES ('3', 'Name')");
    Recordset changed =
        db->openRecordset("SELECT tChangeField.KeyValue, tChangeField.FieldName FROM tChangeField;",
                          RecordsetType::Snapshot);
    EXPECT_EQ(changed.fieldName(0), "KeyValue");
    EXPECT_EQ(changed.fieldName(1), "FieldName");
    EXPECT_EQ(text(changed.value(1)), "Name");
}

TEST(QuotedStatements, HistorySelectionTakesItsDateAsATypedParameter) {
    auto db = Database::open(newDatabaseFile("quoted_history"));
    createWorkTables(*db);
    double day = sql::TypeConversion::serialDate(1998, 3, 14);
    Recordset history = db->openRecordset("tHistory", RecordsetType::Dynaset);
    auto add = [&](const char* key, double date) {
        history.addNew();
        history.setValue("KeyValue", Value::text(key));
        history.setValue("FieldName", Value::text("Name"));
        history.setValue("hDate", Value::date(date));
        history.update();
    };
    add("1", day);
    add("2", day + 1);
    add("3", day); // a second run on the same day

    const std::string select =
        "PARAMETERS [pDate] DateTime; SELECT * FROM tHistory WHERE hDate = [pDate];";
    auto rows = allRows(db->openRecordset(
        select,
        sql::Parameters().set("pDate", Value::date(*sql::TypeConversion::parseDate("3/14/1998"))),
        RecordsetType::Snapshot));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], Value::text("1"));
    EXPECT_EQ(rows[1][0], Value::text("3"));
    EXPECT_EQ(rows[0].size(), 3u); // KeyValue, FieldName, hDate

    // A text that looks like SQL is only ever a value.
    try {
        allRows(db->openRecordset(select, sql::Parameters().set("pDate", Value::text("1 OR 1=1")),
                                  RecordsetType::Snapshot));
        FAIL() << "a text was taken for a date";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::TypeMismatch);
    }
    auto none = allRows(db->openRecordset(
        select, sql::Parameters().set("pDate", Value::date(day + 10)), RecordsetType::Snapshot));
    EXPECT_TRUE(none.empty());
}

TEST(QuotedStatements, AddedAndDeletedKeysOfTheGeneratedFixture) {
    auto path = corvane::test::copyFixture(
        corvane::test::fixturesDir() / "generated" / "compare-basic.mdb", "quoted_fixture");
    auto db = Database::open(path.string());
    createWorkTables(*db);
    db->appendField("CustomersOld", TableDefBuilder::createField("Altered", dbBoolean));
    EXPECT_EQ(db->execute("INSERT INTO tAddDelete ( KeyValue, Deleted ) SELECT "
                          "[CustomersNew].[CustID], No FROM [CustomersNew] LEFT JOIN "
                          "[CustomersOld] ON [CustomersNew].[CustID]= [CustomersOld].[CustID] "
                          "WHERE ([CustomersOld].[CustID]Is Null); "),
              15);
    EXPECT_EQ(db->execute("INSERT INTO tAddDelete ( KeyValue, Deleted ) SELECT "
                          "[CustomersOld].[CustID], Yes FROM [CustomersNew] RIGHT JOIN "
                          "[CustomersOld] ON [CustomersNew].[CustID]= [CustomersOld].[CustID] "
                          "WHERE ([CustomersNew].[CustID]Is Null); "),
              10);
    Recordset join = db->openRecordset(
        "SELECT [CustomersNew].* , [CustomersOld].* FROM [CustomersNew] INNER JOIN "
        "[CustomersOld] ON [CustomersNew].[CustID]= [CustomersOld].[CustID]; ",
        RecordsetType::Snapshot);
    join.moveLast();
    EXPECT_EQ(join.recordCount(), 490);
    EXPECT_FALSE(join.value("Altered").asBool()); // appended to rows already there: No
}
