#pragma once

// The pairs of compare-basic.mdb inside an Access 97 file: a copy of an Access-made Jet 3 file
// (testV1997.mdb, which keeps its own tables) into which our writer makes every user table of
// compare-basic.mdb with its fields, indexes and rows.

#include "TestPaths.h"

#include "db/Database.h"
#include "db/TableDefBuilder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test {

inline std::vector<std::string> userTableNames(db::Database& d) {
    std::vector<std::string> out;
    for (const db::TableDef& t : d.tableDefs()) {
        if (!t.isSystem()) {
            out.push_back(t.name());
        }
    }
    return out;
}

// Every user table of `from` made in `to` with its fields, indexes and rows.
inline void copyUserTables(db::Database& from, db::Database& to) {
    for (const std::string& name : userTableNames(from)) {
        const db::TableDef def = from.tableDef(name);
        db::TableDefBuilder t(name);
        for (const db::Field& f : def.fields()) {
            db::FieldSpec spec = db::TableDefBuilder::createField(f.name, f.type, f.size);
            // The generated file keeps no AllowZeroLength property and holds '' in its texts.
            spec.allowZeroLength = f.type == db::dbText || f.type == db::dbMemo;
            spec.required = f.required;
            t.appendField(spec);
        }
        for (const db::Index& x : def.indexes()) {
            t.appendIndex({x.name, x.fields, x.primary, x.unique});
        }
        to.appendTableDef(t);
        to.beginTrans();
        db::Recordset out = to.openRecordset(name, db::RecordsetType::Table);
        db::Recordset in = from.openRecordset(name, db::RecordsetType::Snapshot);
        for (; !in.eof(); in.moveNext()) {
            out.addNew();
            for (int i = 0; i < in.fieldCount(); ++i) {
                out.setValue(i, in.value(i));
            }
            out.update();
        }
        to.commitTrans();
    }
}

// Makes the file at `target` (replacing one there).
inline void makeAccess97Pairs(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    fs::copy_file(fixturesDir() / "access/jet3/testV1997.mdb", target,
                  fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    auto from = db::Database::open((fixturesDir() / "generated/compare-basic.mdb").string(),
                                   db::Database::Mode::ReadOnly);
    auto to = db::Database::open(target.string());
    copyUserTables(*from, *to);
}

} // namespace corvane::test
