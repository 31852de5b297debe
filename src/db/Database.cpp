#include "db/Database.h"

#include "core/DbError.h"
#include "db/DatabaseFile.h"
#include "db/KeysetRows.h"
#include "db/NameMatch.h"
#include "db/RowIdCapture.h"
#include "db/SnapshotRows.h"
#include "db/jet/JetDatabase.h"
#include "db/sql/Executor.h"
#include "db/sql/Parser.h"
#include "db/sql/ResultSet.h"

#include <cctype>

namespace corvane::db {

namespace {

Field toField(const jet::ColumnDef& c, bool jet4, int position) {
    Field f;
    f.name = c.name;
    f.type = c.type;
    f.ordinalPosition = position;
    f.allowZeroLength = c.allowZeroLength;
    f.required = c.required;
    if (c.type == dbText) {
        f.size = c.textSize(jet4);
    } else if (c.isLongValue()) {
        f.size = 0;
    } else {
        f.size = c.length;
    }
    return f;
}

TableDef toTableDef(const jet::TableLayout& t, bool system, bool jet4) {
    std::vector<Field> fields;
    fields.reserve(t.columns.size());
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        fields.push_back(toField(t.columns[i], jet4, static_cast<int>(i)));
    }
    std::vector<Index> indexes;
    indexes.reserve(t.indexes.size());
    for (const auto& ix : t.indexes) {
        Index out;
        out.name = ix.name;
        out.primary = ix.primary();
        out.foreign = ix.foreign();
        if (ix.realIndex >= 0 && static_cast<std::size_t>(ix.realIndex) < t.realIndexes.size()) {
            const auto& real = t.realIndexes[static_cast<std::size_t>(ix.realIndex)];
            out.unique = real.unique();
            out.ignoreNulls = real.ignoreNulls();
            out.required = real.required();
            for (const auto& col : real.columns) {
                if (col.column >= 0 && static_cast<std::size_t>(col.column) < t.columns.size()) {
                    out.fields.push_back(t.columns[static_cast<std::size_t>(col.column)].name);
                    out.ascending.push_back(col.ascending);
                }
            }
        }
        indexes.push_back(std::move(out));
    }
    return TableDef(t.name, system, std::move(fields), std::move(indexes));
}

// The TableDef of a definition JetDatabase keeps, made once and held by that definition.
std::shared_ptr<const TableDef>
heldConversion(const std::shared_ptr<const jet::TableLayout>& layout, bool system, bool jet4) {
    struct Converted {
        bool system = false;
        TableDef def;
    };
    auto held = std::static_pointer_cast<const Converted>(layout->attachment.get());
    if (!held || held->system != system) {
        held =
            std::make_shared<const Converted>(Converted{system, toTableDef(*layout, system, jet4)});
        layout->attachment.set(held);
    }
    return {held, &held->def};
}

TableDef convertedOnce(const std::shared_ptr<const jet::TableLayout>& layout, bool system,
                       bool jet4) {
    return *heldConversion(layout, system, jet4);
}

[[noreturn]] void tableNotFound(const std::string& name) {
    throw DbError(err::TableNotFound,
                  "The Microsoft Jet database engine cannot find the input table or query '" +
                      name + "'. Make sure it exists and that its name is spelled correctly.");
}

[[noreturn]] void invalidOperation(const std::string& why) {
    throw DbError(err::InvalidOperation, "Invalid operation: " + why + ".");
}

// A source is statement text when it starts with a keyword a statement starts with (and no
// table bears it as its name); anything else names a table.
bool looksLikeQuery(const std::string& source) {
    std::size_t i = 0;
    while (i < source.size() &&
           (std::isspace(static_cast<unsigned char>(source[i])) != 0 || source[i] == '(')) {
        ++i;
    }
    std::string word;
    while (i < source.size() && std::isalpha(static_cast<unsigned char>(source[i])) != 0) {
        word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(source[i++]))));
    }
    if (i < source.size() && std::isalnum(static_cast<unsigned char>(source[i])) != 0) {
        return false;
    }
    for (const char* keyword : {"select", "parameters", "transform", "delete", "update", "insert",
                                "create", "drop", "alter"}) {
        if (word == keyword) {
            return true;
        }
    }
    return false;
}

void collectTables(const sql::TableRef& ref, std::vector<std::string>& out) {
    if (ref.kind == sql::TableRef::Kind::Join) {
        collectTables(*ref.left, out);
        collectTables(*ref.right, out);
    } else {
        out.push_back(ref.table);
    }
}

// A SELECT over one table whose columns are plain fields of it, in stored order: its rows can
// stand for the table's rows, so a dynaset on it can change them.
bool plainSelection(const sql::Statement& st) {
    const sql::SelectStatement& s = st.select;
    if (st.kind != sql::Statement::Kind::Select || s.distinct || !s.orderBy.empty() || !s.from ||
        s.from->kind != sql::TableRef::Kind::Table) {
        return false;
    }
    for (const sql::SelectItem& item : s.items) {
        if (item.kind == sql::SelectItem::Kind::Expr &&
            (!item.expr || item.expr->kind != sql::Expression::Kind::Column)) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<sql::Statement> wholeTableQuery(const std::string& table) {
    auto st = std::make_unique<sql::Statement>();
    st->kind = sql::Statement::Kind::Select;
    sql::SelectItem all;
    all.kind = sql::SelectItem::Kind::AllColumns;
    st->select.items.push_back(std::move(all));
    st->select.from = std::make_unique<sql::TableRef>();
    st->select.from->kind = sql::TableRef::Kind::Table;
    st->select.from->table = table;
    return st;
}

} // namespace

void Database::setNoticeHandler(std::function<void(const std::string&)> handler) {
    jet::Pager::setNoticeHandler(std::move(handler));
}

std::shared_ptr<Database> Database::open(const std::string& path, Mode mode) {
    auto file = DatabaseFile::open(path, mode == Mode::ReadWrite);
    return std::shared_ptr<Database>(new Database(path, mode, std::move(file)));
}

Database::Database(std::string path, Mode mode, std::shared_ptr<DatabaseFile> file)
    : path_(std::move(path)), mode_(mode), file_(std::move(file)) {}

Database::~Database() = default;

void Database::close() {
    file_.reset();
}

DatabaseFile& Database::file() const {
    if (!file_) {
        throw DbError(err::ObjectInvalid,
                      "Object invalid or no longer set: the database '" + path_ + "' is closed.");
    }
    return *file_;
}

void Database::requireWritable() const {
    file();
    if (mode_ == Mode::ReadOnly) {
        throw DbError(err::ReadOnlyDatabase, "Cannot update. Database or object is read-only: '" +
                                                 path_ + "' was opened read-only.");
    }
}

JetStorage& Database::storage() {
    return file().storage();
}
jet::JetDatabase& Database::jet() {
    return file().jet();
}
std::shared_ptr<jet::JetDatabase> Database::jetShared() {
    return file().jetShared();
}

std::vector<TableDef> Database::tableDefs() {
    JetStorage& st = storage();
    bool jet4 = st.jet().jet4();
    std::vector<jet::CatalogEntry> entries = st.catalog();
    std::vector<TableDef> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        out.push_back(convertedOnce(st.jet().tableDef(entry), entry.system, jet4));
    }
    return out;
}

int Database::tableDefCount() {
    return static_cast<int>(storage().catalog().size());
}

TableDef Database::tableDef(int position) {
    return *heldTableDef(position);
}

std::shared_ptr<const TableDef> Database::heldTableDef(int position) {
    JetStorage& st = storage();
    const auto& tables = st.catalog();
    if (position < 0 || static_cast<std::size_t>(position) >= tables.size()) {
        throw DbError(err::ItemNotFound, "Item not found in this collection.");
    }
    // Reading a definition leaves the catalog in place: the entry is not copied.
    const jet::CatalogEntry& entry = tables[static_cast<std::size_t>(position)];
    return heldConversion(st.jet().tableDef(entry), entry.system, st.jet().jet4());
}

TableDef Database::tableDef(const std::string& name) {
    JetStorage& st = storage();
    for (const auto& e : st.catalog()) {
        if (NameMatch::equal(e.name, name)) {
            jet::CatalogEntry entry = e;
            return convertedOnce(st.jet().tableDef(entry), entry.system, st.jet().jet4());
        }
    }
    throw DbError(err::ItemNotFound, "Item not found in this collection: table '" + name + "'.");
}

long long Database::execute(const std::string& sql, const sql::Parameters& parameters) {
    requireWritable();
    sql::Executor executor(storage());
    return executor.execute(sql, parameters);
}

Recordset Database::openRecordset(const std::string& source, RecordsetType type) {
    return open(source, sql::Parameters(), type, false);
}

Recordset Database::openRecordset(const std::string& sql, const sql::Parameters& parameters,
                                  RecordsetType type) {
    return open(sql, parameters, type, true);
}

Recordset Database::open(const std::string& source, const sql::Parameters& parameters,
                         RecordsetType type, bool parametersGiven) {
    std::shared_ptr<DatabaseFile> f = file_;
    JetStorage& st = file().storage();
    const bool writable = mode_ != Mode::ReadOnly;

    if (!looksLikeQuery(source) || st.findTable(source)) {
        if (parametersGiven) {
            invalidOperation("parameters are given for a table, not a query");
        }
        std::optional<sql::TableInfo> info = st.findTable(source);
        if (!info) {
            tableNotFound(source);
        }
        RecordsetType kind = type == RecordsetType::Default ? RecordsetType::Table : type;
        if (kind != RecordsetType::Snapshot) {
            return Recordset(f, KeysetRows::wholeTable(f, *info), kind, writable);
        }
        std::string name = info->name;
        auto query = [f, name] {
            return sql::ResultSet::open(f->storage(), wholeTableQuery(name), sql::Parameters());
        };
        return Recordset(f,
                         std::make_unique<SnapshotRows>(f, query, std::vector<std::string>{name}),
                         kind, false);
    }

    RecordsetType kind = type == RecordsetType::Default ? RecordsetType::Dynaset : type;
    if (kind == RecordsetType::Table) {
        invalidOperation("a table-type recordset opens on a table, not on a query");
    }
    auto statement = std::make_unique<sql::Statement>(sql::Parser::parse(source));
    if (statement->kind != sql::Statement::Kind::Select) {
        invalidOperation("only a SELECT opens as a recordset; run other statements with execute");
    }
    std::vector<std::string> tables;
    if (statement->select.from) {
        collectTables(*statement->select.from, tables);
    }
    for (std::string& t : tables) {
        if (auto info = st.findTable(t)) {
            t = info->name;
        }
    }

    if (kind == RecordsetType::Dynaset && plainSelection(*statement)) {
        std::optional<sql::TableInfo> info = st.findTable(tables.front());
        if (!info) {
            tableNotFound(tables.front());
        }
        RowIdCapture capture(st);
        sql::ResultSet rs = sql::ResultSet::open(capture, std::move(statement), parameters);
        std::vector<int> projection;
        for (const sql::ColumnInfo& c : rs.columns()) {
            projection.push_back(info->findColumn(c.name));
        }
        bool mapped = true;
        for (int p : projection) {
            mapped = mapped && p >= 0;
        }
        if (mapped) {
            std::vector<sql::RowId> ids;
            while (rs.next()) {
                ids.push_back(capture.last());
            }
            return Recordset(
                f, std::make_unique<KeysetRows>(f, *info, std::move(projection), std::move(ids)),
                kind, writable);
        }
        // A column that is no plain field of the table: the rows are only read.
    }
    std::string text = source;
    sql::Parameters values = parameters;
    auto query = [f, text, values] {
        return sql::ResultSet::open(
            f->storage(), std::make_unique<sql::Statement>(sql::Parser::parse(text)), values);
    };
    return Recordset(f, std::make_unique<SnapshotRows>(f, query, std::move(tables)), kind, false);
}

void Database::appendTableDef(const TableDefBuilder& table) {
    requireWritable();
    sql::TableInfo info = table.toTableInfo();
    storage().createTable(info);
}

void Database::appendField(const std::string& table, const FieldSpec& field) {
    requireWritable();
    JetStorage& st = storage();
    std::optional<sql::TableInfo> info = st.findTable(table);
    if (!info) {
        tableNotFound(table);
    }
    if (info->findColumn(field.name) >= 0) {
        throw DbError(err::FieldDefinedTwice, "Field '" + field.name + "' is defined twice.");
    }
    st.addColumn(info->name, TableDefBuilder::toColumnInfo(field));
}

void Database::appendIndex(const std::string& table, const IndexSpec& index) {
    requireWritable();
    JetStorage& st = storage();
    std::optional<sql::TableInfo> info = st.findTable(table);
    if (!info) {
        tableNotFound(table);
    }
    st.createIndex(info->name, TableDefBuilder::toIndexInfo(index));
}

void Database::deleteTableDef(const std::string& name) {
    requireWritable();
    storage().dropTable(name);
}

void Database::beginTrans() {
    requireWritable();
    storage().begin();
}

void Database::commitTrans() {
    storage().commit();
}

void Database::rollback() {
    storage().rollback();
}

} // namespace corvane::db
