#include "db/JetStorage.h"

#include "core/DbError.h"
#include "core/Transaction.h"
#include "db/jet/index/IndexSeek.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/RowWalker.h"
#include "db/jet/rows/TableLoader.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/schema/NameFold.h"
#include "db/jet/schema/RelationshipWriter.h"

namespace corvane::db {

namespace {

// Rows copied as stored go in groups of this many, as the SQL layer hands rows over.
constexpr std::size_t kCopyGroup = 1024;

jet::SortOrder orderOf(const jet::JetDatabase& db) {
    const jet::DatabaseHeader& h = db.header();
    try {
        return jet::TextCollation::sortOrderFor(db.jet4(), h.sortOrder, h.sortVersion);
    } catch (const DbError&) {
        // Another sort order: compare by General, the nearest we have.
        return db.jet4() ? jet::SortOrder::GeneralLegacy : jet::SortOrder::General97;
    }
}

sql::TableInfo toInfo(const jet::TableLayout& t, bool jet4) {
    sql::TableInfo info;
    info.name = t.name;
    for (const jet::ColumnDef& c : t.columns) {
        sql::ColumnInfo col;
        col.name = c.name;
        col.type = c.type;
        if (c.type == dbText) {
            col.size = c.textSize(jet4);
        } else if (c.type == dbBinary) {
            col.size = c.length;
        }
        col.allowZeroLength = c.allowZeroLength;
        col.zeroLengthChecked = c.zeroLengthChecked;
        col.required = c.required;
        col.autoNumber = (c.flags & jet::ColumnAutoNumber) != 0;
        col.precision = c.precision;
        col.scale = c.scale;
        info.columns.push_back(std::move(col));
    }
    for (const jet::IndexDef& ix : t.indexes) {
        if (ix.foreign() || ix.realIndex < 0 ||
            static_cast<std::size_t>(ix.realIndex) >= t.realIndexes.size()) {
            continue; // the other side of a relationship: no index of this table's own
        }
        const jet::RealIndexDef& real = t.realIndexes[static_cast<std::size_t>(ix.realIndex)];
        sql::IndexInfo out;
        out.name = ix.name;
        out.primary = ix.primary();
        out.unique = out.primary || real.unique();
        out.ignoreNulls = real.ignoreNulls();
        out.disallowNulls = out.primary || real.required();
        for (const jet::IndexColumn& c : real.columns) {
            if (c.column >= 0 && static_cast<std::size_t>(c.column) < t.columns.size()) {
                out.columns.push_back(
                    {t.columns[static_cast<std::size_t>(c.column)].name, !c.ascending});
            }
        }
        info.indexes.push_back(std::move(out));
    }
    return info;
}

[[noreturn]] void tableNotFound(std::string_view name) {
    throw DbError(err::TableNotFound,
                  "The Microsoft Jet database engine cannot find the input table or query '" +
                      std::string(name) +
                      "'. Make sure it exists and that its name is spelled correctly.");
}

jet::NewColumn toFieldSpec(const sql::ColumnInfo& c) {
    if ((c.type < dbBoolean || c.type > dbMemo) && c.type != dbGUID && c.type != dbDecimal) {
        throw DbError(err::NotSupported, "Operation is not supported: field '" + c.name +
                                             "' has a type that cannot be created here.");
    }
    jet::NewColumn f;
    f.name = c.name;
    f.type = c.type;
    f.size = c.size;
    f.allowZeroLength = c.allowZeroLength;
    f.zeroLengthChecked = c.zeroLengthChecked;
    f.required = c.required;
    f.autoNumber = c.autoNumber;
    f.seed = c.seed;
    f.precision = c.precision;
    f.scale = c.scale;
    return f;
}

jet::NewIndex toIndexSpec(const sql::IndexInfo& index) {
    jet::NewIndex spec;
    spec.name = index.name;
    spec.primary = index.primary;
    spec.unique = index.unique || index.primary;
    spec.ignoreNulls = index.ignoreNulls;
    spec.required = index.disallowNulls;
    for (const sql::IndexColumnInfo& c : index.columns) {
        spec.fields.push_back(c.column);
        spec.descending.push_back(c.descending);
    }
    return spec;
}

// A scan of one table handing out the Jet row addresses as the SQL layer's RowIds.
class JetCursor : public sql::RowCursor {
public:
    explicit JetCursor(jet::TableScanner scanner) : scanner_(std::move(scanner)) {}
    bool next() override { return scanner_.next(); }
    const Value& value(std::size_t i) const override { return scanner_.value(i); }
    sql::RowId rowId() const override { return scanner_.rowId().handle(); }

private:
    jet::TableScanner scanner_;
};

} // namespace

JetStorage::JetStorage(std::shared_ptr<jet::JetDatabase> db, WriteAccess writeAccess)
    : db_(std::move(db)), writeAccess_(std::move(writeAccess)), collation_(orderOf(*db_)) {
    seenChanges_ = db_->pager().changeCount();
}

JetStorage::~JetStorage() {
    // A transaction left open by its user is undone, as the engine does when a workspace
    // closes.
    while (depth_ > 0) {
        --depth_;
        try {
            db_->pager().rollback();
        } catch (...) {
        }
    }
}

void JetStorage::forget() {
    writers_.clear();
}

void JetStorage::refresh() {
    // The catalog and the definitions keep themselves current (JetDatabase drops what rests on
    // a changed page); the writers here may remember pages another writer has changed since.
    std::uint64_t now = db_->pager().changeCount();
    if (now != seenChanges_) {
        forget();
        seenChanges_ = now;
    }
}

void JetStorage::requireWritable() {
    if (writable_) {
        return;
    }
    if (db_->pager().mode() != jet::Pager::Mode::ReadWrite) {
        if (!writeAccess_) {
            throw DbError(err::ReadOnlyDatabase, "Cannot update. Database or object is read-only.");
        }
        writeAccess_();
    }
    // A damaged file is refused before its first byte changes, not found damaged half-way.
    db_->checkBeforeWriting();
    if (!upkeep_) {
        upkeep_ = std::make_unique<jet::IndexUpkeep>(db_);
    }
    writable_ = true;
}

const std::vector<jet::CatalogEntry>& JetStorage::catalog() {
    refresh();
    return db_->tables();
}

std::shared_ptr<const jet::TableLayout> JetStorage::tableDef(std::string_view name) {
    refresh();
    return db_->findTable(name);
}

std::shared_ptr<const jet::TableLayout> JetStorage::requireDef(std::string_view name) {
    auto def = db_->findTable(name);
    if (!def) {
        tableNotFound(name);
    }
    return def;
}

std::optional<sql::TableInfo> JetStorage::findTable(std::string_view name) {
    refresh();
    auto def = db_->findTable(name);
    if (!def) {
        return std::nullopt;
    }
    auto it = infos_.find(def->defPage);
    if (it != infos_.end() && it->second.first == def) {
        return it->second.second;
    }
    sql::TableInfo info = toInfo(*def, db_->jet4());
    infos_[def->defPage] = {def, info};
    return info;
}

std::uint64_t JetStorage::rowCount(const std::string& table) {
    refresh();
    auto w = writers_.find(jet::NameFold::fold(table));
    if (w != writers_.end()) {
        return w->second->rowCount();
    }
    auto def = requireDef(table);
    return def->rowCount;
}

std::unique_ptr<sql::RowCursor> JetStorage::scan(const std::string& table,
                                                 const std::vector<int>& columns) {
    refresh();
    auto def = requireDef(table);
    return std::make_unique<JetCursor>(db_->scan(std::move(def), columns));
}

jet::TableWriter& JetStorage::writer(const std::string& table) {
    requireWritable();
    refresh(); // drops kept writers when the file was changed by other means
    std::u16string key = jet::NameFold::fold(table);
    auto it = writers_.find(key);
    if (it != writers_.end()) {
        return *it->second;
    }
    auto def = requireDef(table);
    auto w = std::make_unique<jet::TableWriter>(db_, def);
    w->setObserver(upkeep_->observer());
    return *writers_.emplace(key, std::move(w)).first->second;
}

jet::TableWriter& JetStorage::rowWriter(const std::string& table) {
    jet::TableWriter& w = writer(table);
    if (beforeChange_) {
        beforeChange_(w.table().name);
    }
    return w;
}

template <class F> auto JetStorage::atomically(F&& change) {
    Transaction<JetStorage> transaction(*this);
    if constexpr (std::is_void_v<decltype(change())>) {
        change();
        transaction.commit();
    } else {
        auto result = change();
        transaction.commit();
        return result;
    }
}

template <class F> void JetStorage::changeSchema(F&& change) {
    // What was kept of the definitions is dropped on both sides: the change reads the tables
    // afresh, and what it leaves is read again on the next use.
    forget();
    atomically(change);
    forget();
}

template <class F> auto JetStorage::ownRowChange(F&& change) {
    // A row written through the kept writer leaves the cached definitions right: the writer
    // stays (only a commit, a rollback or a change of tables drops it) and reads the row count
    // from the pages. So when nothing else had changed the file, the caches stay current and
    // the next table looked up is not read again (which, with rows going to several tables in
    // turn, would read the catalog again for every row).
    const bool current = db_->pager().changeCount() == seenChanges_;
    if constexpr (std::is_void_v<decltype(change())>) {
        atomically(change);
        if (current) {
            seenChanges_ = db_->pager().changeCount();
        }
    } else {
        auto result = atomically(change);
        if (current) {
            seenChanges_ = db_->pager().changeCount();
        }
        return result;
    }
}

sql::RowId JetStorage::insertRowWithId(const std::string& table, const std::vector<Value>& row) {
    jet::TableWriter& w = rowWriter(table);
    return ownRowChange([&] { return w.insertRow(row).handle(); });
}

void JetStorage::insertRows(const std::string& table, const std::vector<std::vector<Value>>& rows) {
    jet::TableWriter& w = rowWriter(table);
    ownRowChange([&] { w.insertRows(rows); });
}

std::optional<long long> JetStorage::copyRows(const std::string& from, const std::string& to) {
    jet::TableWriter& w = writer(to);
    std::shared_ptr<const jet::TableLayout> source = requireDef(from);
    if (!w.takesStoredRowsOf(*source)) {
        return std::nullopt;
    }
    if (beforeChange_) {
        beforeChange_(w.table().name);
    }
    // In groups, as insertRows() gets them, so that the changed pages may leave memory.
    jet::RowWalker rows(db_->pager(), db_->header().format, *source);
    long long count = 0;
    for (;;) {
        const std::size_t copied =
            ownRowChange([&] { return w.copyStoredRows(*source, rows, kCopyGroup); });
        count += static_cast<long long>(copied);
        if (copied < kCopyGroup) {
            return count;
        }
    }
}

void JetStorage::insertRow(const std::string& table, const std::vector<Value>& row) {
    insertRowWithId(table, row);
}

void JetStorage::updateRow(const std::string& table, sql::RowId row,
                           const std::vector<std::pair<int, Value>>& changes) {
    jet::TableWriter& w = rowWriter(table);
    // The writer's path for changed fields: the row is read once, long values the change
    // leaves alone not at all, and fixed-length fields are set where the row lies.
    ownRowChange([&] { w.updateRows({{jet::RowId::fromHandle(row), changes}}); });
}

void JetStorage::deleteRow(const std::string& table, sql::RowId row) {
    jet::TableWriter& w = rowWriter(table);
    ownRowChange([&] { w.deleteRow(jet::RowId::fromHandle(row)); });
}

std::unique_ptr<jet::TableLoader> JetStorage::loader(const std::string& table) {
    requireWritable();
    refresh();
    std::shared_ptr<const jet::TableLayout> def = requireDef(table);
    if (beforeChange_) {
        beforeChange_(def->name);
    }
    // A kept writer of the table would go on from a page of its own choosing.
    writers_.erase(jet::NameFold::fold(def->name));
    return std::make_unique<jet::TableLoader>(db_, def);
}

void JetStorage::updateRows(const std::string& table, const RowChanges& rows) {
    jet::TableWriter& w = rowWriter(table);
    std::vector<std::pair<jet::RowId, jet::TableWriter::FieldChanges>> changes;
    changes.reserve(rows.size());
    for (const auto& [id, set] : rows) {
        changes.emplace_back(jet::RowId::fromHandle(id), set);
    }
    ownRowChange([&] { w.updateRows(changes); });
}

void JetStorage::deleteRows(const std::string& table, const std::vector<sql::RowId>& rows) {
    jet::TableWriter& w = rowWriter(table);
    std::vector<jet::RowId> ids;
    ids.reserve(rows.size());
    for (sql::RowId id : rows) {
        ids.push_back(jet::RowId::fromHandle(id));
    }
    ownRowChange([&] { w.deleteRows(ids); });
}

std::vector<Value> JetStorage::readRow(const std::string& table, sql::RowId row) {
    refresh();
    std::u16string key = jet::NameFold::fold(table);
    auto it = writers_.find(key);
    jet::TableWriter* w = nullptr;
    std::unique_ptr<jet::TableWriter> reader;
    if (it != writers_.end()) {
        w = it->second.get();
    } else {
        reader = std::make_unique<jet::TableWriter>(db_, requireDef(table));
        w = reader.get();
    }
    try {
        return w->readRow(jet::RowId::fromHandle(row));
    } catch (const DbError& e) {
        if (e.number() == err::NoCurrentRecord) {
            throw DbError(err::RecordDeleted, "Record is deleted.");
        }
        throw;
    }
}

void JetStorage::createTable(const sql::TableInfo& table) {
    requireWritable();
    std::vector<jet::NewColumn> fields;
    for (const sql::ColumnInfo& c : table.columns) {
        fields.push_back(toFieldSpec(c));
    }
    std::vector<jet::NewIndex> indexes;
    for (const sql::IndexInfo& ix : table.indexes) {
        indexes.push_back(toIndexSpec(ix));
    }
    changeSchema(
        [&] { jet::SchemaWriter(db_, upkeep_.get()).createTable(table.name, fields, indexes); });
}

void JetStorage::dropTable(const std::string& table) {
    requireWritable();
    auto def = db_->findTable(table);
    if (def && beforeChange_) {
        beforeChange_(def->name);
    }
    changeSchema([&] { jet::SchemaWriter(db_, upkeep_.get()).dropTable(table); });
}

void JetStorage::addColumn(const std::string& table, const sql::ColumnInfo& column) {
    requireWritable();
    jet::NewColumn spec = toFieldSpec(column);
    auto def = db_->findTable(table);
    if (def && beforeChange_) {
        beforeChange_(def->name);
    }
    const bool firstVariable = def && def->varColumnCount == 0 && def->rowCount > 0 &&
                               (spec.type == dbText || spec.type == dbMemo ||
                                spec.type == dbBinary || spec.type == dbLongBinary);
    changeSchema([&] { jet::SchemaWriter(db_, upkeep_.get()).appendField(table, spec); });
    if (firstVariable) {
        // The rows there have no variable-length part (the engine leaves it out while a table
        // has only fixed-length fields). Our reader takes such rows as they are, but other
        // readers misread them once the table has a variable-length field, so they are
        // written again with one.
        eachStoredRow(table,
                      [](jet::TableWriter& w, jet::RowId id) { w.updateRow(id, w.readRow(id)); });
    }
    if (spec.autoNumber) {
        // The rows already there are numbered in their stored order.
        eachStoredRow(table, [](jet::TableWriter& w, jet::RowId id) { w.numberRow(id); });
    }
}

void JetStorage::eachStoredRow(const std::string& table,
                               const std::function<void(jet::TableWriter&, jet::RowId)>& change) {
    auto def = requireDef(table);
    std::vector<jet::RowId> rows;
    for (jet::TableScanner scan = db_->scan(def, {}); scan.next();) {
        rows.push_back(scan.rowId());
    }
    jet::TableWriter& w = rowWriter(table);
    ownRowChange([&] {
        for (jet::RowId id : rows) {
            change(w, id);
        }
    });
}

void JetStorage::createIndex(const std::string& table, const sql::IndexInfo& index) {
    requireWritable();
    jet::NewIndex spec = toIndexSpec(index);
    changeSchema([&] { jet::SchemaWriter(db_, upkeep_.get()).createIndex(table, spec); });
}

void JetStorage::dropColumn(const std::string& table, const std::string& column) {
    requireWritable();
    changeSchema([&] { jet::SchemaWriter(db_, upkeep_.get()).dropField(table, column); });
}

void JetStorage::dropIndex(const std::string& table, const std::string& index) {
    requireWritable();
    changeSchema([&] { jet::SchemaWriter(db_, upkeep_.get()).dropIndex(table, index); });
}

std::optional<std::vector<std::pair<sql::RowId, std::vector<Value>>>>
JetStorage::seekRows(const std::string& table, const std::vector<int>& columns,
                     const std::vector<Value>& values, bool withValues) {
    refresh();
    auto def = requireDef(table);
    const std::optional<std::size_t> real = jet::IndexSeek::onColumns(*def, columns);
    if (!real) {
        return std::nullopt;
    }
    const std::optional<std::vector<jet::RowId>> rows =
        jet::IndexSeek::find(*db_, *def, *real, values);
    if (!rows) {
        return std::nullopt;
    }
    std::vector<std::pair<sql::RowId, std::vector<Value>>> out;
    for (const jet::RowId& r : *rows) {
        out.emplace_back(r.handle(),
                         withValues ? readRow(table, r.handle()) : std::vector<Value>{});
    }
    return out;
}

void JetStorage::createRelationship(const sql::RelationInfo& relation) {
    requireWritable();
    jet::NewRelationship spec;
    spec.name = relation.name;
    spec.parent = relation.parent;
    spec.child = relation.child;
    spec.parentFields = relation.parentColumns;
    spec.childFields = relation.childColumns;
    spec.cascadeUpdate = relation.cascadeUpdate;
    spec.cascadeDelete = relation.cascadeDelete;
    changeSchema([&] { jet::RelationshipWriter(db_, upkeep_.get()).create(spec); });
}

void JetStorage::dropRelationship(const std::string& table, const std::string& name) {
    requireWritable();
    changeSchema([&] { jet::RelationshipWriter(db_, upkeep_.get()).drop(table, name); });
}

std::vector<sql::RelationInfo> JetStorage::relationships() {
    refresh();
    auto t = db_->findTable("MSysRelationships");
    if (!t) {
        return {};
    }
    std::vector<int> cols;
    for (const char* name : {"szRelationship", "grbit", "icolumn", "szObject", "szColumn",
                             "szReferencedObject", "szReferencedColumn"}) {
        const int c = t->findColumn(name);
        if (c < 0) {
            return {}; // not the catalog table Access keeps
        }
        cols.push_back(c);
    }
    // One row per pair of fields, in the order of icolumn.
    constexpr std::int64_t kDontEnforce = 0x2;
    constexpr std::int64_t kCascadeUpdate = 0x100;
    constexpr std::int64_t kCascadeDelete = 0x1000;
    std::map<std::string, std::map<std::int64_t, std::pair<std::string, std::string>>> pairs;
    std::map<std::string, sql::RelationInfo> byName;
    auto text = [](const Value& v) { return v.isText() ? v.asText() : std::string(); };
    auto number = [](const Value& v) { return v.isNull() ? std::int64_t{0} : v.asInt(); };
    for (jet::TableScanner scan = db_->scan(t, cols); scan.next();) {
        const std::int64_t grbit = number(scan.value(1));
        if ((grbit & kDontEnforce) != 0) {
            continue;
        }
        const std::string name = text(scan.value(0));
        sql::RelationInfo& r = byName[name];
        r.name = name;
        r.child = text(scan.value(3));
        r.parent = text(scan.value(5));
        r.cascadeUpdate = (grbit & kCascadeUpdate) != 0;
        r.cascadeDelete = (grbit & kCascadeDelete) != 0;
        pairs[name][number(scan.value(2))] = {text(scan.value(4)), text(scan.value(6))};
    }
    std::vector<sql::RelationInfo> out;
    for (auto& [name, r] : byName) {
        for (const auto& [position, columns] : pairs[name]) {
            r.childColumns.push_back(columns.first);
            r.parentColumns.push_back(columns.second);
        }
        out.push_back(std::move(r));
    }
    return out;
}

void JetStorage::begin() {
    requireWritable();
    db_->pager().begin();
    ++depth_;
}

void JetStorage::commit() {
    if (depth_ == 0) {
        throw DbError(err::NotSupported, "Commit without a transaction.");
    }
    --depth_;
    // The writers go when the outermost group ends, whether its commit went through or not.
    struct ForgetAtEnd {
        JetStorage& storage;
        ~ForgetAtEnd() {
            if (storage.depth_ == 0) {
                storage.forget();
            }
        }
    } end{*this};
    db_->pager().commit();
    if (depth_ == 0) {
        seenChanges_ = db_->pager().changeCount();
    }
}

void JetStorage::rollback() {
    if (depth_ == 0) {
        throw DbError(err::NotSupported, "Rollback without a transaction.");
    }
    if (beforeChange_) {
        beforeChange_(std::string()); // what is undone may reach back before any snapshot
    }
    --depth_;
    db_->pager().rollback();
    // The writers may have remembered pages that no longer exist.
    forget();
    seenChanges_ = db_->pager().changeCount();
}

} // namespace corvane::db
