#pragma once

#include "OtherReaders.h"
#include "TestPaths.h"
#include "db/Database.h"
#include "db/jet/NewDatabase.h"
#include "db/jet/index/IndexChecker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace corvane::db::test {

// A file the engine wrote: every index against its rows, then mdb-reader and mdbtools against
// our reader (their report in a scratch folder named `logFolder`).
inline void checkWrittenFile(const std::string& path, const std::string& logFolder) {
    {
        auto db = Database::open(path, Database::Mode::ReadOnly);
        std::vector<std::string> problems = jet::IndexChecker::checkAll(db->jet());
        EXPECT_TRUE(problems.empty()) << "index problems, the first: " << problems.front();
    }
    CORVANE_REQUIRE_READERS();
    auto log = corvane::test::scratchDir(logFolder) / "oracle.log";
    EXPECT_TRUE(corvane::test::oracleAgrees({path}, log)) << "see " << log.string();
}

// A file's bytes, to tell that a refused change left it as it was.
inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new, empty database file in a scratch folder of its own.
inline std::string newDatabaseFile(const std::string& name) {
    auto dir = corvane::test::scratchDir(name);
    std::string path = (dir / (name + ".mdb")).string();
    jet::NewDatabase::create(path);
    return path;
}

// The work tables, created the way the program creates them: fields by name and type code,
// sizes and zero-length flags set before each is appended, and tChange's primary key after.
inline void createWorkTables(Database& db) {
    auto text = [](const char* name, int size, bool zeroLength) {
        FieldSpec f = TableDefBuilder::createField(name, dbText, size);
        f.allowZeroLength = zeroLength;
        return f;
    };
    auto yesNo = [](const char* name) { return TableDefBuilder::createField(name, dbBoolean); };

    TableDefBuilder change("tChange");
    change.appendField(text("KeyValue", 0, false));
    change.appendField(yesNo("Changed"));
    change.appendField(yesNo("ChangeFlag"));
    db.appendTableDef(change);
    db.appendIndex("tChange", IndexSpec{"PrimaryKey", {"KeyValue"}, true, true});

    TableDefBuilder addDelete("tAddDelete");
    addDelete.appendField(text("KeyValue", 0, true));
    addDelete.appendField(yesNo("Deleted"));
    db.appendTableDef(addDelete);

    TableDefBuilder changeField("tChangeField");
    changeField.appendField(text("KeyValue", 0, true));
    changeField.appendField(text("FieldName", 0, true));
    db.appendTableDef(changeField);

    TableDefBuilder history("tHistory");
    history.appendField(text("KeyValue", 0, true));
    history.appendField(text("FieldName", 0, true));
    history.appendField(TableDefBuilder::createField("hDate", dbDate));
    db.appendTableDef(history);

    TableDefBuilder ctrl("tCtrl");
    ctrl.appendField(text("Table1Name", 0, true));
    ctrl.appendField(text("Table2Name", 0, true));
    ctrl.appendField(yesNo("AddDelete"));
    ctrl.appendField(yesNo("Fields"));
    ctrl.appendField(text("KeyField", 0, true));
    ctrl.appendField(text("ChgField", 0, true));
    db.appendTableDef(ctrl);

    TableDefBuilder field("tField");
    field.appendField(text("Field1", 40, true));
    field.appendField(text("Type1", 5, true));
    field.appendField(text("Length1", 5, false));
    field.appendField(text("Desc1", 40, true));
    field.appendField(yesNo("Compare"));
    field.appendField(text("Field2", 40, true));
    field.appendField(text("Type2", 5, true));
    field.appendField(text("Length2", 5, false));
    field.appendField(text("Desc2", 40, true));
    field.appendField(yesNo("Change"));
    field.appendField(yesNo("KeyField"));
    db.appendTableDef(field);
}

// Every row of a recordset, from its first.
inline std::vector<std::vector<Value>> allRows(Recordset rs) {
    std::vector<std::vector<Value>> out;
    for (; !rs.eof(); rs.moveNext()) {
        std::vector<Value> row;
        for (int i = 0; i < rs.fieldCount(); ++i) {
            row.push_back(rs.value(i));
        }
        out.push_back(std::move(row));
    }
    return out;
}

inline long countRows(Database& db, const std::string& source) {
    Recordset rs = db.openRecordset(source, RecordsetType::Snapshot);
    if (rs.eof()) {
        return 0;
    }
    rs.moveLast();
    return rs.recordCount();
}

using corvane::test::cliPath;
using corvane::test::inCi;
using corvane::test::mdbDumpScript;
using corvane::test::readersAvailable;
using corvane::test::runCommand;

} // namespace corvane::db::test
