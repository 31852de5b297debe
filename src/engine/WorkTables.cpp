/*
 * Keeps the layout of the work tables as data and creates in a user's database whichever of them
 * are absent. The layout is the one source: table() searches it by name, and createMissing() walks
 * it, tests each name with exists() and builds the absent table field by field. The test reads the
 * database through a handle opened by path, while the creation goes through the caller's Database.
 */
#include "engine/WorkTables.h"

#include "core/DbError.h"
#include "db/Database.h"
#include "db/JetStorage.h"
#include "db/TableDefBuilder.h"

namespace corvane::engine {

using db::Database;
using db::FieldSpec;
using db::IndexSpec;
using db::TableDefBuilder;
using enum db::FieldType;

namespace {

using F = WorkTables::WorkField;

} // namespace

const std::vector<WorkTables::WorkTable>& WorkTables::layout() {
    // Built at the first call and kept until the program ends, so the references that layout() and
    // table() hand out stay valid. A field written with only a name and a type takes size 0 and
    // allowZeroLength false from WorkField's defaults.
    static const std::vector<WorkTable> tables = {
        {kChange,
         {F{"KeyValue", dbText, 0, false}, F{"Changed", dbBoolean}, F{"ChangeFlag", dbBoolean}},
         "KeyValue"},
        {kAddDelete, {F{"KeyValue", dbText, 0, true}, F{"Deleted", dbBoolean}}, ""},
        {kChangeField, {F{"KeyValue", dbText, 0, true}, F{"FieldName", dbText, 0, true}}, ""},
        {kHistory,
         {F{"KeyValue", dbText, 0, true}, F{"FieldName", dbText, 0, true}, F{"hDate", dbDate}},
         ""},
        {kCtrl,
         {F{"Table1Name", dbText, 0, true}, F{"Table2Name", dbText, 0, true},
          F{"AddDelete", dbBoolean}, F{"Fields", dbBoolean}, F{"KeyField", dbText, 0, true},
          F{"ChgField", dbText, 0, true}},
         ""},
        {kField,
         {F{"Field1", dbText, 40, true}, F{"Type1", dbText, 5, true},
          F{"Length1", dbText, 5, false}, F{"Desc1", dbText, 40, true}, F{"Compare", dbBoolean},
          F{"Field2", dbText, 40, true}, F{"Type2", dbText, 5, true},
          F{"Length2", dbText, 5, false}, F{"Desc2", dbText, 40, true}, F{"Change", dbBoolean},
          F{"KeyField", dbBoolean}},
         ""},
    };
    return tables;
}

const WorkTables::WorkTable& WorkTables::table(std::string_view name) {
    for (const auto& t : layout()) {
        if (t.name == name) {
            return t;
        }
    }
    throw DbError(err::ItemNotFound, "'" + std::string(name) + "' is not a work table.");
}

const std::vector<std::string>& WorkTables::dropOrder() {
    static const std::vector<std::string> order = {kAddDelete, kChange, kChangeField, kCtrl,
                                                   kField};
    return order;
}

bool WorkTables::exists(const std::string& path, const std::string& name) {
    auto db = Database::open(path);
    for (const auto& entry : db->storage().catalog()) {
        if (entry.name == name) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> WorkTables::createMissing(Database& database) {
    std::vector<std::string> created;
    for (const WorkTable& t : layout()) {
        // The name alone decides: a table called tCtrl with other fields counts as present and is
        // not altered.
        if (exists(database.path(), t.name)) {
            continue;
        }
        TableDefBuilder table(t.name);
        for (const WorkField& f : t.fields) {
            FieldSpec field = TableDefBuilder::createField(f.name, f.type, f.size);
            field.allowZeroLength = f.allowZeroLength;
            table.appendField(field);
        }
        database.appendTableDef(table);
        // The index refers to a field of the table, so the definition has to be appended before
        // it.
        if (!t.primaryKey.empty()) {
            database.appendIndex(t.name, IndexSpec{"PrimaryKey", {t.primaryKey}, true, true});
        }
        created.push_back(t.name);
    }
    return created;
}

} // namespace corvane::engine
