#pragma once

#include "db/sql/Storage.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace corvane::sql {

// The enforced relationships one table takes part in, applied to its rows as a statement
// changes them: a child row needs its parent (3201), a parent's key change or deletion is
// carried to its children where the relationship cascades, and is refused (3200) while
// children are there where it does not. Cascades change the other tables through the storage,
// inside the statement's transaction, and follow on to their own children.
class RelationRules {
public:
    RelationRules(Storage& storage, const TableInfo& table);

    bool any() const { return !asChild_.empty() || !asParent_.empty(); }

    // `row` (every column of the table) is about to be inserted.
    void inserting(const std::vector<Value>& row) const;
    // The row is about to change from `before` to `after` (every column of the table); a row
    // changed by a cascade has its new parent coming, and its parents are not looked for.
    void updating(const std::vector<Value>& before, const std::vector<Value>& after,
                  bool checkParents = true) const;
    // The row holding `row` is about to be deleted.
    void deleting(const std::vector<Value>& row) const;

private:
    struct Side {
        RelationInfo relation;
        std::vector<int> own;   // the relation's columns in this table
        std::vector<int> other; // the relation's columns in the other table
        TableInfo otherTable;
        // The parents' keys, read once a statement (a child side whose parent is another
        // table: the statement does not change it).
        mutable std::optional<std::unordered_set<std::string>> parentKeys;
        mutable std::uint64_t seeks = 0; // parents sought through an index this statement
    };

    std::string keyOf(const std::vector<Value>& row, const std::vector<int>& columns,
                      bool& anyNull) const;
    void requireParent(const Side& s, const std::vector<Value>& row) const;
    // The rows of the other table that may hold the key `row` has in this one: those its index
    // finds, or every row where it has none (the caller compares the keys).
    std::vector<std::pair<RowId, std::vector<Value>>>
    candidates(const Side& s, const std::vector<Value>& row) const;

    Storage& storage_;
    TableInfo table_;
    std::vector<Side> asChild_;
    std::vector<Side> asParent_;
};

} // namespace corvane::sql
