#pragma once

#include "core/Value.h"
#include "db/sql/Ast.h"
#include "db/sql/Parameters.h"
#include "db/sql/Storage.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sql {

// The rows of a SELECT, read one at a time. Rows stream from the tables unless the statement
// sorts them or asks for distinct rows. Over a join, a column whose field name occurs in more
// than one table is named table + "." + field; any other keeps its bare name.
class ResultSet {
public:
    // Runs `statement` (a SELECT, or the SELECT part of an INSERT) over `storage`.
    static ResultSet open(Storage& storage, std::unique_ptr<Statement> statement,
                          const Parameters& parameters);

    ResultSet(ResultSet&&) noexcept;
    ResultSet& operator=(ResultSet&&) noexcept;
    ~ResultSet();

    // Name and type of each column (type codes as Storage uses them).
    const std::vector<ColumnInfo>& columns() const;
    std::size_t columnCount() const;
    // Position of the column named `name`, letter case ignored; -1 if none.
    int columnIndex(std::string_view name) const;

    // Moves to the next row; false at the end.
    bool next();
    const Value& value(std::size_t i) const;
    // Throws 3265 when there is no column of that name.
    const Value& value(std::string_view name) const;
    const std::vector<Value>& row() const;
    // Swaps the current row into `into` (what `into` held becomes the current row's room),
    // for a reader that consumes each row once; row() holds no values of it afterwards.
    void takeRow(std::vector<Value>& into);

private:
    struct State;
    explicit ResultSet(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace corvane::sql
