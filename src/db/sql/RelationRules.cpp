#include "db/sql/RelationRules.h"

#include "db/sql/SqlErrors.h"
#include "db/sql/TextUtil.h"

namespace corvane::sql {

namespace {

std::vector<int> positions(const TableInfo& t, const std::vector<std::string>& names) {
    std::vector<int> out;
    for (const std::string& n : names) {
        int c = t.findColumn(n);
        if (c < 0) {
            throw SqlErrors::itemNotFound();
        }
        out.push_back(c);
    }
    return out;
}

std::vector<int> everyColumn(const TableInfo& t) {
    std::vector<int> out;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        out.push_back(static_cast<int>(i));
    }
    return out;
}

// Every row of a table, with its id.
std::vector<std::pair<RowId, std::vector<Value>>> rowsOf(Storage& storage, const TableInfo& t) {
    std::vector<std::pair<RowId, std::vector<Value>>> out;
    auto cursor = storage.scan(t.name, everyColumn(t));
    while (cursor->next()) {
        std::vector<Value> row;
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            row.push_back(cursor->value(i));
        }
        out.emplace_back(cursor->rowId(), std::move(row));
    }
    return out;
}

} // namespace

RelationRules::RelationRules(Storage& storage, const TableInfo& table)
    : storage_(storage), table_(table) {
    for (const RelationInfo& r : storage_.relationships()) {
        const bool child = TextUtil::equalNames(r.child, table_.name);
        const bool parent = TextUtil::equalNames(r.parent, table_.name);
        if (!child && !parent) {
            continue;
        }
        std::optional<TableInfo> other = storage_.findTable(child ? r.parent : r.child);
        if (!other) {
            continue; // a relationship to a table no longer there binds nothing
        }
        if (child) {
            asChild_.push_back({r, positions(table_, r.childColumns),
                                positions(*other, r.parentColumns), *other, std::nullopt});
        }
        if (parent) {
            std::optional<TableInfo> childTable = storage_.findTable(r.child);
            asParent_.push_back({r, positions(table_, r.parentColumns),
                                 positions(*childTable, r.childColumns), *childTable,
                                 std::nullopt});
        }
    }
}

std::string RelationRules::keyOf(const std::vector<Value>& row, const std::vector<int>& columns,
                                 bool& anyNull) const {
    std::string key;
    anyNull = false;
    for (int c : columns) {
        const Value& v = row[static_cast<std::size_t>(c)];
        anyNull = anyNull || v.isNull();
        storage_.appendKey(key, v);
    }
    return key;
}

void RelationRules::requireParent(const Side& s, const std::vector<Value>& row) const {
    bool anyNull = false;
    const std::string key = keyOf(row, s.own, anyNull);
    if (anyNull) {
        return; // a child without a key needs no parent
    }
    const bool keep = !TextUtil::equalNames(s.otherTable.name, table_.name);
    // Through the parent's index where the storage has one, until a statement has sought so
    // many parents that reading all their keys once costs less. (An index finds the keys equal
    // as the relationship takes them: no row need be read.)
    constexpr std::uint64_t kRowsPerSeek = 32;
    if (!s.parentKeys && (!keep || s.seeks * kRowsPerSeek < storage_.rowCount(s.otherTable.name))) {
        std::vector<Value> values;
        for (int c : s.own) {
            values.push_back(row[static_cast<std::size_t>(c)]);
        }
        if (auto found = storage_.seekRows(s.otherTable.name, s.other, values, false)) {
            ++s.seeks;
            if (found->empty()) {
                throw SqlErrors::relatedRecordRequired(s.otherTable.name);
            }
            return;
        }
    }
    if (!keep || !s.parentKeys) {
        std::unordered_set<std::string> keys;
        auto cursor = storage_.scan(s.otherTable.name, s.other);
        while (cursor->next()) {
            std::string theirs;
            for (std::size_t i = 0; i < s.other.size(); ++i) {
                storage_.appendKey(theirs, cursor->value(i));
            }
            keys.insert(std::move(theirs));
        }
        s.parentKeys = std::move(keys);
    }
    const bool found = s.parentKeys->contains(key);
    if (!keep) {
        s.parentKeys.reset();
    }
    if (!found) {
        throw SqlErrors::relatedRecordRequired(s.otherTable.name);
    }
}

std::vector<std::pair<RowId, std::vector<Value>>>
RelationRules::candidates(const Side& s, const std::vector<Value>& row) const {
    std::vector<Value> values;
    for (int c : s.own) {
        values.push_back(row[static_cast<std::size_t>(c)]);
    }
    if (auto found = storage_.seekRows(s.otherTable.name, s.other, values)) {
        return std::move(*found);
    }
    return rowsOf(storage_, s.otherTable);
}

void RelationRules::inserting(const std::vector<Value>& row) const {
    for (const Side& s : asChild_) {
        requireParent(s, row);
    }
}

void RelationRules::updating(const std::vector<Value>& before, const std::vector<Value>& after,
                             bool checkParents) const {
    bool nullBefore = false, nullAfter = false;
    for (const Side& s : asChild_) {
        if (checkParents && keyOf(before, s.own, nullBefore) != keyOf(after, s.own, nullAfter)) {
            requireParent(s, after);
        }
    }
    for (const Side& s : asParent_) {
        const std::string oldKey = keyOf(before, s.own, nullBefore);
        if (nullBefore || oldKey == keyOf(after, s.own, nullAfter)) {
            continue;
        }
        RelationRules children(storage_, s.otherTable);
        for (auto& [id, row] : candidates(s, before)) {
            bool childNull = false;
            if (keyOf(row, s.other, childNull) != oldKey || childNull) {
                continue;
            }
            if (!s.relation.cascadeUpdate) {
                throw SqlErrors::relatedRecords(s.otherTable.name);
            }
            std::vector<Value> changed = row;
            std::vector<std::pair<int, Value>> set;
            for (std::size_t k = 0; k < s.own.size(); ++k) {
                const Value& v = after[static_cast<std::size_t>(s.own[k])];
                changed[static_cast<std::size_t>(s.other[k])] = v;
                set.emplace_back(s.other[k], v);
            }
            children.updating(row, changed, false);
            storage_.updateRow(s.otherTable.name, id, set);
        }
    }
}

void RelationRules::deleting(const std::vector<Value>& row) const {
    for (const Side& s : asParent_) {
        bool anyNull = false;
        const std::string key = keyOf(row, s.own, anyNull);
        if (anyNull) {
            continue;
        }
        RelationRules children(storage_, s.otherTable);
        for (auto& [id, child] : candidates(s, row)) {
            bool childNull = false;
            if (keyOf(child, s.other, childNull) != key || childNull) {
                continue;
            }
            if (!s.relation.cascadeDelete) {
                throw SqlErrors::relatedRecords(s.otherTable.name);
            }
            children.deleting(child);
            storage_.deleteRow(s.otherTable.name, id);
        }
    }
}

} // namespace corvane::sql
