#include "db/sql/Executor.h"

#include "core/Transaction.h"
#include "db/sql/Binder.h"
#include "db/sql/Evaluator.h"
#include "db/sql/Parser.h"
#include "db/sql/RelationRules.h"
#include "db/sql/Scope.h"
#include "db/sql/SqlErrors.h"
#include "db/sql/TableScan.h"
#include "db/sql/TextUtil.h"
#include "db/sql/TypeConversion.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace corvane::sql {

namespace {

// Rows read through a one-table scope: the slots are the table's column positions.
std::vector<int> usedColumns(const Binder& binder) {
    std::vector<int> out;
    const auto& used = binder.usedSlots();
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (used[i]) {
            out.push_back(static_cast<int>(i));
        }
    }
    return out;
}

std::vector<int> allColumns(const TableInfo& info) {
    std::vector<int> out;
    for (std::size_t i = 0; i < info.columns.size(); ++i) {
        out.push_back(static_cast<int>(i));
    }
    return out;
}

Value forColumn(const Value& v, const ColumnInfo& c) {
    Value out = TypeConversion::toColumn(v, c);
    if (out.isNull() && c.type == dbBoolean) {
        out = Value::boolean(false); // a Yes/No field holds No where nothing was given
    }
    return out;
}

// Whether forColumn() would give `v` itself: a value of the column's own type that fits it.
bool takesAsIs(const Value& v, const ColumnInfo& c) {
    switch (v.type()) {
    case ValueType::Boolean:
        return c.type == dbBoolean;
    case ValueType::Byte:
        return c.type == dbByte;
    case ValueType::Integer:
        return c.type == dbInteger;
    case ValueType::Long:
        return c.type == dbLong;
    case ValueType::Currency:
        return c.type == dbCurrency;
    case ValueType::Single:
        return c.type == dbSingle;
    case ValueType::Double:
        return c.type == dbDouble;
    case ValueType::Date:
        return c.type == dbDate;
    case ValueType::Memo:
        return c.type == dbMemo;
    case ValueType::Guid:
        return c.type == dbGUID;
    case ValueType::Text: {
        // The length is checked as forColumn checks it, by characters; a byte count within
        // the limit needs no count.
        const std::size_t limit = c.size == 0 ? 255 : c.size;
        return c.type == dbText &&
               (v.asText().size() <= limit || TextUtil::length(v.asText()) <= limit);
    }
    default:
        return false;
    }
}

// Whether an INSERT ... SELECT takes every column of one table, in the table's order, into
// every column of the target in the target's order, with nothing filtered or computed.
bool copiesWholeTable(const Statement& st, const std::vector<int>& columns) {
    const SelectStatement& s = st.select;
    if (s.distinct || s.top || s.where || !s.orderBy.empty() || !s.into.empty() || !s.from ||
        s.from->kind != TableRef::Kind::Table || s.items.size() != 1 ||
        s.items.front().kind != SelectItem::Kind::AllColumns || !st.parameters.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] != static_cast<int>(i)) {
            return false;
        }
    }
    return true;
}

// Whether two tables have the same columns: names, types and sizes, in the same order.
bool sameColumns(const TableInfo& a, const TableInfo& b) {
    if (a.columns.size() != b.columns.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.columns.size(); ++i) {
        const ColumnInfo& x = a.columns[i];
        const ColumnInfo& y = b.columns[i];
        if (x.type != y.type || x.size != y.size || x.precision != y.precision ||
            x.scale != y.scale) {
            return false;
        }
    }
    return true;
}

// A value for a column from its expression; a number written in the statement goes into Decimal
// and Currency fields by its digits, never by way of a Double.
Value assigned(const Expression& e, const Value& evaluated, const ColumnInfo& c) {
    if ((c.type == dbDecimal || c.type == dbCurrency) && e.kind == Expression::Kind::Literal &&
        !e.digits.empty()) {
        return forColumn(Value::text(e.digits), c);
    }
    return forColumn(evaluated, c);
}

// Rows a statement changes go to the storage in groups of this many, so that its memory stays
// the same however many rows it touches.
constexpr std::size_t kBatchRows = 1024;

// Whether a FROM clause reads the table named `table`.
bool reads(const TableRef* ref, const std::string& table) {
    if (ref == nullptr) {
        return false;
    }
    if (ref->kind == TableRef::Kind::Table) {
        return TextUtil::equalNames(ref->table, table);
    }
    return reads(ref->left.get(), table) || reads(ref->right.get(), table);
}

// The constraint a column definition carries (PRIMARY KEY or UNIQUE after its type).
TableConstraint columnConstraint(const ColumnDefinition& d) {
    TableConstraint c;
    c.name = !d.constraintName.empty() ? d.constraintName
             : d.primaryKey            ? "PrimaryKey"
                                       : "Index_" + d.column.name;
    c.primary = d.primaryKey;
    c.columns.push_back(d.column.name);
    return c;
}

// The unique index a constraint asks for, over the fields as the table spells them.
IndexInfo constraintIndex(const TableInfo& info, const TableConstraint& c) {
    IndexInfo index;
    index.name = c.name;
    index.primary = c.primary;
    index.unique = true;
    for (const std::string& col : c.columns) {
        int i = info.findColumn(col);
        if (i < 0) {
            throw SqlErrors::itemNotFound();
        }
        index.columns.push_back({info.columns[static_cast<std::size_t>(i)].name, false});
    }
    return index;
}

} // namespace

ResultSet Executor::query(std::string_view sql, const Parameters& parameters) {
    auto st = std::make_unique<Statement>(Parser::parse(sql));
    if (st->kind != Statement::Kind::Select) {
        throw SqlErrors::invalidStatement();
    }
    return ResultSet::open(storage_, std::move(st), parameters);
}

long long Executor::execute(std::string_view sql, const Parameters& parameters) {
    auto st = std::make_unique<Statement>(Parser::parse(sql));
    if (st->kind == Statement::Kind::Select) {
        throw SqlErrors::cannotExecuteSelect();
    }
    Transaction<Storage> transaction(storage_);
    long long n = run(*st, st, parameters);
    transaction.commit();
    return n;
}

TableInfo Executor::requireTable(const std::string& name) {
    std::optional<TableInfo> t = storage_.findTable(name);
    if (!t) {
        throw SqlErrors::inputTableNotFound(name);
    }
    return *t;
}

long long Executor::run(Statement& st, std::unique_ptr<Statement>& owned, const Parameters& p) {
    switch (st.kind) {
    case Statement::Kind::Delete:
        return deleteRows(st, p);
    case Statement::Kind::Update:
        return updateRows(st, p);
    case Statement::Kind::Insert:
        return insertRows(owned, p);
    case Statement::Kind::CreateTable:
        createTable(st);
        return 0;
    case Statement::Kind::DropTable:
        if (!storage_.findTable(st.table)) {
            throw SqlErrors::tableDoesNotExist(st.table);
        }
        storage_.dropTable(st.table);
        return 0;
    case Statement::Kind::AlterTableAddColumn:
        addColumn(st);
        return 0;
    case Statement::Kind::AlterTableDropColumn: {
        std::optional<TableInfo> info = storage_.findTable(st.table);
        if (!info) {
            throw SqlErrors::tableDoesNotExist(st.table);
        }
        const int k = info->findColumn(st.columns.front().column.name);
        if (k < 0) {
            throw SqlErrors::itemNotFound();
        }
        storage_.dropColumn(info->name, info->columns[static_cast<std::size_t>(k)].name);
        return 0;
    }
    case Statement::Kind::AlterTableDropConstraint:
        dropConstraint(st);
        return 0;
    case Statement::Kind::AlterTableAddConstraint: {
        if (!storage_.findTable(st.table)) {
            throw SqlErrors::tableDoesNotExist(st.table);
        }
        TableInfo info = *storage_.findTable(st.table);
        addConstraint(info.name, info, st.constraints.front());
        return 0;
    }
    case Statement::Kind::CreateIndex: {
        std::optional<TableInfo> info = storage_.findTable(st.table);
        if (!info) {
            throw SqlErrors::tableDoesNotExist(st.table);
        }
        for (IndexColumnInfo& c : st.index.columns) {
            int i = info->findColumn(c.column);
            if (i < 0) {
                throw SqlErrors::itemNotFound();
            }
            c.column = info->columns[static_cast<std::size_t>(i)].name;
        }
        storage_.createIndex(info->name, st.index);
        return 0;
    }
    case Statement::Kind::DropIndex: {
        std::optional<TableInfo> info = storage_.findTable(st.table);
        if (!info) {
            throw SqlErrors::tableDoesNotExist(st.table);
        }
        storage_.dropIndex(info->name, st.index.name);
        return 0;
    }
    case Statement::Kind::SelectInto:
        return selectInto(owned, p);
    case Statement::Kind::Select:
        break;
    }
    throw SqlErrors::cannotExecuteSelect();
}

long long Executor::deleteRows(Statement& st, const Parameters& p) {
    TableInfo info = requireTable(st.table);
    Scope scope;
    scope.add(st.table, info);
    Binder binder(scope, st.parameters);
    if (st.where) {
        binder.bind(*st.where);
    }
    Evaluator ev(storage_, binder.parameterValues(p));
    const RelationRules relations(storage_, info);
    if (!relations.any()) {
        // The rows go in groups while the scan goes on: a deleted row lies behind the scan,
        // which never comes back to it.
        long long count = 0;
        std::vector<RowId> doomed;
        TableScan scan(storage_, info.name, 0, scope.width(), usedColumns(binder));
        Row row(static_cast<std::size_t>(scope.width()));
        while (scan.next(row)) {
            if (!st.where || ev.holds(*st.where, row)) {
                doomed.push_back(scan.rowId());
                if (doomed.size() == kBatchRows) {
                    storage_.deleteRows(info.name, doomed);
                    count += static_cast<long long>(doomed.size());
                    doomed.clear();
                }
            }
        }
        storage_.deleteRows(info.name, doomed);
        return count + static_cast<long long>(doomed.size());
    }
    // Collect first, then delete, so that the rules see every row as it was: a cascade may
    // take rows the scan has not reached yet.
    std::vector<RowId> doomed;
    std::vector<Row> doomedRows;
    {
        TableScan scan(storage_, info.name, 0, scope.width(), allColumns(info));
        Row row(static_cast<std::size_t>(scope.width()));
        while (scan.next(row)) {
            if (!st.where || ev.holds(*st.where, row)) {
                doomed.push_back(scan.rowId());
                doomedRows.push_back(row);
            }
        }
    }
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        relations.deleting(doomedRows[i]);
        storage_.deleteRow(info.name, doomed[i]);
    }
    return static_cast<long long>(doomed.size());
}

long long Executor::updateRows(Statement& st, const Parameters& p) {
    TableInfo info = requireTable(st.table);
    Scope scope;
    scope.add(st.table, info);
    Binder binder(scope, st.parameters);
    std::vector<int> targets;
    for (auto& [column, expr] : st.assignments) {
        binder.bind(*expr);
        int c = info.findColumn(column);
        if (c < 0) {
            // The engine takes an unknown name for a parameter it has no value for.
            throw SqlErrors::tooFewParameters(1);
        }
        targets.push_back(c);
    }
    if (st.where) {
        binder.bind(*st.where);
    }
    Evaluator ev(storage_, binder.parameterValues(p));
    const RelationRules relations(storage_, info);
    auto changesOf = [&](const Row& row) {
        std::vector<std::pair<int, Value>> set;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const ColumnInfo& c = info.columns[static_cast<std::size_t>(targets[i])];
            const Expression& e = *st.assignments[i].second;
            set.emplace_back(targets[i], assigned(e, ev.evaluate(e, row), c));
        }
        return set;
    };
    if (!relations.any()) {
        // The rows go in groups while the scan goes on. A changed row keeps its place in the
        // scan's order (one that outgrows its page leaves a pointer there), so the scan meets
        // every row once, as it was before the statement.
        long long count = 0;
        Storage::RowChanges changes;
        TableScan scan(storage_, info.name, 0, scope.width(), usedColumns(binder));
        Row row(static_cast<std::size_t>(scope.width()));
        while (scan.next(row)) {
            if (st.where && !ev.holds(*st.where, row)) {
                continue;
            }
            changes.emplace_back(scan.rowId(), changesOf(row));
            if (changes.size() == kBatchRows) {
                storage_.updateRows(info.name, changes);
                count += static_cast<long long>(changes.size());
                changes.clear();
            }
        }
        storage_.updateRows(info.name, changes);
        return count + static_cast<long long>(changes.size());
    }
    // Collect first, then change, so that the rules see every row as it was.
    Storage::RowChanges changes;
    std::vector<Row> before;
    {
        TableScan scan(storage_, info.name, 0, scope.width(), allColumns(info));
        Row row(static_cast<std::size_t>(scope.width()));
        while (scan.next(row)) {
            if (st.where && !ev.holds(*st.where, row)) {
                continue;
            }
            changes.emplace_back(scan.rowId(), changesOf(row));
            before.push_back(row);
        }
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& [id, set] = changes[i];
        Row after = before[i];
        for (const auto& [column, value] : set) {
            after[static_cast<std::size_t>(column)] = value;
        }
        relations.updating(before[i], after);
        storage_.updateRow(info.name, id, set);
    }
    return static_cast<long long>(changes.size());
}

long long Executor::insertRows(std::unique_ptr<Statement>& st, const Parameters& p) {
    std::optional<TableInfo> target = storage_.findTable(st->table);
    if (!target) {
        throw SqlErrors::outputTableNotFound(st->table);
    }
    std::vector<int> columns;
    if (st->insertColumns.empty()) {
        for (std::size_t i = 0; i < target->columns.size(); ++i) {
            columns.push_back(static_cast<int>(i));
        }
    } else {
        for (const std::string& name : st->insertColumns) {
            int c = target->findColumn(name);
            if (c < 0) {
                throw SqlErrors::unknownInsertField(name);
            }
            for (int seen : columns) {
                if (seen == c) {
                    throw SqlErrors::fieldDefinedTwice();
                }
            }
            columns.push_back(c);
        }
    }
    const RelationRules relations(storage_, *target);
    // One row as the table takes it: every column, the ones not given Null (No for Yes/No).
    auto fullRow = [&](const std::vector<Value>& values) {
        std::vector<Value> full(target->columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const ColumnInfo& c = target->columns[static_cast<std::size_t>(columns[i])];
            full[static_cast<std::size_t>(columns[i])] = forColumn(values[i], c);
        }
        for (std::size_t i = 0; i < full.size(); ++i) {
            if (full[i].isNull() && target->columns[i].type == dbBoolean) {
                full[i] = Value::boolean(false);
            }
        }
        return full;
    };
    // The same from a row read once: its values are moved where they need no conversion.
    auto fillRow = [&](std::vector<Value>& values, std::vector<Value>& full) {
        full.resize(target->columns.size());
        std::fill(full.begin(), full.end(), Value());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const ColumnInfo& c = target->columns[static_cast<std::size_t>(columns[i])];
            Value& slot = full[static_cast<std::size_t>(columns[i])];
            if (takesAsIs(values[i], c)) {
                slot = std::move(values[i]);
            } else {
                slot = forColumn(values[i], c);
            }
        }
        for (std::size_t i = 0; i < full.size(); ++i) {
            if (full[i].isNull() && target->columns[i].type == dbBoolean) {
                full[i] = Value::boolean(false);
            }
        }
    };
    if (!st->insertFromSelect) {
        if (st->insertValues.size() != columns.size()) {
            throw SqlErrors::valueCountMismatch();
        }
        Scope empty;
        Binder binder(empty, st->parameters);
        for (auto& e : st->insertValues) {
            binder.bind(*e);
        }
        Evaluator ev(storage_, binder.parameterValues(p));
        std::vector<Value> row;
        for (std::size_t i = 0; i < st->insertValues.size(); ++i) {
            const Expression& e = *st->insertValues[i];
            const ColumnInfo& c = target->columns[static_cast<std::size_t>(columns[i])];
            row.push_back(assigned(e, ev.evaluate(e, Row{}), c));
        }
        std::vector<Value> full = fullRow(row);
        if (relations.any()) {
            relations.inserting(full);
        }
        storage_.insertRow(target->name, full);
        return 1;
    }
    // A SELECT that reads the table written to has all its rows read before the first is
    // written; any other goes in groups as it is read.
    const bool selfFed = reads(st->select.from.get(), target->name);
    // Every row of one table into another with the same columns: the storage may copy the
    // rows as they are stored.
    if (!selfFed && !relations.any() && columns.size() == target->columns.size() &&
        copiesWholeTable(*st, columns)) {
        const std::string& source = st->select.from->table;
        std::optional<TableInfo> from = storage_.findTable(source);
        if (from && sameColumns(*from, *target)) {
            if (std::optional<long long> copied = storage_.copyRows(from->name, target->name)) {
                return *copied;
            }
        }
    }
    ResultSet rs = ResultSet::open(storage_, std::move(st), p);
    if (rs.columnCount() != columns.size()) {
        throw SqlErrors::valueCountMismatch();
    }
    long long count = 0;
    std::vector<std::vector<Value>> rows;
    // The vectors of a group are used again for the next one; `filled` of them hold rows.
    std::vector<std::vector<Value>> spare;
    std::vector<Value> taken;
    auto flush = [&] {
        if (relations.any()) {
            // Row by row, so that a row may refer to one written before it.
            for (const auto& full : rows) {
                relations.inserting(full);
                storage_.insertRow(target->name, full);
            }
        } else {
            storage_.insertRows(target->name, rows);
        }
        count += static_cast<long long>(rows.size());
        while (!rows.empty()) {
            spare.push_back(std::move(rows.back()));
            rows.pop_back();
        }
    };
    while (rs.next()) {
        rs.takeRow(taken);
        if (spare.empty()) {
            rows.emplace_back();
        } else {
            rows.push_back(std::move(spare.back()));
            spare.pop_back();
        }
        fillRow(taken, rows.back());
        if (!selfFed && rows.size() == kBatchRows) {
            flush();
        }
    }
    flush();
    return count;
}

void Executor::createTable(const Statement& st) {
    if (storage_.findTable(st.table)) {
        throw SqlErrors::tableExists(st.table);
    }
    TableInfo info;
    info.name = st.table;
    for (const ColumnDefinition& d : st.columns) {
        info.columns.push_back(d.column);
    }
    for (std::size_t i = 0; i < info.columns.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (TextUtil::equalNames(info.columns[i].name, info.columns[j].name)) {
                throw SqlErrors::fieldDefinedTwice();
            }
        }
    }
    auto addIndex = [&](IndexInfo index) {
        for (const IndexInfo& other : info.indexes) {
            if (other.primary && index.primary) {
                throw SqlErrors::primaryKeyExists();
            }
        }
        info.indexes.push_back(std::move(index));
    };
    for (const ColumnDefinition& d : st.columns) {
        if (d.primaryKey || d.unique) {
            addIndex(constraintIndex(info, columnConstraint(d)));
        }
    }
    for (const TableConstraint& c : st.constraints) {
        if (!c.foreign) {
            addIndex(constraintIndex(info, c));
        }
    }
    storage_.createTable(info);
    // The relationships once the table is there (it may refer to itself).
    for (const ColumnDefinition& d : st.columns) {
        if (d.reference) {
            addRelationship(info.name, *d.reference);
        }
    }
    for (const TableConstraint& c : st.constraints) {
        if (c.foreign) {
            addRelationship(info.name, c);
        }
    }
}

long long Executor::selectInto(std::unique_ptr<Statement>& st, const Parameters& p) {
    const std::string target = st->table;
    if (storage_.findTable(target)) {
        throw SqlErrors::tableExists(target);
    }
    ResultSet rs = ResultSet::open(storage_, std::move(st), p);
    std::vector<std::vector<Value>> rows;
    while (rs.next()) {
        rows.push_back(rs.row());
    }
    // The new table takes each column's type and size, none of its properties or indexes; a
    // computed column the type its values have (Text where they are all Null).
    TableInfo info;
    info.name = target;
    for (std::size_t i = 0; i < rs.columns().size(); ++i) {
        ColumnInfo c = rs.columns()[i];
        c.required = false;
        c.autoNumber = false;
        c.allowZeroLength = false;
        c.zeroLengthChecked = false;
        if (c.type == dbText && c.size == 0) {
            for (const auto& row : rows) {
                if (!row[i].isNull()) {
                    // A binary value of a computed column may pass a Binary field's size.
                    c.type = TypeConversion::fieldTypeOf(row[i]);
                    if (c.type == dbBinary) {
                        c.type = dbLongBinary;
                    }
                    break;
                }
            }
            c.size = c.type == dbText ? 255 : 0;
        }
        if (c.type == dbDecimal && c.precision == 0) {
            c.precision = 28;
            c.scale = 10;
        }
        info.columns.push_back(std::move(c));
    }
    storage_.createTable(info);
    for (const auto& values : rows) {
        std::vector<Value> full;
        for (std::size_t i = 0; i < values.size(); ++i) {
            full.push_back(forColumn(values[i], info.columns[i]));
        }
        storage_.insertRow(info.name, full);
    }
    return static_cast<long long>(rows.size());
}

void Executor::addColumn(const Statement& st) {
    std::optional<TableInfo> info = storage_.findTable(st.table);
    if (!info) {
        throw SqlErrors::tableDoesNotExist(st.table);
    }
    const ColumnDefinition& d = st.columns.front();
    if (d.column.autoNumber && d.column.seed != 1) {
        throw SqlErrors::notSupported("a COUNTER field added from another number than 1");
    }
    if (info->findColumn(d.column.name) >= 0) {
        throw SqlErrors::fieldExists(d.column.name, info->name);
    }
    storage_.addColumn(info->name, d.column);
    if (d.primaryKey || d.unique) {
        addConstraint(info->name, *storage_.findTable(info->name), columnConstraint(d));
    }
    if (d.reference) {
        addRelationship(info->name, *d.reference);
    }
}

void Executor::addConstraint(const std::string& table, const TableInfo& info,
                             const TableConstraint& c) {
    if (c.foreign) {
        addRelationship(table, c);
        return;
    }
    storage_.createIndex(table, constraintIndex(info, c));
}

void Executor::addRelationship(const std::string& table, const TableConstraint& c) {
    const TableInfo child = requireTable(table);
    std::optional<TableInfo> parent = storage_.findTable(c.referencedTable);
    if (!parent) {
        throw SqlErrors::tableDoesNotExist(c.referencedTable);
    }
    RelationInfo r;
    r.child = child.name;
    r.parent = parent->name;
    r.cascadeUpdate = c.cascadeUpdate;
    r.cascadeDelete = c.cascadeDelete;
    auto fieldOf = [](const TableInfo& t, const std::string& name) {
        const int k = t.findColumn(name);
        if (k < 0) {
            throw SqlErrors::invalidRelationField(name);
        }
        return t.columns[static_cast<std::size_t>(k)];
    };
    std::vector<ColumnInfo> childFields, parentFields;
    for (const std::string& name : c.columns) {
        childFields.push_back(fieldOf(child, name));
        r.childColumns.push_back(childFields.back().name);
    }
    // Without fields named, the reference is to the parent's primary key.
    std::vector<std::string> referenced = c.referencedColumns;
    if (referenced.empty()) {
        for (const IndexInfo& x : parent->indexes) {
            if (x.primary) {
                for (const IndexColumnInfo& col : x.columns) {
                    referenced.push_back(col.column);
                }
            }
        }
        if (referenced.empty()) {
            throw SqlErrors::noPrimaryKeyReferenced(parent->name);
        }
    }
    for (const std::string& name : referenced) {
        parentFields.push_back(fieldOf(*parent, name));
        r.parentColumns.push_back(parentFields.back().name);
    }
    if (childFields.size() != parentFields.size()) {
        throw SqlErrors::relationFieldsMismatch();
    }
    for (std::size_t i = 0; i < childFields.size(); ++i) {
        if (childFields[i].type != parentFields[i].type) {
            throw SqlErrors::relationFieldsMismatch();
        }
    }
    const bool keyed =
        std::any_of(parent->indexes.begin(), parent->indexes.end(), [&](const auto& x) {
            if (!(x.unique || x.primary) || x.columns.size() != r.parentColumns.size()) {
                return false;
            }
            for (std::size_t i = 0; i < x.columns.size(); ++i) {
                if (!TextUtil::equalNames(x.columns[i].column, r.parentColumns[i])) {
                    return false;
                }
            }
            return true;
        });
    if (!keyed) {
        throw SqlErrors::noUniqueIndex();
    }
    // An unnamed relationship is named as Access names one: the parent, then the child, with a
    // number where that is taken.
    const std::vector<RelationInfo> existing = storage_.relationships();
    auto taken = [&](const std::string& name) {
        return std::any_of(existing.begin(), existing.end(),
                           [&](const auto& x) { return TextUtil::equalNames(x.name, name); }) ||
               std::any_of(child.indexes.begin(), child.indexes.end(),
                           [&](const auto& x) { return TextUtil::equalNames(x.name, name); });
    };
    r.name = c.name;
    if (r.name.empty()) {
        r.name = parent->name + child.name;
        for (int n = 1; taken(r.name); ++n) {
            r.name = parent->name + child.name + std::to_string(n);
        }
    }
    requireIntegrity(r, *parent, child);
    storage_.createRelationship(r);
}

void Executor::requireIntegrity(const RelationInfo& r, const TableInfo& parent,
                                const TableInfo& child) {
    auto positions = [](const TableInfo& t, const std::vector<std::string>& names) {
        std::vector<int> out;
        for (const std::string& n : names) {
            out.push_back(t.findColumn(n));
        }
        return out;
    };
    std::unordered_set<std::string> keys;
    const std::vector<int> parentColumns = positions(parent, r.parentColumns);
    for (auto cursor = storage_.scan(parent.name, parentColumns); cursor->next();) {
        std::string key;
        for (std::size_t i = 0; i < parentColumns.size(); ++i) {
            storage_.appendKey(key, cursor->value(i));
        }
        keys.insert(std::move(key));
    }
    const std::vector<int> childColumns = positions(child, r.childColumns);
    for (auto cursor = storage_.scan(child.name, childColumns); cursor->next();) {
        std::string key;
        bool anyNull = false;
        for (std::size_t i = 0; i < childColumns.size(); ++i) {
            anyNull = anyNull || cursor->value(i).isNull();
            storage_.appendKey(key, cursor->value(i));
        }
        if (!anyNull && !keys.contains(key)) {
            throw SqlErrors::integrityViolation(child.name, parent.name);
        }
    }
}

void Executor::dropConstraint(const Statement& st) {
    const std::optional<TableInfo> info = storage_.findTable(st.table);
    if (!info) {
        throw SqlErrors::tableDoesNotExist(st.table);
    }
    const std::string& name = st.constraints.front().name;
    for (const RelationInfo& r : storage_.relationships()) {
        if (TextUtil::equalNames(r.name, name) && (TextUtil::equalNames(r.child, info->name) ||
                                                   TextUtil::equalNames(r.parent, info->name))) {
            storage_.dropRelationship(info->name, r.name);
            return;
        }
    }
    for (const IndexInfo& x : info->indexes) {
        if (TextUtil::equalNames(x.name, name)) {
            storage_.dropIndex(info->name, x.name);
            return;
        }
    }
    // A relationship the storage keeps but does not enforce; 3371 when there is none.
    storage_.dropRelationship(info->name, name);
}

} // namespace corvane::sql
