#pragma once

#include "db/jet/JetDatabase.h"
#include "db/jet/index/TextCollation.h"
#include "db/jet/schema/SchemaWriter.h"
#include "db/sql/Storage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::jet {
class TableLoader;
class TableWriter;
} // namespace corvane::jet

namespace corvane::db {

// The SQL layer's view of a Jet file: tables, columns and indexes from the table definitions,
// scans that decode only the columns asked for, row changes through TableWriter with the index
// upkeep attached, DDL through SchemaWriter, transactions as the Pager's nested ones, and text
// comparison by the database's sort order (General, or General 97 for an Access 97 file).
//
// Writing. A storage opened on a file that is only being read asks for write access at the
// first change (see `WriteAccess`); a read-only file gives ReadOnlyDatabase at that point and
// not before. Access 97 files are written as Jet 4 files are.
//
// Caches. The catalog and the table definitions are JetDatabase's, kept until a page they
// were read from changes (a write of any handle in this process, or a rollback); the SQL
// layer's view of a table follows its definition. Writers are kept until anything changes
// what the Pager returns other than their own row changes, and until the transaction ends.
class JetStorage : public sql::Storage {
public:
    // Called before the first change, so that the owner can open the file for writing.
    using WriteAccess = std::function<void()>;
    // Called before rows of a table change, with the table's name, so that open snapshots
    // reading it can keep what they still need to show.
    using BeforeChange = std::function<void(const std::string& table)>;

    JetStorage(std::shared_ptr<jet::JetDatabase> db, WriteAccess writeAccess = {});
    ~JetStorage() override;
    JetStorage(const JetStorage&) = delete;
    JetStorage& operator=(const JetStorage&) = delete;

    void setBeforeChange(BeforeChange hook) { beforeChange_ = std::move(hook); }

    jet::JetDatabase& jet() { return *db_; }
    std::shared_ptr<jet::JetDatabase> jetShared() { return db_; }

    // The catalog's tables, read again when the file changed.
    const std::vector<jet::CatalogEntry>& catalog();
    std::shared_ptr<const jet::TableLayout> tableDef(std::string_view name);

    std::optional<sql::TableInfo> findTable(std::string_view name) override;
    std::uint64_t rowCount(const std::string& table) override;
    std::unique_ptr<sql::RowCursor> scan(const std::string& table,
                                         const std::vector<int>& columns) override;
    void insertRow(const std::string& table, const std::vector<Value>& row) override;
    void updateRow(const std::string& table, sql::RowId row,
                   const std::vector<std::pair<int, Value>>& changes) override;
    void deleteRow(const std::string& table, sql::RowId row) override;
    void insertRows(const std::string& table, const std::vector<std::vector<Value>>& rows) override;
    std::optional<long long> copyRows(const std::string& from, const std::string& to) override;
    void updateRows(const std::string& table, const RowChanges& rows) override;
    void deleteRows(const std::string& table, const std::vector<sql::RowId>& rows) override;
    void createTable(const sql::TableInfo& table) override;
    void dropTable(const std::string& table) override;
    void addColumn(const std::string& table, const sql::ColumnInfo& column) override;
    void createIndex(const std::string& table, const sql::IndexInfo& index) override;
    void dropColumn(const std::string& table, const std::string& column) override;
    void dropIndex(const std::string& table, const std::string& index) override;
    std::vector<sql::RelationInfo> relationships() override;
    std::optional<std::vector<std::pair<sql::RowId, std::vector<Value>>>>
    seekRows(const std::string& table, const std::vector<int>& columns,
             const std::vector<Value>& values, bool withValues = true) override;
    void createRelationship(const sql::RelationInfo& relation) override;
    void dropRelationship(const std::string& table, const std::string& name) override;
    void begin() override;
    void commit() override;
    void rollback() override;
    const jet::TextCollation& collation() const override { return collation_; }

    // The same insert, giving the new row's address.
    sql::RowId insertRowWithId(const std::string& table, const std::vector<Value>& row);
    // A loader that fills the empty table page by page (see jet::TableLoader), for use inside
    // an open transaction, which makes it atomic; nothing else may change the file meanwhile.
    std::unique_ptr<jet::TableLoader> loader(const std::string& table);
    // Every value of one row (table order); DbError(RecordDeleted) when it is gone.
    std::vector<Value> readRow(const std::string& table, sql::RowId row);

    bool inTransaction() const { return depth_ > 0; }

private:
    void refresh();
    void forget();
    void requireWritable();
    jet::TableWriter& writer(const std::string& table);
    // The kept writer of a table whose rows are about to change, the hook told first.
    jet::TableWriter& rowWriter(const std::string& table);
    // Runs `change` on every row the table has now, in stored order, as one own row change.
    void eachStoredRow(const std::string& table,
                       const std::function<void(jet::TableWriter&, jet::RowId)>& change);
    std::shared_ptr<const jet::TableLayout> requireDef(std::string_view name);
    // Runs one change as a transaction of its own (nested in the caller's when one is open).
    template <class F> auto atomically(F&& change);
    // A change of tables or fields, as one atomic change, with what was kept of them forgotten.
    template <class F> void changeSchema(F&& change);
    // A row change through a kept writer, as one atomic change.
    template <class F> auto ownRowChange(F&& change);

    std::shared_ptr<jet::JetDatabase> db_;
    WriteAccess writeAccess_;
    BeforeChange beforeChange_;
    jet::TextCollation collation_;
    std::unique_ptr<jet::SchemaWriter::IndexUpkeep> upkeep_;
    std::uint64_t seenChanges_ = 0;
    // By definition page, each with the definition it was made from (current while JetDatabase
    // still hands out that one).
    std::map<std::uint32_t, std::pair<std::shared_ptr<const jet::TableLayout>, sql::TableInfo>>
        infos_;
    std::map<std::u16string, std::unique_ptr<jet::TableWriter>> writers_;
    int depth_ = 0;
    bool writable_ = false;
};

} // namespace corvane::db
