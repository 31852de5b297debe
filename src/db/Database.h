#pragma once

#include "db/FieldSpec.h"
#include "db/IndexSpec.h"
#include "db/Recordset.h"
#include "db/TableDef.h"
#include "db/TableDefBuilder.h"
#include "db/sql/Parameters.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::jet {
class JetDatabase;
}

namespace corvane::db {

class DatabaseFile;
class JetStorage;

// A handle on one database file. Handles are shared references; every handle on the same file
// within this process shares one view of it, so each sees at once the tables and rows written
// through the others, and they take part in one transaction.
//
// Opening with no options (Mode::Shared) reads the file and asks for write access at the first
// change: a read-only file, or one another process has open, opens all the same and its first
// write gives DbError ReadOnlyDatabase (or FileInUse). Mode::ReadOnly refuses every change
// through this handle with ReadOnlyDatabase; Mode::ReadWrite takes write access at once and
// fails at opening when it cannot have it. Access 97 files are read and written alike.
//
// Every statement and every change is atomic: it lands whole or leaves no trace. Failures are
// DbErrors carrying the engine's numbers and texts.
class Database {
public:
    enum class Mode { Shared, ReadOnly, ReadWrite };

    // Throws DbError when the file is missing, not a database, damaged or locked.
    static std::shared_ptr<Database> open(const std::string& path, Mode mode = Mode::Shared);

    // Where the engine's notes to the user go that are no error: a journal of an interrupted
    // save that did not fit the file and was moved aside. Standard error when none is set.
    static void setNoticeHandler(std::function<void(const std::string&)> handler);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& path() const { return path_; }
    bool readOnly() const { return mode_ == Mode::ReadOnly; }
    // Releases this handle; any later call on it is DbError(ObjectInvalid). Recordsets opened
    // through it keep working until they are closed.
    void close();
    bool isOpen() const { return file_ != nullptr; }

    // Table definitions in the engine's order, the engine's system tables included.
    std::vector<TableDef> tableDefs();
    int tableDefCount();
    // By 0-based position, or by name (letter case ignored); DbError(ItemNotFound).
    TableDef tableDef(int position);
    TableDef tableDef(const std::string& name);
    // The definition tableDef(position) gives, not copied: the one made for the definition the
    // engine keeps, which the pointer keeps alive.
    std::shared_ptr<const TableDef> heldTableDef(int position);

    // One Jet SQL statement that changes data or tables (DELETE, UPDATE, INSERT ... SELECT,
    // INSERT ... VALUES, CREATE/DROP/ALTER); gives the number of rows it changed.
    long long execute(const std::string& sql, const sql::Parameters& parameters = {});

    // A recordset on a table name or on a SELECT. Default: a table recordset on a table name, a
    // dynaset on a SELECT. A table recordset on a SELECT is DbError(InvalidOperation).
    Recordset openRecordset(const std::string& source, RecordsetType type = RecordsetType::Default);
    // A SELECT whose parameters take the given typed values, which never become query text.
    Recordset openRecordset(const std::string& sql, const sql::Parameters& parameters,
                            RecordsetType type = RecordsetType::Snapshot);

    // Creating tables the way the engine's object model does: build the definition with its
    // fields (and indexes), then append it. Errors: TableExists, InvalidName, FieldDefinedTwice,
    // NoFieldDefined, NotSupported.
    void appendTableDef(const TableDefBuilder& table);
    // Appends a field to an existing table, holding rows or not (FieldDefinedTwice when the
    // table has a field of that name, TableNotFound).
    void appendField(const std::string& table, const FieldSpec& field);
    // Appends an index to an existing table (IndexExists, PrimaryKeyExists, DuplicateKey when
    // its rows break it).
    void appendIndex(const std::string& table, const IndexSpec& index);
    // Deletes a table definition and its rows (TableNotFound).
    void deleteTableDef(const std::string& name);

    // A transaction around several changes, shared by every handle on the file; nests.
    void beginTrans();
    void commitTrans();
    void rollback();

    JetStorage& storage();
    jet::JetDatabase& jet();
    std::shared_ptr<jet::JetDatabase> jetShared();

private:
    Database(std::string path, Mode mode, std::shared_ptr<DatabaseFile> file);
    DatabaseFile& file() const;
    void requireWritable() const;
    Recordset open(const std::string& source, const sql::Parameters& parameters, RecordsetType type,
                   bool parametersGiven);

    std::string path_;
    Mode mode_;
    std::shared_ptr<DatabaseFile> file_;
};

} // namespace corvane::db
