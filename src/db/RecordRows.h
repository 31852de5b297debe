#pragma once

#include "core/Value.h"
#include "db/sql/Storage.h"

#include <utility>
#include <vector>

namespace corvane::db {

// The rows behind a recordset, reached by 0-based position.
class RecordRows {
public:
    virtual ~RecordRows() = default;

    virtual const std::vector<sql::ColumnInfo>& columns() const = 0;
    // Makes row `index` current; false when there is no such row.
    virtual bool seek(long index) = 0;
    // Makes the last row current and gives its position; -1 when there are no rows.
    virtual long seekLast() = 0;
    // The values of the current row, one per column.
    virtual const std::vector<Value>& row() = 0;
    // Rows known to exist so far; all of them once `complete()`.
    virtual long known() const = 0;
    virtual bool complete() const = 0;

    // What a find criterion is evaluated over: a table and the current row as one of its rows.
    virtual const sql::TableInfo& criteriaTable() const = 0;
    virtual const std::vector<Value>& criteriaRow() = 0;

    // Changing rows; only rows that stand for the rows of one table can be changed.
    virtual bool updatable() const { return false; }
    // Sets the given columns (positions in columns()) of row `index`.
    virtual void update(long /*index*/, const std::vector<std::pair<int, Value>>& /*changes*/) {}
    // Adds a row holding the given values (other columns Null) at the end; gives its position.
    virtual long insert(const std::vector<std::pair<int, Value>>& /*values*/) { return -1; }
};

} // namespace corvane::db
