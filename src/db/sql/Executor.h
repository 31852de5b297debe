#pragma once

#include "db/sql/Ast.h"
#include "db/sql/Parameters.h"
#include "db/sql/ResultSet.h"
#include "db/sql/Storage.h"

#include <memory>
#include <string>
#include <string_view>

namespace corvane::sql {

// Runs Jet SQL statements over a Storage. Each statement that changes data runs inside
// Storage::begin/commit and is rolled back whole when any part of it fails.
class Executor {
public:
    explicit Executor(Storage& storage) : storage_(storage) {}

    // A SELECT, as a stream of rows.
    ResultSet query(std::string_view sql, const Parameters& parameters = {});
    // DELETE, UPDATE, INSERT or DDL; gives the number of rows changed (0 for DDL).
    // A SELECT is refused with 3065.
    long long execute(std::string_view sql, const Parameters& parameters = {});

private:
    long long run(Statement& st, std::unique_ptr<Statement>& owned, const Parameters& p);
    long long deleteRows(Statement& st, const Parameters& p);
    long long updateRows(Statement& st, const Parameters& p);
    long long insertRows(std::unique_ptr<Statement>& st, const Parameters& p);
    void createTable(const Statement& st);
    long long selectInto(std::unique_ptr<Statement>& st, const Parameters& p);
    void addColumn(const Statement& st);
    void addConstraint(const std::string& table, const TableInfo& info, const TableConstraint& c);
    void addRelationship(const std::string& table, const TableConstraint& c);
    void requireIntegrity(const RelationInfo& r, const TableInfo& parent, const TableInfo& child);
    void dropConstraint(const Statement& st);
    TableInfo requireTable(const std::string& name);

    Storage& storage_;
};

} // namespace corvane::sql
