#pragma once

#include "core/Value.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/schema/TableLayout.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace corvane::jet {

// Finds the rows that hold one value through an index of one column, from the root down to the
// leaves that hold it: a few pages read, however large the table.
class IndexSeek {
public:
    // The physical index (a position in TableLayout::realIndexes) whose only column is the
    // column at `position` of TableLayout::columns; none when the table has no such index.
    static std::optional<std::size_t> onColumn(const TableLayout& table, int position);

    // The rows whose entry in index `realIndex` (an index of one column) holds `value`, in key
    // order. None when the key cannot be made here exactly: a column type or text sort order
    // without key tables, a text the sort order cannot encode exactly, a value that does not
    // fit the column, a Null in an index that leaves Nulls out; the caller then reads the rows
    // another way. Keys of texts fold letter case and trailing blanks, so the rows found may
    // hold other spellings of the value.
    // Throws DbError(CorruptDatabase) for a damaged tree (a page that is no index page, a
    // loop, a tree deeper than any real index).
    static std::optional<std::vector<RowId>> find(JetDatabase& db, const TableLayout& table,
                                                  std::size_t realIndex, const Value& value);

    // The physical index over exactly the columns at `positions`, in that order; none when
    // the table has none.
    static std::optional<std::size_t> onColumns(const TableLayout& table,
                                                const std::vector<int>& positions);
    // The same for an index of several columns: `values` holds one value per column, in the
    // index's order. None, as above, also where the index leaves out rows whose values are
    // all Null or takes no Null, and these values hold one.
    static std::optional<std::vector<RowId>> find(JetDatabase& db, const TableLayout& table,
                                                  std::size_t realIndex,
                                                  const std::vector<Value>& values);
};

} // namespace corvane::jet
