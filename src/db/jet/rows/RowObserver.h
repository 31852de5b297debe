#pragma once

#include "core/Value.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/schema/TableLayout.h"

#include <vector>

namespace corvane::jet {

// Told of every row a TableWriter changes, right after the change and inside the same
// transaction, with the row's values (one per column, in table order). Not every value need
// be there: a deleted row's values hold those of the columns an index of the table uses (the
// others may be Null), an updated row's may leave out, as Null on both sides, the long values
// the update keeps and no index uses. Index upkeep listens
// here: it checks unique keys and marks the table's indexes for rebuilding. An exception
// thrown from a call (DbError(DuplicateKey) for instance) undoes the whole change.
class RowObserver {
public:
    virtual ~RowObserver() = default;
    virtual void rowInserted(const TableLayout& table, RowId id,
                             const std::vector<Value>& values) = 0;
    virtual void rowUpdated(const TableLayout& table, RowId id, const std::vector<Value>& before,
                            const std::vector<Value>& after) = 0;
    virtual void rowDeleted(const TableLayout& table, RowId id,
                            const std::vector<Value>& before) = 0;
};

} // namespace corvane::jet
