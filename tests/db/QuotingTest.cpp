// Names and values the user gives reach statements only between brackets or quotes; whatever
// they hold, the statement does what it says and nothing else.
#include "DbTestSupport.h"

#include "core/DbError.h"

using namespace corvane;
using namespace corvane::db;
using namespace corvane::db::test;

namespace {

std::string quoted(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

const std::vector<std::string> kNasty = {
    "O'Brien",
    "x'; DELETE * FROM tField; --",
    "\"double\" quotes",
    "semi;colon",
    "-- comment",
    "a]b",
    "'",
    "' OR 'a'='a",
};

std::shared_ptr<Database> filled(const std::string& name) {
    auto db = Database::open(newDatabaseFile(name));
    createWorkTables(*db);
    db->execute("INSERT INTO tCtrl (Table1Name, Table2Name) VALUES ('T1', 'T2')");
    for (int i = 0; i < 3; ++i) {
        db->execute("INSERT INTO tField (Field1) VALUES ('f" + std::to_string(i) + "')");
    }
    return db;
}

} // namespace

TEST(Quoting, AQuotedValueIsOnlyEverAValue) {
    auto db = filled("quoting_values");
    for (const std::string& value : kNasty) {
        SCOPED_TRACE(value);
        EXPECT_EQ(db->execute("UPDATE tCtrl SET KeyField = " + quoted(value) + ";"), 1);
        Recordset ctrl = db->openRecordset("tCtrl", RecordsetType::Snapshot);
        EXPECT_EQ(ctrl.value("KeyField"), Value::text(value));
        EXPECT_EQ(countRows(*db, "tField"), 3);

        // The same text found again by a criterion.
        Recordset field = db->openRecordset("tField", RecordsetType::Dynaset);
        field.edit();
        field.setValue("Field1", Value::text(value));
        field.update();
        field.moveLast();
        field.findFirst("Field1 = " + quoted(value));
        EXPECT_FALSE(field.noMatch());
        EXPECT_EQ(field.value("Field1"), Value::text(value));
        EXPECT_EQ(db->execute("DELETE * FROM tField WHERE Field1 = " + quoted(value + "x") + ";"),
                  0);
    }
}

TEST(Quoting, ABracketedNameOnlyEverNamesATable) {
    auto db = filled("quoting_names");
    // Names the engine accepts: quotes, semicolons and dashes are ordinary characters in them.
    for (const std::string name :
         {"O'Brien", "x'; DELETE * FROM tField; --", "say \"hi\"", "semi;colon", "-- dash"}) {
        SCOPED_TRACE(name);
        TableDefBuilder t(name);
        t.appendField(TableDefBuilder::createField("KeyValue", dbText, 20));
        db->appendTableDef(t);
        db->execute("INSERT INTO [" + name + "] (KeyValue) VALUES ('k')");
        Recordset rs =
            db->openRecordset("SELECT [" + name + "].* FROM [" + name + "] INNER JOIN tCtrl ON [" +
                                  name + "].[KeyValue] <> tCtrl.[Table1Name];",
                              RecordsetType::Snapshot);
        EXPECT_EQ(rs.value("KeyValue"), Value::text("k"));
        EXPECT_EQ(db->execute("DELETE * FROM [" + name + "];"), 1);
        EXPECT_EQ(countRows(*db, "tField"), 3);
        EXPECT_EQ(countRows(*db, "tCtrl"), 1);
        db->deleteTableDef(name);
    }
    // A closing bracket cannot be part of a name, so it can end no bracket early: the
    // statement is refused whole.
    for (const std::string name : {"x]; DELETE * FROM tField; --", "tField] WHERE 1=1 --"}) {
        SCOPED_TRACE(name);
        TableDefBuilder t(name);
        t.appendField(TableDefBuilder::createField("A", dbLong));
        try {
            db->appendTableDef(t);
            FAIL() << "a name with a closing bracket was accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::InvalidName);
        }
        EXPECT_THROW(db->execute("DELETE * FROM [" + name + "];"), DbError);
        EXPECT_EQ(countRows(*db, "tField"), 3);
    }
}
