#include "DbTestSupport.h"
#include "ErrorNumber.h"

#include "core/DbError.h"

#include <functional>

using namespace corvane;
using namespace corvane::db;
using namespace corvane::db::test;

namespace {

using corvane::test::errorOf;

std::shared_ptr<Database> catalogueDatabase(const std::string& name) {
    auto db = Database::open(newDatabaseFile(name));
    createWorkTables(*db);
    db->execute("INSERT INTO tField (Field1, Compare) VALUES ('ID', -1)");
    db->execute("INSERT INTO tField (Field1, Compare) VALUES ('O''Brien', 0)");
    db->execute("INSERT INTO tField (Field1, Compare) VALUES ('Name', -1)");
    return db;
}

} // namespace

TEST(Recordset, MovesAndCountsOfEveryKind) {
    auto db = catalogueDatabase("rs_moves");
    for (RecordsetType type :
         {RecordsetType::Table, RecordsetType::Dynaset, RecordsetType::Snapshot}) {
        SCOPED_TRACE(static_cast<int>(type));
        Recordset rs = db->openRecordset("tField", type);
        EXPECT_FALSE(rs.eof());
        EXPECT_GE(rs.recordCount(), 1);
        EXPECT_EQ(rs.value("field1"), Value::text("ID")); // letter case of the name ignored
        rs.moveLast();
        EXPECT_EQ(rs.recordCount(), 3);
        EXPECT_EQ(rs.value(0), Value::text("Name"));
        rs.moveNext();
        EXPECT_TRUE(rs.eof());
        EXPECT_EQ(errorOf([&] { rs.moveNext(); }), err::NoCurrentRecord);
        EXPECT_EQ(errorOf([&] { rs.value(0); }), err::NoCurrentRecord);
        rs.moveFirst();
        rs.moveNext();
        EXPECT_EQ(rs.value("Field1"), Value::text("O'Brien"));
        EXPECT_EQ(errorOf([&] { rs.value("NoSuchField"); }), err::ItemNotFound);
        EXPECT_EQ(errorOf([&] { rs.value(99); }), err::ItemNotFound);
        // Straight to a position and back; a position past the end leaves the row as it was.
        rs.setAbsolutePosition(2);
        EXPECT_EQ(rs.absolutePosition(), 2);
        EXPECT_EQ(rs.value(0), Value::text("Name"));
        rs.setAbsolutePosition(0);
        EXPECT_EQ(rs.value(0), Value::text("ID"));
        EXPECT_EQ(errorOf([&] { rs.setAbsolutePosition(3); }), err::NoCurrentRecord);
        EXPECT_EQ(errorOf([&] { rs.setAbsolutePosition(-1); }), err::NoCurrentRecord);
        EXPECT_EQ(rs.absolutePosition(), 0);
        EXPECT_EQ(rs.value(0), Value::text("ID"));
        rs.setAbsolutePosition(1);
        rs.close();
        EXPECT_EQ(errorOf([&] { rs.moveFirst(); }), err::ObjectInvalid);

        Recordset empty = db->openRecordset("tCtrl", type);
        EXPECT_TRUE(empty.eof());
        EXPECT_EQ(empty.recordCount(), 0);
        EXPECT_EQ(errorOf([&] { empty.moveFirst(); }), err::NoCurrentRecord);
        EXPECT_EQ(errorOf([&] { empty.moveLast(); }), err::NoCurrentRecord);
    }
    // Opening errors.
    EXPECT_EQ(errorOf([&] { db->openRecordset("NoSuchTable"); }), err::TableNotFound);
    EXPECT_EQ(errorOf([&] { db->openRecordset("SELECT * FROM tField", RecordsetType::Table); }),
              err::InvalidOperation);
    EXPECT_EQ(errorOf([&] { db->openRecordset("DELETE * FROM tField"); }), err::InvalidOperation);
}

TEST(Recordset, SnapshotKeepsWhatItSawAndDynasetSeesEveryChange) {
    auto db = catalogueDatabase("rs_kinds");
    Recordset snapshot = db->openRecordset("tField", RecordsetType::Snapshot);
    Recordset dynaset = db->openRecordset("tField", RecordsetType::Dynaset);
    Recordset selection =
        db->openRecordset("SELECT * FROM tField WHERE Compare = -1", RecordsetType::Snapshot);

    auto other = Database::open(db->path()); // changes come through another handle
    other->execute("UPDATE tField SET Field1 = 'Key' WHERE Field1 = 'ID'");
    other->execute("DELETE * FROM tField WHERE Field1 = 'Name'");
    other->execute("INSERT INTO tField (Field1, Compare) VALUES ('Extra', -1)");

    EXPECT_EQ(snapshot.value("Field1"), Value::text("ID"));
    snapshot.moveLast();
    EXPECT_EQ(snapshot.recordCount(), 3);
    EXPECT_EQ(snapshot.value("Field1"), Value::text("Name"));
    auto kept = allRows(std::move(selection));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0][0], Value::text("ID"));
    EXPECT_EQ(kept[1][0], Value::text("Name"));

    EXPECT_EQ(dynaset.value("Field1"), Value::text("Key"));
    dynaset.moveNext();
    dynaset.moveNext();
    EXPECT_EQ(errorOf([&] { dynaset.value(0); }), err::RecordDeleted);

    // A new dynaset holds the rows as they are now.
    auto now = allRows(db->openRecordset("tField", RecordsetType::Dynaset));
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[2][0], Value::text("Extra"));
}

TEST(Recordset, FindFirstByCriterion) {
    auto db = catalogueDatabase("rs_find");
    for (RecordsetType type : {RecordsetType::Dynaset, RecordsetType::Snapshot}) {
        SCOPED_TRACE(static_cast<int>(type));
        Recordset rs = db->openRecordset("tField", type);
        rs.findFirst("Field1 = 'O''Brien'");
        EXPECT_FALSE(rs.noMatch());
        EXPECT_EQ(rs.value("Field1"), Value::text("O'Brien"));
        rs.findFirst("field1 = 'name'"); // texts compare without regard to case
        EXPECT_FALSE(rs.noMatch());
        EXPECT_EQ(rs.value("Field1"), Value::text("Name"));
        rs.findFirst("Field1 = 'Nobody'");
        EXPECT_TRUE(rs.noMatch());
        EXPECT_EQ(rs.value("Field1"), Value::text("Name")); // the current row stays
        rs.findFirst("Compare = -1");
        EXPECT_EQ(rs.value("Field1"), Value::text("ID"));
        EXPECT_NE(errorOf([&] { rs.findFirst("Field1 = "); }), 0);
        EXPECT_NE(errorOf([&] { rs.findFirst("NoSuchField = 1"); }), 0);
    }
}

TEST(Recordset, AddNewEditAndUpdate) {
    auto db = catalogueDatabase("rs_edit");
    {
        Recordset rs = db->openRecordset("tField", RecordsetType::Dynaset);
        EXPECT_EQ(errorOf([&] { rs.setValue("Field1", Value::text("x")); }),
                  err::UpdateWithoutEdit);
        EXPECT_EQ(errorOf([&] { rs.update(); }), err::UpdateWithoutEdit);

        rs.findFirst("Field1 = 'O''Brien'");
        rs.edit();
        rs.setValue("Compare", Value::boolean(true));
        rs.setValue("Field2", Value::text("O'Brien"));
        EXPECT_EQ(rs.value("Field2"), Value::text("O'Brien")); // the pending value
        rs.update();
        EXPECT_EQ(rs.value("Compare"), Value::boolean(true));

        rs.addNew();
        rs.setValue("Field2", Value::text("OnlyIn2"));
        rs.setValue("Type2", Value::longInt(10)); // converted to the Text field
        rs.update();
        EXPECT_EQ(rs.value("Field1"), Value::text("O'Brien")); // still on the row it was on
        rs.moveLast();
        EXPECT_EQ(rs.recordCount(), 4);
        EXPECT_EQ(rs.value("Type2"), Value::text("10"));
        EXPECT_EQ(rs.value("Compare"), Value::boolean(false)); // a Yes/No left empty is No
        EXPECT_TRUE(rs.value("Field1").isNull());

        rs.edit();
        rs.setValue("Field1", Value::text(std::string(41, 'x'))); // Field1 is 40 wide
        EXPECT_EQ(errorOf([&] { rs.update(); }), err::FieldTooSmall);
        rs.cancelUpdate();
        rs.edit();
        rs.setValue("Length2", Value::text("")); // does not allow a zero-length text
        EXPECT_EQ(errorOf([&] { rs.update(); }), err::ZeroLengthNotAllowed);
        rs.cancelUpdate();
    }
    auto other = Database::open(db->path());
    auto rows = allRows(other->openRecordset("tField", RecordsetType::Snapshot));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][4], Value::boolean(true));
    EXPECT_EQ(rows[1][5], Value::text("O'Brien"));
    EXPECT_EQ(rows[3][5], Value::text("OnlyIn2"));
    EXPECT_TRUE(rows[3][0].isNull()); // the refused edits left nothing

    // The grid's record source: a selection of tField's fields, changed through the dynaset.
    Recordset grid = other->openRecordset("select field1, type1, length1, desc1, compare, field2, "
                                          "type2, length2, desc2 from tField",
                                          RecordsetType::Dynaset);
    EXPECT_TRUE(grid.updatable());
    EXPECT_EQ(grid.fieldCount(), 9);
    grid.edit();
    grid.setValue("compare", Value::boolean(false));
    grid.update();
    EXPECT_EQ(countRows(*db, "SELECT * FROM tField WHERE Compare= -1;"), 2);

    // Rows that cannot stand for one table's rows are read-only.
    for (const char* source :
         {"tField", "SELECT Field1 & 'x' AS F FROM tField", "SELECT DISTINCT Field1 FROM tField"}) {
        SCOPED_TRACE(source);
        Recordset ro =
            other->openRecordset(source, std::string(source) == "tField" ? RecordsetType::Snapshot
                                                                         : RecordsetType::Dynaset);
        EXPECT_FALSE(ro.updatable());
        EXPECT_EQ(errorOf([&] { ro.edit(); }), err::ReadOnlyDatabase);
        EXPECT_EQ(errorOf([&] { ro.addNew(); }), err::ReadOnlyDatabase);
    }
}

TEST(Recordset, ASnapshotOverAJoinKeepsItsRowsWhenItsTablesChangeWhileItIsOpen) {
    auto db = Database::open(newDatabaseFile("rs_join_snapshot"));
    db->execute("CREATE TABLE A (K LONG, V TEXT(10))");
    db->execute("CREATE TABLE B (K LONG, W TEXT(10))");
    for (int k = 1; k <= 50; ++k) {
        db->execute("INSERT INTO A VALUES (" + std::to_string(k) + ", 'a')");
        db->execute("INSERT INTO B VALUES (" + std::to_string(k) + ", 'b')");
    }
    Recordset join = db->openRecordset("SELECT A.K, B.W FROM A INNER JOIN B ON A.K = B.K",
                                       RecordsetType::Snapshot);
    join.moveNext(); // on the second row, the first one no longer held
    EXPECT_EQ(join.value(0), Value::longInt(2));
    db->execute("DELETE * FROM B WHERE K > 10");
    db->execute("UPDATE A SET V = 'changed'");
    join.moveLast();
    EXPECT_EQ(join.recordCount(), 50);
    join.moveFirst();
    EXPECT_EQ(join.value("W"), Value::text("b"));
    // Rolled back changes are no change either.
    Recordset again = db->openRecordset("SELECT * FROM B", RecordsetType::Snapshot);
    db->beginTrans();
    db->execute("DELETE * FROM B");
    db->rollback();
    again.moveLast();
    EXPECT_EQ(again.recordCount(), 10);
}
