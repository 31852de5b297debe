#pragma once

#include "db/sql/Storage.h"

#include <memory>
#include <optional>
#include <vector>

namespace corvane::sql {

// Tables held in memory, with the engine's checks: the name rules (3125), required fields
// (3314), zero-length texts (3315), texts longer than their field (3163), Null in a primary key
// (3058), duplicate keys in unique indexes (3022, texts compared by the General sort order). A
// transaction keeps a copy of all tables to go back to.
class MemoryStorage : public Storage {
public:
    std::optional<TableInfo> findTable(std::string_view name) override;
    std::uint64_t rowCount(const std::string& table) override;
    std::unique_ptr<RowCursor> scan(const std::string& table,
                                    const std::vector<int>& columns) override;
    void insertRow(const std::string& table, const std::vector<Value>& row) override;
    void updateRow(const std::string& table, RowId row,
                   const std::vector<std::pair<int, Value>>& changes) override;
    void deleteRow(const std::string& table, RowId row) override;
    void createTable(const TableInfo& table) override;
    void dropTable(const std::string& table) override;
    void addColumn(const std::string& table, const ColumnInfo& column) override;
    void createIndex(const std::string& table, const IndexInfo& index) override;
    void dropColumn(const std::string& table, const std::string& column) override;
    void dropIndex(const std::string& table, const std::string& index) override;
    std::vector<RelationInfo> relationships() override { return relations_; }
    void createRelationship(const RelationInfo& relation) override;
    void dropRelationship(const std::string& table, const std::string& name) override;
    void begin() override;
    void commit() override;
    void rollback() override;

    // Names of the tables, in the order they were created.
    std::vector<std::string> tableNames() const;
    bool inTransaction() const { return depth_ > 0; }

private:
    struct Table {
        TableInfo info;
        std::vector<std::optional<std::vector<Value>>> rows; // deleted rows stay as holes
        std::int32_t nextAutoNumber = 1;
    };
    class Cursor;

    std::shared_ptr<Table> table(std::string_view name) const;
    std::shared_ptr<Table> tableForChange(std::string_view name);
    void check(const Table& t, std::vector<Value>& row, std::optional<std::size_t> self) const;
    bool sameKey(const Table& t, const IndexInfo& index, const std::vector<Value>& a,
                 const std::vector<Value>& b) const;
    void checkIndex(const Table& t, const IndexInfo& index, const std::vector<Value>& row,
                    std::optional<std::size_t> self) const;

    bool inRelationship(const std::string& table) const;

    std::vector<std::shared_ptr<Table>> tables_;
    std::vector<RelationInfo> relations_;
    std::optional<std::vector<std::shared_ptr<Table>>> saved_;
    std::vector<RelationInfo> savedRelations_;
    int depth_ = 0;
};

} // namespace corvane::sql
