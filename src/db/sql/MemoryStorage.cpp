#include "db/sql/MemoryStorage.h"

#include "db/jet/schema/NameRules.h"
#include "db/sql/SqlErrors.h"
#include "db/sql/TextUtil.h"
#include "db/sql/TypeConversion.h"

#include <algorithm>

namespace corvane::sql {

class MemoryStorage::Cursor : public RowCursor {
public:
    Cursor(std::shared_ptr<Table> t, std::vector<int> columns)
        : table_(std::move(t)), columns_(std::move(columns)), end_(table_->rows.size()) {}

    bool next() override {
        while (++pos_ < end_) {
            if (pos_ < table_->rows.size() && table_->rows[pos_]) {
                const auto& row = *table_->rows[pos_];
                values_.clear();
                for (int c : columns_) {
                    values_.push_back(c >= 0 && static_cast<std::size_t>(c) < row.size()
                                          ? row[static_cast<std::size_t>(c)]
                                          : Value());
                }
                return true;
            }
        }
        pos_ = end_;
        return false;
    }
    const Value& value(std::size_t i) const override { return values_.at(i); }
    RowId rowId() const override { return pos_; }

private:
    std::shared_ptr<Table> table_;
    std::vector<int> columns_;
    std::size_t end_;
    std::size_t pos_ = static_cast<std::size_t>(-1);
    std::vector<Value> values_;
};

std::shared_ptr<MemoryStorage::Table> MemoryStorage::table(std::string_view name) const {
    for (const auto& t : tables_) {
        if (TextUtil::equalNames(t->info.name, name)) {
            return t;
        }
    }
    return nullptr;
}

std::shared_ptr<MemoryStorage::Table> MemoryStorage::tableForChange(std::string_view name) {
    auto t = table(name);
    if (!t) {
        throw SqlErrors::tableDoesNotExist(name);
    }
    return t;
}

std::optional<TableInfo> MemoryStorage::findTable(std::string_view name) {
    auto t = table(name);
    if (!t) {
        return std::nullopt;
    }
    return t->info;
}

std::uint64_t MemoryStorage::rowCount(const std::string& name) {
    auto t = tableForChange(name);
    std::uint64_t n = 0;
    for (const auto& r : t->rows) {
        n += r ? 1 : 0;
    }
    return n;
}

std::unique_ptr<RowCursor> MemoryStorage::scan(const std::string& name,
                                               const std::vector<int>& columns) {
    auto t = table(name);
    if (!t) {
        throw SqlErrors::inputTableNotFound(name);
    }
    return std::make_unique<Cursor>(t, columns);
}

bool MemoryStorage::sameKey(const Table& t, const IndexInfo& index, const std::vector<Value>& a,
                            const std::vector<Value>& b) const {
    for (const auto& ic : index.columns) {
        auto c = static_cast<std::size_t>(t.info.findColumn(ic.column));
        const Value& x = a[c];
        const Value& y = b[c];
        if (x.isNull() || y.isNull()) {
            return false; // Nulls never collide in a unique index
        }
        if (x.isText() && y.isText()) {
            if (compareText(x.asText(), y.asText()) != 0) {
                return false;
            }
        } else if (x.isNumeric() && y.isNumeric()) {
            if (x.asDouble() != y.asDouble()) {
                return false;
            }
        } else if (!(x == y)) {
            return false;
        }
    }
    return true;
}

void MemoryStorage::checkIndex(const Table& t, const IndexInfo& index,
                               const std::vector<Value>& row,
                               std::optional<std::size_t> self) const {
    for (const auto& ic : index.columns) {
        int c = t.info.findColumn(ic.column);
        if (row[static_cast<std::size_t>(c)].isNull() && (index.primary || index.disallowNulls)) {
            throw SqlErrors::nullInIndex();
        }
    }
    if (!index.primary && !index.unique) {
        return;
    }
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        if (t.rows[i] && (!self || *self != i) && sameKey(t, index, row, *t.rows[i])) {
            throw SqlErrors::duplicateKey();
        }
    }
}

void MemoryStorage::check(const Table& t, std::vector<Value>& row,
                          std::optional<std::size_t> self) const {
    for (std::size_t i = 0; i < t.info.columns.size(); ++i) {
        const ColumnInfo& c = t.info.columns[i];
        Value& v = row[i];
        v = TypeConversion::toColumn(v, c);
        if (v.isNull() && c.type == dbBoolean) {
            v = Value::boolean(false);
        }
        if (v.isNull() && c.required) {
            throw SqlErrors::fieldRequired(t.info.name, c.name);
        }
        if (v.isText() && v.asText().empty() && !c.allowZeroLength && c.zeroLengthChecked &&
            (c.type == dbText || c.type == dbMemo)) {
            throw SqlErrors::zeroLength(t.info.name, c.name);
        }
    }
    for (const IndexInfo& index : t.info.indexes) {
        checkIndex(t, index, row, self);
    }
}

void MemoryStorage::insertRow(const std::string& name, const std::vector<Value>& values) {
    auto t = tableForChange(name);
    std::vector<Value> row = values;
    row.resize(t->info.columns.size());
    std::int32_t next = t->nextAutoNumber;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (t->info.columns[i].autoNumber) {
            if (row[i].isNull()) {
                row[i] = Value::longInt(next++);
            } else if (row[i].isNumeric() && row[i].asDouble() >= next) {
                next = static_cast<std::int32_t>(row[i].asDouble()) + 1;
            }
        }
    }
    check(*t, row, std::nullopt);
    t->nextAutoNumber = next;
    t->rows.emplace_back(std::move(row));
}

void MemoryStorage::updateRow(const std::string& name, RowId id,
                              const std::vector<std::pair<int, Value>>& changes) {
    auto t = tableForChange(name);
    if (id >= t->rows.size() || !t->rows[id]) {
        throw DbError(err::NoCurrentRecord, "No current record.");
    }
    std::vector<Value> row = *t->rows[id];
    for (const auto& [column, value] : changes) {
        row.at(static_cast<std::size_t>(column)) = value;
    }
    check(*t, row, id);
    t->rows[id] = std::move(row);
}

void MemoryStorage::deleteRow(const std::string& name, RowId id) {
    auto t = tableForChange(name);
    if (id >= t->rows.size() || !t->rows[id]) {
        throw DbError(err::NoCurrentRecord, "No current record.");
    }
    t->rows[id].reset();
}

void MemoryStorage::createTable(const TableInfo& info) {
    if (table(info.name)) {
        throw SqlErrors::tableExists(info.name);
    }
    jet::NameRules::check(info.name, "table");
    for (std::size_t i = 0; i < info.columns.size(); ++i) {
        jet::NameRules::check(info.columns[i].name, "field");
        for (std::size_t j = 0; j < i; ++j) {
            if (TextUtil::equalNames(info.columns[i].name, info.columns[j].name)) {
                throw SqlErrors::fieldDefinedTwice();
            }
        }
    }
    auto t = std::make_shared<Table>();
    t->info = info;
    t->info.indexes.clear();
    for (const ColumnInfo& c : info.columns) {
        if (c.autoNumber) {
            t->nextAutoNumber = c.seed;
        }
    }
    tables_.push_back(t);
    for (const IndexInfo& index : info.indexes) {
        createIndex(info.name, index);
    }
}

bool MemoryStorage::inRelationship(const std::string& table) const {
    return std::any_of(relations_.begin(), relations_.end(), [&](const RelationInfo& r) {
        return TextUtil::equalNames(r.parent, table) || TextUtil::equalNames(r.child, table);
    });
}

void MemoryStorage::createRelationship(const RelationInfo& relation) {
    for (const RelationInfo& r : relations_) {
        if (TextUtil::equalNames(r.name, relation.name)) {
            throw SqlErrors::relationshipExists(relation.name);
        }
    }
    auto child = table(relation.child);
    if (!child) {
        throw SqlErrors::tableDoesNotExist(relation.child);
    }
    for (const IndexInfo& index : child->info.indexes) {
        if (TextUtil::equalNames(index.name, relation.name)) {
            throw SqlErrors::indexExists(child->info.name, relation.name);
        }
    }
    relations_.push_back(relation);
}

void MemoryStorage::dropRelationship(const std::string& name, const std::string& relation) {
    for (auto it = relations_.begin(); it != relations_.end(); ++it) {
        if (TextUtil::equalNames(it->name, relation) &&
            (TextUtil::equalNames(it->child, name) || TextUtil::equalNames(it->parent, name))) {
            relations_.erase(it);
            return;
        }
    }
    throw SqlErrors::constraintNotFound();
}

void MemoryStorage::dropTable(const std::string& name) {
    if (inRelationship(name)) {
        throw SqlErrors::inRelationship();
    }
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
        if (TextUtil::equalNames((*it)->info.name, name)) {
            tables_.erase(it);
            return;
        }
    }
    throw SqlErrors::tableDoesNotExist(name);
}

void MemoryStorage::addColumn(const std::string& name, const ColumnInfo& column) {
    auto t = tableForChange(name);
    if (t->info.findColumn(column.name) >= 0) {
        throw SqlErrors::fieldExists(column.name, t->info.name);
    }
    jet::NameRules::check(column.name, "field");
    Value fill = column.type == dbBoolean ? Value::boolean(false) : Value();
    if (column.required && fill.isNull()) {
        for (const auto& r : t->rows) {
            if (r) {
                throw SqlErrors::fieldRequired(t->info.name, column.name);
            }
        }
    }
    t->info.columns.push_back(column);
    for (auto& r : t->rows) {
        if (r) {
            if (column.autoNumber) {
                r->push_back(Value::longInt(t->nextAutoNumber++));
            } else {
                r->push_back(fill);
            }
        }
    }
}

void MemoryStorage::dropColumn(const std::string& name, const std::string& column) {
    auto t = tableForChange(name);
    const int k = t->info.findColumn(column);
    if (k < 0) {
        throw SqlErrors::itemNotFound();
    }
    bool used = false;
    for (const IndexInfo& index : t->info.indexes) {
        for (const auto& c : index.columns) {
            used = used || TextUtil::equalNames(c.column, column);
        }
    }
    for (const RelationInfo& r : relations_) {
        const bool child = TextUtil::equalNames(r.child, name);
        const bool parent = TextUtil::equalNames(r.parent, name);
        for (std::size_t i = 0; i < r.childColumns.size(); ++i) {
            used = used || (child && TextUtil::equalNames(r.childColumns[i], column)) ||
                   (parent && TextUtil::equalNames(r.parentColumns[i], column));
        }
    }
    if (used) {
        throw DbError(err::FieldInIndex, "Cannot delete a field that is part of an index "
                                         "or is needed by the system.");
    }
    if (t->info.columns.size() == 1) {
        throw DbError(err::NoFieldDefined, "No field defined--cannot append TableDef or Index.");
    }
    t->info.columns.erase(t->info.columns.begin() + k);
    for (auto& row : t->rows) {
        if (row) {
            row->erase(row->begin() + k);
        }
    }
}

void MemoryStorage::dropIndex(const std::string& name, const std::string& index) {
    auto t = tableForChange(name);
    auto& list = t->info.indexes;
    // The index a relationship stands on: the parent's primary key over its fields, else the
    // first unique index over them.
    auto over = [](const IndexInfo& x, const std::vector<std::string>& columns) {
        if (!x.unique || x.columns.size() != columns.size()) {
            return false;
        }
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (!TextUtil::equalNames(x.columns[i].column, columns[i])) {
                return false;
            }
        }
        return true;
    };
    auto keyOf = [&](const RelationInfo& r) -> const IndexInfo* {
        const IndexInfo* found = nullptr;
        for (const IndexInfo& x : list) {
            if (over(x, r.parentColumns) && (found == nullptr || (x.primary && !found->primary))) {
                found = &x;
            }
        }
        return found;
    };
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (TextUtil::equalNames(it->name, index)) {
            for (const RelationInfo& r : relations_) {
                if (TextUtil::equalNames(r.parent, t->info.name) && keyOf(r) == &*it) {
                    throw SqlErrors::inRelationship();
                }
            }
            list.erase(it);
            return;
        }
    }
    throw DbError(err::NoSuchIndex,
                  "No such index '" + index + "' on table '" + t->info.name + "'.");
}

void MemoryStorage::createIndex(const std::string& name, const IndexInfo& index) {
    auto t = tableForChange(name);
    jet::NameRules::check(index.name, "index");
    for (const IndexInfo& other : t->info.indexes) {
        if (TextUtil::equalNames(other.name, index.name)) {
            throw SqlErrors::indexExists(t->info.name, index.name);
        }
        if (other.primary && index.primary) {
            throw SqlErrors::primaryKeyExists();
        }
    }
    if (index.columns.empty()) {
        throw SqlErrors::createIndexSyntax();
    }
    for (const auto& c : index.columns) {
        if (t->info.findColumn(c.column) < 0) {
            throw SqlErrors::itemNotFound();
        }
    }
    // Rows already there must satisfy the new index.
    Table probe;
    probe.info = t->info;
    probe.info.indexes.clear();
    for (std::size_t i = 0; i < t->rows.size(); ++i) {
        if (t->rows[i]) {
            probe.rows.push_back(t->rows[i]);
            checkIndex(probe, index, *t->rows[i], probe.rows.size() - 1);
        }
    }
    t->info.indexes.push_back(index);
}

void MemoryStorage::begin() {
    if (depth_++ == 0) {
        std::vector<std::shared_ptr<Table>> copy;
        for (const auto& t : tables_) {
            copy.push_back(std::make_shared<Table>(*t));
        }
        saved_ = std::move(copy);
        savedRelations_ = relations_;
    }
}

void MemoryStorage::commit() {
    if (depth_ > 0 && --depth_ == 0) {
        saved_.reset();
    }
}

void MemoryStorage::rollback() {
    if (depth_ > 0 && --depth_ == 0 && saved_) {
        tables_ = std::move(*saved_);
        relations_ = savedRelations_;
        saved_.reset();
    }
}

std::vector<std::string> MemoryStorage::tableNames() const {
    std::vector<std::string> out;
    for (const auto& t : tables_) {
        out.push_back(t->info.name);
    }
    return out;
}

} // namespace corvane::sql
