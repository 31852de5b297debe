#pragma once

#include "core/Value.h"
#include "db/Database.h"
#include "db/Field.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/rows/TableLoader.h"
#include "db/jet/schema/SchemaWriter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::engine {

// What the comparison run needs beyond the engine interface: the Jet tables it reads in one
// pass each, and the result rows it writes in bulk. It works through an engine handle and its
// one view of the file (the handle's JetStorage: the same JetDatabase, the same index upkeep,
// the same transaction as every other handle on the file in this process), so recordsets open
// on the file are told before each change, and the run and the engine interface never see two
// versions of the file.
class CompareDatabase {
public:
    // Rows added to one table through the storage's kept writer: the index upkeep checks each
    // row as it is written, and open snapshots of the table keep what they show.
    class RowWriter {
    public:
        RowWriter(db::Database& database, std::shared_ptr<const jet::TableLayout> table);
        const jet::TableLayout& table() const { return *table_; }
        // One value per column, in the order of TableLayout::columns. One atomic change.
        jet::RowId insertRow(const std::vector<Value>& values);
        // Many such rows as one atomic change.
        void insertRows(const std::vector<std::vector<Value>>& rows);

    private:
        db::Database& database_;
        std::shared_ptr<const jet::TableLayout> table_;
    };

    // Creating and dropping whole tables, for the tools that build databases to compare (the
    // demo, the benchmark generator); each call goes through the engine interface.
    class Schema {
    public:
        explicit Schema(db::Database& database) : database_(database) {}
        void createTable(const std::string& name, const std::vector<jet::NewColumn>& fields,
                         const std::vector<jet::NewIndex>& indexes = {});
        void createIndex(const std::string& table, const jet::NewIndex& index);
        void dropTable(const std::string& name);

    private:
        db::Database& database_;
    };

    // A handle of its own on the file, opened with no options. Throws DbError as
    // db::Database::open does.
    static std::shared_ptr<CompareDatabase> open(const std::string& path);
    // Works through `database`, which it shares.
    explicit CompareDatabase(std::shared_ptr<db::Database> database);

    db::Database& database() { return *database_; }
    const std::string& path() const { return database_->path(); }
    // The file's Jet view, its catalog current.
    std::shared_ptr<jet::JetDatabase> jet();

    // The table of exactly this name (letter case included), or null.
    std::shared_ptr<const jet::TableLayout> findExact(const std::string& name);
    // The table of this name, letter case ignored; throws DbError(TableNotFound).
    std::shared_ptr<const jet::TableLayout> table(const std::string& name);
    // A table's fields as the engine lists them.
    std::vector<db::Field> fields(const jet::TableLayout& table);

    std::unique_ptr<RowWriter> writer(const std::string& table);
    // Fills the empty `table` page by page, inside an atomic change (see jet::TableLoader);
    // finish() the loader before the change ends.
    std::unique_ptr<jet::TableLoader> loader(const std::string& table);
    Schema schema() { return Schema(*database_); }

    // Empties a work table with the statement "DELETE * FROM name;"; returns how many rows.
    long deleteAll(const std::string& table);

    // Runs `change` as one atomic change (nested in an open one): all of it or nothing.
    void atomically(const std::function<void()>& change);

private:
    std::shared_ptr<db::Database> database_;
};

} // namespace corvane::engine
