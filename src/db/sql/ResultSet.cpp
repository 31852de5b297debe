#include "db/sql/ResultSet.h"

#include "db/sql/Binder.h"
#include "db/sql/Evaluator.h"
#include "db/sql/HashJoin.h"
#include "db/sql/Scope.h"
#include "db/sql/SqlErrors.h"
#include "db/sql/TableScan.h"
#include "db/sql/TextUtil.h"
#include "db/sql/TypeConversion.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace corvane::sql {

namespace {

void addTables(Storage& storage, const TableRef& ref, Scope& scope) {
    if (ref.kind == TableRef::Kind::Join) {
        addTables(storage, *ref.left, scope);
        addTables(storage, *ref.right, scope);
        return;
    }
    std::optional<TableInfo> info = storage.findTable(ref.table);
    if (!info) {
        throw SqlErrors::inputTableNotFound(ref.table);
    }
    scope.add(ref.alias.empty() ? ref.table : ref.alias, std::move(*info));
}

void bindJoins(TableRef& ref, Binder& binder) {
    if (ref.kind != TableRef::Kind::Join) {
        return;
    }
    bindJoins(*ref.left, binder);
    bindJoins(*ref.right, binder);
    if (ref.on) {
        binder.bind(*ref.on);
    }
}

std::unique_ptr<RowSource> buildSource(Storage& storage, const TableRef& ref, const Scope& scope,
                                       const std::vector<bool>& used, const Evaluator& evaluator,
                                       int& nextSource) {
    if (ref.kind == TableRef::Kind::Join) {
        auto left = buildSource(storage, *ref.left, scope, used, evaluator, nextSource);
        auto right = buildSource(storage, *ref.right, scope, used, evaluator, nextSource);
        HashJoin::Type type = ref.joinType == TableRef::JoinType::Left    ? HashJoin::Type::Left
                              : ref.joinType == TableRef::JoinType::Right ? HashJoin::Type::Right
                                                                          : HashJoin::Type::Inner;
        return std::make_unique<HashJoin>(std::move(left), std::move(right), type, ref.on.get(),
                                          evaluator, storage);
    }
    const Scope::Source& src = scope.sources()[static_cast<std::size_t>(nextSource++)];
    std::vector<int> columns;
    for (std::size_t c = 0; c < src.table.columns.size(); ++c) {
        if (used[static_cast<std::size_t>(src.offset) + c]) {
            columns.push_back(static_cast<int>(c));
        }
    }
    return std::make_unique<TableScan>(storage, src.table.name, src.offset,
                                       static_cast<int>(src.table.columns.size()),
                                       std::move(columns));
}

std::uint8_t typeOfKind(StaticKind k) {
    switch (k) {
    case StaticKind::Number:
        return dbDouble;
    case StaticKind::Date:
        return dbDate;
    case StaticKind::Binary:
        return dbLongBinary;
    default:
        return dbText;
    }
}

// A key equal for rows the collation finds equal, for DISTINCT.
std::string rowKey(const Row& row, const Storage& collation) {
    std::string out;
    for (const Value& v : row) {
        collation.appendKey(out, v);
    }
    return out;
}

} // namespace

struct ResultSet::State {
    std::unique_ptr<Statement> statement;
    Storage* storage = nullptr;
    Scope scope;
    std::unique_ptr<Evaluator> evaluator;
    std::unique_ptr<RowSource> source;
    std::vector<ColumnInfo> columns;
    // Each output column is a slot of the joined row or an expression.
    std::vector<int> slots;
    std::vector<const Expression*> exprs;

    Row joined;
    Row current;
    // Whether each output column takes a slot of the joined row no other output column takes,
    // so that the value can be moved out (the joined row is cleared before the next one);
    // worked out at the first row.
    int movesSlots = -1;
    bool noFromDone = false;
    bool materialized = false;
    std::vector<Row> rows;
    std::size_t rowPos = 0;
    std::size_t produced = 0;

    bool pull(Row& out); // the next projected row in stream order
};

bool ResultSet::State::pull(Row& out) {
    const SelectStatement& s = statement->select;
    for (;;) {
        if (source) {
            std::fill(joined.begin(), joined.end(), Value());
            if (!source->next(joined)) {
                return false;
            }
        } else {
            if (noFromDone) {
                return false;
            }
            noFromDone = true;
        }
        if (s.where && !evaluator->holds(*s.where, joined)) {
            continue;
        }
        if (movesSlots < 0) {
            std::vector<int> sorted = slots;
            std::sort(sorted.begin(), sorted.end());
            movesSlots = (sorted.empty() || sorted.front() >= 0) &&
                         std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
        }
        out.resize(slots.size());
        if (movesSlots == 1) {
            for (std::size_t i = 0; i < slots.size(); ++i) {
                out[i] = std::move(joined[static_cast<std::size_t>(slots[i])]);
            }
            return true;
        }
        for (std::size_t i = 0; i < slots.size(); ++i) {
            out[i] = slots[i] >= 0 ? joined[static_cast<std::size_t>(slots[i])]
                                   : evaluator->evaluate(*exprs[i], joined);
        }
        return true;
    }
}

ResultSet ResultSet::open(Storage& storage, std::unique_ptr<Statement> statement,
                          const Parameters& parameters) {
    auto st = std::make_unique<State>();
    st->storage = &storage;
    st->statement = std::move(statement);
    SelectStatement& s = st->statement->select;
    if (s.from) {
        addTables(storage, *s.from, st->scope);
    }
    Binder binder(st->scope, st->statement->parameters);
    int exprNumber = 1000;
    auto nameOf = [&](const Scope::Source& src, const ColumnInfo& c) {
        return st->scope.tablesWithField(c.name) > 1 ? src.name + "." + c.name : c.name;
    };
    for (SelectItem& item : s.items) {
        if (item.kind != SelectItem::Kind::Expr) {
            int only = -1;
            if (item.kind == SelectItem::Kind::TableColumns) {
                only = st->scope.findSource(item.table);
                if (only < 0) {
                    throw SqlErrors::unknownName(item.table + ".*");
                }
            } else if (st->scope.sources().empty()) {
                throw SqlErrors::selectSyntax();
            }
            for (std::size_t si = 0; si < st->scope.sources().size(); ++si) {
                if (only >= 0 && static_cast<int>(si) != only) {
                    continue;
                }
                const Scope::Source& src = st->scope.sources()[si];
                for (std::size_t c = 0; c < src.table.columns.size(); ++c) {
                    int slot = src.offset + static_cast<int>(c);
                    binder.markUsed(slot);
                    ColumnInfo info = src.table.columns[c];
                    info.name = nameOf(src, src.table.columns[c]);
                    st->columns.push_back(std::move(info));
                    st->slots.push_back(slot);
                    st->exprs.push_back(nullptr);
                }
            }
            continue;
        }
        binder.bind(*item.expr);
        const Expression& e = *item.expr;
        ColumnInfo info;
        if (e.kind == Expression::Kind::Column) {
            const Scope::Source& src =
                st->scope.sources()[static_cast<std::size_t>(st->scope.sourceOfSlot(e.slot))];
            // Named as the statement writes the field, qualified when several tables have it.
            info = st->scope.column(e.slot);
            info.name = st->scope.tablesWithField(e.name) > 1
                            ? (e.qualifier.empty() ? src.name : e.qualifier) + "." + e.name
                            : e.name;
            st->slots.push_back(e.slot);
        } else {
            info.type = e.kind == Expression::Kind::Literal ? TypeConversion::fieldTypeOf(e.value)
                                                            : typeOfKind(e.staticKind);
            info.name = "Expr" + std::to_string(exprNumber);
            st->slots.push_back(-1);
        }
        ++exprNumber;
        if (!item.alias.empty()) {
            info.name = item.alias;
        }
        st->columns.push_back(std::move(info));
        st->exprs.push_back(&e);
    }
    if (s.from) {
        bindJoins(*s.from, binder);
    }
    if (s.where) {
        binder.bind(*s.where);
    }
    for (OrderItem& o : s.orderBy) {
        binder.bind(*o.expr);
    }
    st->evaluator = std::make_unique<Evaluator>(storage, binder.parameterValues(parameters));
    if (s.from) {
        int nextSource = 0;
        st->source = buildSource(storage, *s.from, st->scope, binder.usedSlots(), *st->evaluator,
                                 nextSource);
    }
    st->joined.assign(static_cast<std::size_t>(st->scope.width()), Value());

    if (!s.orderBy.empty() || s.distinct) {
        // Sorted or distinct rows need all rows first: sort keys are kept behind the columns.
        st->materialized = true;
        const std::size_t width = st->slots.size();
        for (const OrderItem& o : s.orderBy) {
            st->slots.push_back(-1);
            st->exprs.push_back(o.expr.get());
        }
        Row r;
        while (st->pull(r)) {
            st->rows.push_back(r);
        }
        if (!s.orderBy.empty()) {
            const Evaluator& ev = *st->evaluator;
            std::stable_sort(st->rows.begin(), st->rows.end(), [&](const Row& a, const Row& b) {
                for (std::size_t k = 0; k < s.orderBy.size(); ++k) {
                    const Value& x = a[width + k];
                    const Value& y = b[width + k];
                    int c = 0;
                    if (x.isNull() || y.isNull()) {
                        c = x.isNull() == y.isNull() ? 0 : (x.isNull() ? -1 : 1);
                    } else {
                        c = *ev.compare(x, y);
                    }
                    if (c != 0) {
                        return s.orderBy[k].descending ? c > 0 : c < 0;
                    }
                }
                return false;
            });
        }
        for (Row& row : st->rows) {
            row.resize(width);
        }
        if (s.distinct) {
            std::unordered_set<std::string> seen;
            std::vector<Row> kept;
            for (Row& row : st->rows) {
                if (seen.insert(rowKey(row, storage)).second) {
                    kept.push_back(std::move(row));
                }
            }
            st->rows = std::move(kept);
        }
        st->slots.resize(width);
        st->exprs.resize(width);
    }
    return ResultSet(std::move(st));
}

ResultSet::ResultSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
ResultSet::ResultSet(ResultSet&&) noexcept = default;
ResultSet& ResultSet::operator=(ResultSet&&) noexcept = default;
ResultSet::~ResultSet() = default;

const std::vector<ColumnInfo>& ResultSet::columns() const {
    return state_->columns;
}
std::size_t ResultSet::columnCount() const {
    return state_->columns.size();
}

int ResultSet::columnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < state_->columns.size(); ++i) {
        if (TextUtil::equalNames(state_->columns[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool ResultSet::next() {
    State& s = *state_;
    const auto& top = s.statement->select.top;
    if (top && s.produced >= static_cast<std::size_t>(std::max(0LL, *top))) {
        return false;
    }
    bool ok;
    if (s.materialized) {
        ok = s.rowPos < s.rows.size();
        if (ok) {
            s.current = std::move(s.rows[s.rowPos++]);
        }
    } else {
        ok = s.pull(s.current);
    }
    if (ok) {
        ++s.produced;
    }
    return ok;
}

const Value& ResultSet::value(std::size_t i) const {
    return state_->current.at(i);
}

const Value& ResultSet::value(std::string_view name) const {
    int i = columnIndex(name);
    if (i < 0) {
        throw SqlErrors::itemNotFound();
    }
    return value(static_cast<std::size_t>(i));
}

const std::vector<Value>& ResultSet::row() const {
    return state_->current;
}

void ResultSet::takeRow(std::vector<Value>& into) {
    std::swap(into, state_->current);
}

} // namespace corvane::sql
