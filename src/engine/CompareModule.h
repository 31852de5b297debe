#pragma once

#include "db/Database.h"
#include "db/Recordset.h"
#include "engine/CompareReporter.h"
#include "engine/ComparisonRun.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::engine {

// Module compare: the state the windows and the comparison routines share, the three routines
// (EndProgram, BuildFieldCatalogue, RunComparison) and the work the windows' OK buttons do
// once their fields are read. Windows (and the command line) call these and implement the
// reporter, through which the routines show their messages and hand over to the next window.
//
// Every routine works through the engine interface (db::Database): statements, recordsets,
// table definitions. Only the run's two table reads and its result rows take the bulk path of
// CompareDatabase, over the same handle.
//
// Each OK (and EndProgram) is one commit: its statements stay atomic each, and when one fails,
// what the statements before it did is kept, as it would be had each been committed alone.
class CompareModule {
public:
    // The shared state.
    struct State {
        std::string databasePath;                      // DatabasePath
        std::shared_ptr<db::Database> currentDatabase; // CurrentDatabase
        db::Recordset workRecordset;                   // WorkRecordset
        std::string sqlText;                           // SqlText
        std::string lookupTableName;                   // LookupTableName
        std::string messageText;                       // MessageText
    };

    explicit CompareModule(CompareReporter& reporter);

    State& state() { return state_; }
    const State& state() const { return state_; }

    // The day a run writes to tHistory; the current local date unless a test sets another.
    std::function<double()> today;
    static double localDate();
    // How a run writes its result rows (the ordinary inserts for a check of the bulk path).
    ComparisonRun::Writing resultWriting = ComparisonRun::Writing::Bulk;

    // Database Selection, OK: opens the database, creates the missing work tables (showing
    // Table Names), then empties tCtrl and tField.
    void databaseSelectionOk(const std::string& path);
    // Creates the missing work tables through a handle of its own and shows Table Names.
    // Returns the names of the tables created.
    std::vector<std::string> createTableDefX();

    // Table Names, OK, with the three texts as typed. Refuses empty names with the window's
    // messages; otherwise stores the control record (replacing any earlier one), appends
    // "Altered" to Table 2 and builds the field catalogue. True when the catalogue was built
    // and Field Compare Selection is open.
    bool tableNamesOk(const std::string& table1, const std::string& table2,
                      const std::string& keyField);
    // Appends the Yes/No field "Altered" to `table2`. A failure (the field exists, no such
    // table) is passed over; the same note is shown in every case.
    void altFld(const std::string& table2);

    // Writes tField from the table names in the control record. False, after its message, when
    // a table is missing.
    bool buildFieldCatalogue();

    // Field Compare Selection, OK, with the key field and change field values the window holds
    // (from tCtrl). Stores them in tCtrl and runs the comparison. Empty when it stopped at a
    // message before the run; otherwise the run's result (which may be a refusal).
    std::optional<RunResult> fieldCompareOk(const std::optional<std::string>& keyField,
                                            const std::optional<std::string>& changeField);

    // The record source of the Field Compare Selection grid.
    static constexpr const char* kFieldGridSource =
        "select field1, type1, length1, desc1, compare, field2, type2, length2, desc2 from tField";

    // The control record's key field and change field, as the hidden boxes of Field Compare
    // Selection show them: read from tCtrl of the file at `path` through a handle of its own;
    // both empty when tCtrl has no record, each empty when its value is Null.
    struct ControlFields {
        std::optional<std::string> keyField;
        std::optional<std::string> changeField;
    };
    static ControlFields readControl(const std::string& path);

    // Marks the fields to compare in the field grid of the file at `path`, through the grid's
    // record source as the window's grid changes them: with `only` given, the fields it names
    // (letter case ignored) and no others keep or take the mark; then the fields `exclude` names
    // lose it. Nothing changes when both are empty. Returns the first name in `only` that
    // neither table has (and changes nothing then), or nothing.
    static std::optional<std::string> markFields(const std::string& path,
                                                 const std::vector<std::string>& only,
                                                 const std::vector<std::string>& exclude);

    // A whole comparison as the command line asks for it, before anything is written: the
    // three names as typed, and the fields to compare only and to leave out. Each entry of
    // `only` and `exclude` names one field; one that names no field of either table is taken
    // as several names separated by commas.
    struct Request {
        std::string table1;
        std::string table2;
        std::string keyField;
        std::vector<std::string> only;
        std::vector<std::string> exclude;
    };
    // What check() found: the first problem's message (empty when there is none) and the
    // field names of `only` and `exclude`, one each, for markFields.
    struct Checked {
        std::string problem;
        std::vector<std::string> only;
        std::vector<std::string> exclude;
    };
    // Checks `request` against the file at `path` through a read-only handle, so that a
    // refusal writes nothing: the three names given, both tables there as the catalogue finds
    // them, their field names within the catalogue's width, every field name non-empty and a
    // field of either table (of both, for `only`), the key field and the change field as the
    // run checks them, with "Altered" added to Table 2 as altFld adds it. What only reading
    // the tables shows (empty or repeated keys) the run still finds. A damaged file gives
    // DbError.
    static Checked check(const std::string& path, const Request& request);
    // The same checks through a handle already open.
    static Checked check(db::Database& db, const Request& request);

    // Compares Table 1 with Table 2 as the control record and the marks in tField say, and
    // fills the result tables. A refused run shows why and writes nothing.
    RunResult runComparison();

    // Drops every work table but tHistory. The caller ends the program afterwards.
    void endProgram();

    // Runs `steps` as one commit on the file at `path`: every statement in it stays atomic, and
    // when a step fails, what the steps before it did is committed all the same before the
    // failure goes on to the caller. Groups nest.
    static void asOneCommit(const std::string& path, const std::function<void()>& steps);

    // Text between square brackets for a statement; DbError(InvalidName) when the name holds a
    // closing bracket.
    static std::string bracketed(const std::string& name);
    // A text literal between single quotes, every single quote doubled.
    static std::string quoted(const std::string& text);

private:
    std::shared_ptr<db::Database> openCurrent();
    void show(CompareReporter::Message m);
    bool catalogueTable1(db::Recordset& catalogue, const db::TableDef& table);
    bool catalogueTable2(db::Recordset& catalogue, const db::TableDef& table);
    bool namesFit(const db::TableDef& table);

    CompareReporter& reporter_;
    State state_;
};

} // namespace corvane::engine
