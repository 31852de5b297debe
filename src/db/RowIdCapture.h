#pragma once

#include "db/sql/Storage.h"

#include <memory>

namespace corvane::db {

// A storage that passes everything to another and remembers the address of the row its last
// scan cursor moved to. A query over one table that streams its rows thus tells, after each row
// it gives, which stored row that was: how a dynaset on a SELECT learns its keyset.
class RowIdCapture : public sql::Storage {
public:
    explicit RowIdCapture(sql::Storage& inner) : inner_(inner) {}

    sql::RowId last() const { return *last_; }

    std::optional<sql::TableInfo> findTable(std::string_view name) override {
        return inner_.findTable(name);
    }
    std::uint64_t rowCount(const std::string& table) override { return inner_.rowCount(table); }
    std::unique_ptr<sql::RowCursor> scan(const std::string& table,
                                         const std::vector<int>& columns) override;
    void insertRow(const std::string& table, const std::vector<Value>& row) override {
        inner_.insertRow(table, row);
    }
    void updateRow(const std::string& table, sql::RowId row,
                   const std::vector<std::pair<int, Value>>& changes) override {
        inner_.updateRow(table, row, changes);
    }
    void deleteRow(const std::string& table, sql::RowId row) override {
        inner_.deleteRow(table, row);
    }
    void createTable(const sql::TableInfo& table) override { inner_.createTable(table); }
    void dropTable(const std::string& table) override { inner_.dropTable(table); }
    void addColumn(const std::string& table, const sql::ColumnInfo& column) override {
        inner_.addColumn(table, column);
    }
    void createIndex(const std::string& table, const sql::IndexInfo& index) override {
        inner_.createIndex(table, index);
    }
    void dropColumn(const std::string& table, const std::string& column) override {
        inner_.dropColumn(table, column);
    }
    void dropIndex(const std::string& table, const std::string& index) override {
        inner_.dropIndex(table, index);
    }
    void begin() override { inner_.begin(); }
    void commit() override { inner_.commit(); }
    void rollback() override { inner_.rollback(); }
    const jet::TextCollation& collation() const override { return inner_.collation(); }

private:
    sql::Storage& inner_;
    std::shared_ptr<sql::RowId> last_ = std::make_shared<sql::RowId>(0);
};

} // namespace corvane::db
