#include "engine/CompareModule.h"

#include "core/DateSerial.h"
#include "core/DbError.h"
#include "db/JetStorage.h"
#include "db/NameMatch.h"
#include "db/TableDefBuilder.h"
#include "engine/CompareDatabase.h"
#include "engine/FieldCatalogue.h"
#include "engine/RunChecks.h"
#include "engine/WorkTables.h"

namespace corvane::engine {

namespace {

using db::RecordsetType;
using engine::WorkTables;
using Message = CompareReporter::Message;

// A text field's value; a Null reads as no text.
std::string textOf(const Value& v) {
    return v.isText() ? v.asText() : std::string();
}

std::optional<std::string> textOrNull(const Value& v) {
    return v.isText() ? std::optional(v.asText()) : std::nullopt;
}

bool isYes(const Value& v) {
    return v.type() == ValueType::Boolean && v.asBool();
}

// Walks the table definitions by position, from the first, and takes the first whose name
// equals `name` exactly, letter case included.
std::shared_ptr<const db::TableDef> exactTable(db::Database& db, const std::string& name) {
    // Every definition up to the one named is read, so that a damaged one is refused as
    // before, but only that one is turned into a TableDef.
    const std::vector<jet::CatalogEntry>& tables = db.storage().catalog();
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].name == name) {
            return db.heldTableDef(static_cast<int>(i));
        }
        (void)db.jet().tableDef(tables[i]);
    }
    return nullptr;
}

constexpr std::size_t kCatalogueNameWidth = 40;

// Writes one side ('1' for Table 1, '2' for Table 2) of the catalogue row being edited or
// added: the field's name, type code and type name, and for Text its size.
void setSide(db::Recordset& catalogue, char side, const db::Field& f) {
    FieldCatalogue::Side d = FieldCatalogue::describe(f);
    const std::string n(1, side);
    catalogue.setValue("Field" + n, Value::text(f.name));
    catalogue.setValue("Type" + n, Value::text(d.type));
    catalogue.setValue("Desc" + n, Value::text(d.desc));
    if (d.length) {
        catalogue.setValue("Length" + n, Value::text(*d.length));
    }
}

} // namespace

CompareModule::CompareModule(CompareReporter& reporter) : today(&localDate), reporter_(reporter) {}

double CompareModule::localDate() {
    return DateSerial::today();
}

std::string CompareModule::bracketed(const std::string& name) {
    if (name.find(']') != std::string::npos) {
        throw DbError(err::InvalidName, "The name '" + name +
                                            "' holds a closing bracket ']', "
                                            "which a name may not contain.");
    }
    return "[" + name + "]";
}

std::string CompareModule::quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

std::shared_ptr<db::Database> CompareModule::openCurrent() {
    state_.currentDatabase = db::Database::open(state_.databasePath);
    return state_.currentDatabase;
}

void CompareModule::show(Message m) {
    state_.messageText = m.text;
    reporter_.message(m);
}

void CompareModule::asOneCommit(const std::string& path, const std::function<void()>& steps) {
    auto group = db::Database::open(path);
    group->beginTrans();
    try {
        steps();
    } catch (...) {
        // The failed statement left no trace; the ones before it stay, as they would have
        // had each been committed alone.
        try {
            group->commitTrans();
        } catch (...) {
        }
        throw;
    }
    group->commitTrans();
}

void CompareModule::databaseSelectionOk(const std::string& path) {
    reporter_.yield();
    state_.databasePath = path;
    openCurrent();
    asOneCommit(path, [this] {
        createTableDefX();
        state_.currentDatabase->execute("DELETE * FROM tCtrl;");
        state_.currentDatabase->execute("DELETE * FROM tField;");
    });
}

std::vector<std::string> CompareModule::createTableDefX() {
    auto own = db::Database::open(state_.databasePath);
    std::vector<std::string> created = WorkTables::createMissing(*own);
    reporter_.showTableNames();
    return created;
}

bool CompareModule::tableNamesOk(const std::string& table1, const std::string& table2,
                                 const std::string& keyField) {
    auto own = db::Database::open(state_.databasePath);
    for (auto [text, message] :
         {std::pair{&table1, "You must enter the table 1 name"},
          std::pair{&table2, "You must enter the table 2 name"},
          std::pair{&keyField, "You must enter the Primary Index Field name"}}) {
        if (text->empty()) {
            show(Message{message});
            return false;
        }
    }
    bool built = false;
    asOneCommit(state_.databasePath, [&] {
        // One control record: a second OK replaces the first instead of adding another.
        own->execute("DELETE * FROM tCtrl;");
        db::Recordset ctrl = own->openRecordset(WorkTables::kCtrl, RecordsetType::Table);
        ctrl.addNew();
        ctrl.setValue("Table1Name", Value::text(table1));
        ctrl.setValue("Table2Name", Value::text(table2));
        ctrl.setValue("KeyField", Value::text(keyField));
        ctrl.setValue("ChgField", Value::text("Altered"));
        ctrl.update();
        ctrl.close();
        own.reset();
        altFld(table2);
        built = buildFieldCatalogue();
    });
    return built;
}

void CompareModule::altFld(const std::string& table2) {
    reporter_.closeDatabaseSelection();
    try {
        auto own = db::Database::open(state_.databasePath);
        own->appendField(table2, db::TableDefBuilder::createField("Altered", db::dbBoolean));
    } catch (const DbError&) {
        // The field exists already, or the table is missing or cannot be changed: the note
        // below is shown all the same, and the catalogue reports a missing table.
    }
    show(Message{"Field Altered has been appended to the Secondary Table", "",
                 CompareReporter::Icon::None, CompareReporter::Buttons::Ok,
                 CompareReporter::Answer::Ok, CompareReporter::Kind::Note});
}

bool CompareModule::namesFit(const db::TableDef& table) {
    for (const db::Field& f : table.fields()) {
        if (f.name.size() > kCatalogueNameWidth) {
            show(Message{"The field name " + f.name + " of table " + table.name() +
                             " is longer than the 40 characters the field catalogue holds. "
                             "Rename the field to compare these tables.",
                         "Corvane", CompareReporter::Icon::Critical});
            return false;
        }
    }
    return true;
}

bool CompareModule::catalogueTable1(db::Recordset& catalogue, const db::TableDef& table) {
    if (!namesFit(table)) {
        return false;
    }
    for (const db::Field& f : table.fields()) {
        catalogue.addNew();
        setSide(catalogue, '1', f);
        catalogue.update();
    }
    return true;
}

bool CompareModule::catalogueTable2(db::Recordset& catalogue, const db::TableDef& table) {
    if (!namesFit(table)) {
        return false;
    }
    for (const db::Field& f : table.fields()) {
        // The engine compares the texts without regard to case: id joins the row of ID.
        catalogue.findFirst("Field1 = " + quoted(f.name));
        if (catalogue.noMatch()) {
            catalogue.addNew();
        } else {
            catalogue.edit();
            catalogue.setValue("Compare", Value::boolean(true));
        }
        setSide(catalogue, '2', f);
        catalogue.update();
    }
    // A joined pair stays marked when the type codes agree and, where both sides have a
    // length, the lengths agree too.
    catalogue.moveFirst();
    for (; !catalogue.eof(); catalogue.moveNext()) {
        if (!isYes(catalogue.value("Compare"))) {
            continue;
        }
        std::optional<std::string> length1 = textOrNull(catalogue.value("Length1"));
        std::optional<std::string> length2 = textOrNull(catalogue.value("Length2"));
        if (textOf(catalogue.value("Type1")) != textOf(catalogue.value("Type2")) ||
            (length1 && length2 && *length1 != *length2)) {
            catalogue.edit();
            catalogue.setValue("Compare", Value::boolean(false));
            catalogue.update();
        }
    }
    return true;
}

bool CompareModule::buildFieldCatalogue() {
    auto db = openCurrent();
    db->execute("DELETE * FROM tfield;");
    db::Recordset catalogue = db->openRecordset(WorkTables::kField, RecordsetType::Dynaset);
    db::Recordset ctrl = db->openRecordset(WorkTables::kCtrl, RecordsetType::Snapshot);

    auto missing = [this](int which) {
        show(Message{"Table " + std::to_string(which) + " (" + state_.lookupTableName +
                         ") not defined in database.",
                     "Corvane", CompareReporter::Icon::Critical});
        return false;
    };
    state_.lookupTableName = textOf(ctrl.value("Table1Name"));
    std::shared_ptr<const db::TableDef> t1 = exactTable(*db, state_.lookupTableName);
    if (!t1) {
        return missing(1);
    }
    if (!catalogueTable1(catalogue, *t1)) {
        return false;
    }
    state_.lookupTableName = textOf(ctrl.value("Table2Name"));
    std::shared_ptr<const db::TableDef> t2 = exactTable(*db, state_.lookupTableName);
    if (!t2) {
        return missing(2);
    }
    if (!catalogueTable2(catalogue, *t2)) {
        return false;
    }
    reporter_.showFieldCompareSelection();
    return true;
}

CompareModule::ControlFields CompareModule::readControl(const std::string& path) {
    ControlFields fields;
    auto own = db::Database::open(path);
    db::Recordset ctrl = own->openRecordset(WorkTables::kCtrl, RecordsetType::Dynaset);
    if (!ctrl.eof()) {
        fields.keyField = textOrNull(ctrl.value("KeyField"));
        fields.changeField = textOrNull(ctrl.value("ChgField"));
    }
    return fields;
}

std::optional<std::string> CompareModule::markFields(const std::string& path,
                                                     const std::vector<std::string>& only,
                                                     const std::vector<std::string>& exclude) {
    if (only.empty() && exclude.empty()) {
        return std::nullopt;
    }
    auto listed = [](const std::vector<std::string>& names, const std::string& name) {
        for (const auto& n : names) {
            if (db::NameMatch::equal(n, name)) {
                return true;
            }
        }
        return false;
    };
    auto db = db::Database::open(path);
    db::Recordset grid = db->openRecordset(kFieldGridSource, RecordsetType::Dynaset);
    std::vector<std::string> names;
    for (; !grid.eof(); grid.moveNext()) {
        names.push_back(textOf(grid.value("field1")));
    }
    for (const auto& f : only) {
        if (!listed(names, f)) {
            return f;
        }
    }
    if (names.empty()) {
        return std::nullopt;
    }
    grid.moveFirst();
    for (; !grid.eof(); grid.moveNext()) {
        const std::string field = textOf(grid.value("field1"));
        const bool before = isYes(grid.value("compare"));
        const bool after = (only.empty() ? before : listed(only, field)) && !listed(exclude, field);
        if (after != before) {
            grid.edit();
            grid.setValue("compare", Value::boolean(after));
            grid.update();
        }
    }
    return std::nullopt;
}

namespace {

// The message for the first of the three names left empty; null when all are given.
const char* missingName(const CompareModule::Request& request) {
    for (auto [text, message] :
         {std::pair{&request.table1, "You must enter the table 1 name"},
          std::pair{&request.table2, "You must enter the table 2 name"},
          std::pair{&request.keyField, "You must enter the Primary Index Field name"}}) {
        if (text->empty()) {
            return message;
        }
    }
    return nullptr;
}

} // namespace

CompareModule::Checked CompareModule::check(const std::string& path, const Request& request) {
    if (const char* message = missingName(request)) {
        return Checked{message, {}, {}};
    }
    auto db = db::Database::open(path, db::Database::Mode::ReadOnly);
    return check(*db, request);
}

CompareModule::Checked CompareModule::check(db::Database& db, const Request& request) {
    Checked out;
    if (const char* message = missingName(request)) {
        out.problem = message;
        return out;
    }
    std::shared_ptr<const db::TableDef> t1 = exactTable(db, request.table1);
    std::shared_ptr<const db::TableDef> t2 = exactTable(db, request.table2);
    if (!t1 || !t2) {
        out.problem = "Table " +
                      std::string(!t1 ? "1 (" + request.table1 : "2 (" + request.table2) +
                      ") not defined in database.";
        return out;
    }
    RunSetup setup;
    setup.table1 = request.table1;
    setup.table2 = request.table2;
    setup.fields1 = t1->fields();
    setup.fields2 = t2->fields();
    for (const auto* table : {&*t1, &*t2}) {
        for (const db::Field& f : table->fields()) {
            if (f.name.size() > kCatalogueNameWidth) {
                out.problem = "The field name " + f.name + " of table " + table->name() +
                              " is longer than the 40 characters the field catalogue holds. "
                              "Rename the field to compare these tables.";
                return out;
            }
        }
    }
    auto has = [](const std::vector<db::Field>& fields, const std::string& name) {
        for (const db::Field& f : fields) {
            if (db::NameMatch::equal(f.name, name)) {
                return true;
            }
        }
        return false;
    };
    auto names = [&](const std::vector<std::string>& given, const char* option,
                     std::vector<std::string>& into) {
        for (const std::string& entry : given) {
            std::vector<std::string> parts;
            if (has(setup.fields1, entry) || has(setup.fields2, entry)) {
                parts.push_back(entry);
            } else {
                std::string::size_type from = 0;
                for (;;) {
                    const auto comma = entry.find(',', from);
                    parts.push_back(
                        entry.substr(from, comma == std::string::npos ? comma : comma - from));
                    if (comma == std::string::npos) {
                        break;
                    }
                    from = comma + 1;
                }
            }
            for (const std::string& name : parts) {
                if (name.empty()) {
                    out.problem = std::string("An empty field name was given to --") + option + ".";
                    return false;
                }
                const bool in1 = has(setup.fields1, name);
                const bool in2 = has(setup.fields2, name);
                if (!in1 && !in2) {
                    out.problem = "Neither table has a field named " + name + ".";
                    return false;
                }
                if (std::string(option) == "only" && !(in1 && in2)) {
                    out.problem = "The field " + name + " is only in table " +
                                  (in1 ? setup.table1 : setup.table2) +
                                  "; only fields found in both tables can be compared.";
                    return false;
                }
                into.push_back(name);
            }
        }
        return true;
    };
    if (!names(request.only, "only", out.only) || !names(request.exclude, "exclude", out.exclude)) {
        return out;
    }
    // The run's own checks of the key and the change field, as the tables will be by then.
    setup.keyField = request.keyField;
    setup.changeField = "Altered";
    if (!has(setup.fields2, setup.changeField)) {
        setup.fields2.push_back(db::Field{setup.changeField, db::dbBoolean, 1, false, false,
                                          static_cast<int>(setup.fields2.size())});
    }
    RunPlan plan = RunChecks::check(setup);
    for (const auto& p : plan.problems) {
        out.problem += (out.problem.empty() ? "" : "\n") + p;
    }
    return out;
}

std::optional<RunResult>
CompareModule::fieldCompareOk(const std::optional<std::string>& keyField,
                              const std::optional<std::string>& changeField) {
    if (!keyField || keyField->empty()) {
        show(Message{"Please indicate the key field of the records.", "Corvane",
                     CompareReporter::Icon::Information});
        return std::nullopt;
    }
    if (state_.databasePath.empty() && state_.currentDatabase) {
        state_.databasePath = state_.currentDatabase->path();
    }
    std::optional<RunResult> result;
    asOneCommit(state_.databasePath, [&] {
        auto db = state_.currentDatabase ? state_.currentDatabase : openCurrent();
        db->execute("UPDATE tCtrl SET KeyField = " + quoted(*keyField) + ";");
        if (!changeField || changeField->empty()) {
            state_.messageText = "No change field indicated.";
            auto answer = reporter_.message(
                Message{state_.messageText, "Corvane", CompareReporter::Icon::Information,
                        CompareReporter::Buttons::OkCancel, CompareReporter::Answer::Cancel,
                        CompareReporter::Kind::Question});
            if (answer == CompareReporter::Answer::Cancel) {
                return;
            }
            // Going on without a value leaves the change field the control record holds; the
            // run refuses to start when that is empty too.
        } else {
            db->execute("UPDATE tCtrl SET ChgField = " + quoted(*changeField) + ";");
        }
        result = runComparison();
    });
    return result;
}

RunResult CompareModule::runComparison() {
    auto db = openCurrent();
    double day = today();

    state_.workRecordset = db->openRecordset(WorkTables::kCtrl, RecordsetType::Snapshot);
    RunSetup setup;
    {
        db::Recordset& ctrl = state_.workRecordset;
        setup.table1 = textOf(ctrl.value("Table1Name"));
        setup.table2 = textOf(ctrl.value("Table2Name"));
        setup.keyField = textOf(ctrl.value("KeyField"));
        setup.changeField = textOf(ctrl.value("ChgField"));
    }

    auto refuse = [this](RunResult r) {
        std::string text;
        for (const auto& p : r.problems) {
            text += (text.empty() ? "" : "\n") + p;
        }
        show(Message{text, "Corvane", CompareReporter::Icon::Critical});
        return r;
    };
    std::shared_ptr<const db::TableDef> t1 = exactTable(*db, setup.table1);
    std::shared_ptr<const db::TableDef> t2 = exactTable(*db, setup.table2);
    if (!t1 || !t2) {
        RunResult r;
        r.problems.push_back("Table " +
                             std::string(!t1 ? "1 (" + setup.table1 : "2 (" + setup.table2) +
                             ") not defined in database.");
        return refuse(r);
    }
    setup.fields1 = t1->fields();
    setup.fields2 = t2->fields();

    reporter_.yield();
    state_.sqlText = "SELECT * FROM tField WHERE Compare= -1;";
    state_.workRecordset = db->openRecordset(state_.sqlText, RecordsetType::Snapshot);
    {
        db::Recordset& marked = state_.workRecordset;
        if (!marked.eof()) {
            marked.moveLast();
            setup.marked.reserve(static_cast<std::size_t>(marked.recordCount()));
            marked.moveFirst();
            for (; !marked.eof(); marked.moveNext()) {
                setup.marked.push_back(textOrNull(marked.value("Field1")));
            }
        }
    }

    reporter_.yield();
    CompareDatabase bulk(db);
    RunResult result = ComparisonRun::run(bulk, setup, day, reporter_, resultWriting);
    if (!result.ran) {
        return refuse(std::move(result));
    }
    // The statements the run stands for; every name in them was found in both tables.
    const std::string t1b = bracketed(setup.table1);
    const std::string t2b = bracketed(setup.table2);
    const std::string kb = bracketed(setup.keyField);
    state_.sqlText = "INSERT INTO tAddDelete ( KeyValue, Deleted ) SELECT " + t2b + "." + kb +
                     ", Yes FROM " + t1b + " RIGHT JOIN " + t2b + " ON " + t1b + "." + kb + "= " +
                     t2b + "." + kb + " WHERE (" + t1b + "." + kb + "Is Null); ";
    return result;
}

void CompareModule::endProgram() {
    asOneCommit(state_.databasePath, [this] {
        auto db = openCurrent();
        for (const std::string& name : WorkTables::dropOrder()) {
            db->deleteTableDef(name);
        }
    });
    reporter_.yield();
}

} // namespace corvane::engine
