#include "db/jet/schema/SchemaWriter.h"

#include "core/DateSerial.h"
#include "core/DbError.h"
#include "core/Transaction.h"
#include "db/jet/file/ByteView.h"
#include "db/jet/index/IndexBuilder.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/Catalog.h"
#include "db/jet/schema/NameFold.h"
#include "db/jet/schema/NameRules.h"
#include "db/jet/schema/PropertyBlock.h"
#include "db/jet/schema/RelationshipWriter.h"
#include "db/jet/schema/TableLayoutParser.h"
#include "db/jet/space/DataPage.h"
#include "db/jet/space/DataPageWriter.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/UsageMap.h"

#include <algorithm>
#include <map>
#include <set>

namespace corvane::jet {

namespace {

constexpr std::int32_t kRootContainerId = 0x0F000000;
constexpr std::uint32_t kSystemObjectFlags = 0x80000002u;
// An inline usage map row: kind, start page, then the bitmap (64 bytes in Jet 4, 128 in Jet 3).
std::size_t mapRowSize(Format format) {
    return format == Format::Jet4 ? 69 : 133;
}

// Property blocks ("MR2"): a name list, then one block of values per object.
constexpr std::uint16_t kNameListBlock = 0x80;
constexpr std::uint16_t kColumnBlock = 0x01;
constexpr std::uint8_t kEngineProperty = 0x01; // flag of the properties the engine defines
constexpr std::uint8_t kBooleanProperty = 0x01;

// A name in a property block: a 2-byte length, then UCS-2 (Jet 4) or the code page (Jet 3).
void appendPropName(std::vector<std::uint8_t>& out, const std::string& name, Format format,
                    std::uint16_t codePage) {
    std::vector<std::uint8_t> bytes = TableLayoutWriter::encodeName(name, format, codePage);
    if (format != Format::Jet4) {
        appendU16(out, bytes.front());
        bytes.erase(bytes.begin());
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void finishBlock(std::vector<std::uint8_t>& out, std::size_t start) {
    putU32(out.data() + start, static_cast<std::uint32_t>(out.size() - start));
}

int column(const TableLayout& t, const char* name) {
    int k = t.findColumn(name);
    if (k < 0) {
        ByteView::corrupt(std::string("the system table ") + t.name + " lacks its field " + name);
    }
    return k;
}

void writeEmptyLeaf(Pager& pager, Format format, std::uint32_t page, std::uint32_t defPage) {
    IndexBuilder(format, defPage).writeEmptyLeaf(pager.modify(page));
}

} // namespace

struct SchemaWriter::CatalogRow {
    RowId row;
    std::int32_t id = 0;
    std::int32_t parentId = 0;
    std::string name;
    std::int64_t type = 0;
    std::uint32_t flags = 0;
    Value owner;
};

SchemaWriter::SchemaWriter(std::shared_ptr<JetDatabase> db, IndexUpkeep* upkeep)
    : db_(std::move(db)), upkeep_(upkeep) {
    if (!db_) {
        throw DbError(err::ObjectInvalid,
                      "Object invalid or no longer set: no database was given to change.");
    }
    if (db_->pager().mode() != Pager::Mode::ReadWrite) {
        throw DbError(err::ReadOnlyDatabase,
                      "The database '" + db_->pager().path() + "' is opened read-only.");
    }
}

TableLayoutWriter::ColumnSpec SchemaWriter::columnSpec(const NewColumn& field) {
    TableLayoutWriter::ColumnSpec spec{field.name,       field.type,      field.size,
                                       field.autoNumber, field.precision, field.scale};
    if (field.type == dbText && field.size == 0) {
        spec.size = kDefaultTextSize;
    }
    return spec;
}

std::vector<std::uint8_t> SchemaWriter::propertyBlock(const std::vector<NewColumn>& fields,
                                                      Format format, std::uint16_t codePage) {
    const std::vector<std::string> names{"Required", "AllowZeroLength"};
    std::vector<std::uint8_t> out = format == Format::Jet4
                                        ? std::vector<std::uint8_t>{'M', 'R', '2', 0}
                                        : std::vector<std::uint8_t>{'K', 'K', 'D', 0};
    bool any = false;
    std::size_t start = out.size();
    appendU32(out, 0);
    appendU16(out, kNameListBlock);
    for (const auto& n : names) {
        appendPropName(out, n, format, codePage);
    }
    finishBlock(out, start);
    for (const auto& f : fields) {
        const bool text = f.type == dbText || f.type == dbMemo;
        const bool zeroLength = text && (f.allowZeroLength || f.zeroLengthChecked);
        if (!f.required && !zeroLength) {
            continue;
        }
        any = true;
        std::size_t block = out.size();
        appendU32(out, 0);
        appendU16(out, kColumnBlock);
        std::size_t nameBlock = out.size();
        appendU32(out, 0);
        appendPropName(out, f.name, format, codePage);
        finishBlock(out, nameBlock);
        auto value = [&](std::uint16_t nameIndex, bool v) {
            appendU16(out, 9); // this entry's length
            out.push_back(kEngineProperty);
            out.push_back(kBooleanProperty);
            appendU16(out, nameIndex);
            appendU16(out, 1);
            out.push_back(v ? 0x01 : 0x00);
        };
        if (f.required) {
            value(0, true);
        }
        if (zeroLength) {
            value(1, f.allowZeroLength);
        }
        finishBlock(out, block);
    }
    return any ? out : std::vector<std::uint8_t>{};
}

template <class F> void SchemaWriter::atomically(F&& change) {
    // The catalog and definitions kept by the database follow the pages written or put back.
    Transaction<Pager> transaction(db_->pager());
    change();
    transaction.commit();
}

void SchemaWriter::attach(TableWriter& writer) {
    if (upkeep_ != nullptr) {
        writer.setObserver(upkeep_->observer());
    }
}

std::vector<SchemaWriter::CatalogRow> SchemaWriter::catalogRows() {
    auto t = db_->findTable("MSysObjects");
    if (!t) {
        ByteView::corrupt("the catalog table MSysObjects is missing");
    }
    std::vector<int> cols{column(*t, "Id"),   column(*t, "ParentId"), column(*t, "Name"),
                          column(*t, "Type"), column(*t, "Flags"),    column(*t, "Owner")};
    std::vector<CatalogRow> out;
    TableScanner scan = db_->scan(t, cols);
    while (scan.next()) {
        CatalogRow r;
        r.row = scan.rowId();
        r.id = scan.value(0).isNull() ? 0 : static_cast<std::int32_t>(scan.value(0).asInt());
        r.parentId = scan.value(1).isNull() ? 0 : static_cast<std::int32_t>(scan.value(1).asInt());
        r.name = scan.value(2).isNull() ? std::string() : scan.value(2).asText();
        r.type = scan.value(3).isNull() ? 0 : scan.value(3).asInt();
        r.flags = scan.value(4).isNull() ? 0 : static_cast<std::uint32_t>(scan.value(4).asInt());
        r.owner = scan.value(5);
        out.push_back(std::move(r));
    }
    return out;
}

std::uint32_t SchemaWriter::tablesContainerId(const std::vector<CatalogRow>& rows) const {
    for (const auto& r : rows) {
        if (r.parentId == kRootContainerId && r.name == "Tables") {
            return static_cast<std::uint32_t>(r.id);
        }
    }
    ByteView::corrupt("the catalog has no Tables container");
}

const SchemaWriter::CatalogRow* SchemaWriter::findTableRow(const std::vector<CatalogRow>& rows,
                                                           const std::string& name,
                                                           std::uint32_t tablesId) const {
    for (const auto& r : rows) {
        if (static_cast<std::uint32_t>(r.parentId) == tablesId && NameFold::equal(r.name, name)) {
            return &r;
        }
    }
    return nullptr;
}

std::shared_ptr<const TableLayout> SchemaWriter::userTable(const std::string& name) {
    std::vector<CatalogRow> rows = catalogRows();
    const CatalogRow* row = findTableRow(rows, name, tablesContainerId(rows));
    if (row == nullptr || (row->type & 0x7F) != Catalog::kLocalTable) {
        throw DbError(err::TableNotFound, "The table '" + name + "' does not exist.");
    }
    if ((row->flags & kSystemObjectFlags) != 0) {
        throw DbError(err::NotSupported, "The system table '" + row->name + "' cannot be changed.");
    }
    auto t = db_->findTable(row->name);
    if (!t || t->defPage != (static_cast<std::uint32_t>(row->id) & 0x00FFFFFFu)) {
        ByteView::corrupt("the catalog row of table '" + row->name + "' is out of step");
    }
    return t;
}

TableLayoutWriter::Definition SchemaWriter::storedDefinition(const TableLayout& table) {
    TextCodec codec(format(), db_->header().codePage);
    TableLayoutParser parser(db_->pager(), format(), codec);
    return TableLayoutWriter::decode(parser.gather(table.defPage), format(),
                                     db_->header().codePage);
}

void SchemaWriter::checkName(const std::string& name, const char* what) const {
    NameRules::check(name, what);
    // A Jet 3 name must be one the file's code page can hold.
    TableLayoutWriter::encodeName(name, format(), db_->header().codePage);
}

void SchemaWriter::checkFields(const std::vector<NewColumn>& fields) const {
    std::vector<std::string> names;
    TableLayoutWriter::Definition scratch = TableLayoutWriter::newTable(
        0, 0, UserTableKind, db_->header().format, db_->header().codePage);
    for (const auto& f : fields) {
        checkName(f.name, "field");
        names.push_back(f.name);
        TableLayoutWriter::addColumn(scratch, columnSpec(f)); // throws for types it cannot make
    }
    NameRules::checkDistinct(names);
}

std::uint32_t SchemaWriter::newMapPage(std::size_t rows) {
    const std::size_t rowSize = mapRowSize(format());
    const std::size_t fit =
        (db_->pager().pageSize() - DataPageFormat::of(format()).rowTableAt) / (rowSize + 2);
    if (rows > fit) {
        throw DbError(err::NotSupported, "The table needs more usage maps than one page holds.");
    }
    Pager& pager = db_->pager();
    std::uint32_t page = PageAllocator::allocate(pager);
    PageBuffer& buf = pager.modify(page);
    DataPageWriter::init(buf, 0);
    DataPageWriter writer(buf);
    std::vector<std::uint8_t> empty(rowSize, 0); // an inline map from page 0, no page set
    for (std::size_t k = 0; k < rows; ++k) {
        writer.addRow(empty);
    }
    return page;
}

std::vector<std::uint32_t> SchemaWriter::newMapRows(std::size_t rows) {
    // As many pages as the rows need: a 2 KB page holds 15 of Jet 3's maps.
    const std::size_t perPage =
        (db_->pager().pageSize() - DataPageFormat::of(format()).rowTableAt) /
        (mapRowSize(format()) + 2);
    std::vector<std::uint32_t> out;
    while (out.size() < rows) {
        const std::size_t take = std::min(perPage, rows - out.size());
        const std::uint32_t page = newMapPage(take);
        for (std::size_t k = 0; k < take; ++k) {
            out.push_back(RowId::pointer(page, static_cast<std::uint16_t>(k)));
        }
    }
    return out;
}

void SchemaWriter::registerTable(const std::string& name, std::uint32_t defPage,
                                 const std::vector<std::uint8_t>& properties) {
    std::vector<CatalogRow> rows = catalogRows();
    const std::uint32_t tablesId = tablesContainerId(rows);
    Value owner;
    for (const auto& r : rows) {
        if (static_cast<std::uint32_t>(r.id) == tablesId) {
            owner = r.owner;
        }
    }

    auto objects = db_->findTable("MSysObjects");
    const double now = DateSerial::now();
    std::vector<Value> row(objects->columns.size());
    row[column(*objects, "Id")] = Value::longInt(static_cast<std::int32_t>(defPage));
    row[column(*objects, "ParentId")] = Value::longInt(static_cast<std::int32_t>(tablesId));
    row[column(*objects, "Name")] = Value::text(name);
    row[column(*objects, "Type")] = Value::integer(static_cast<std::int16_t>(Catalog::kLocalTable));
    row[column(*objects, "DateCreate")] = Value::date(now);
    row[column(*objects, "DateUpdate")] = Value::date(now);
    row[column(*objects, "Owner")] = owner;
    row[column(*objects, "Flags")] = Value::longInt(0);
    if (!properties.empty()) {
        row[column(*objects, "LvProp")] = Value::binary(properties);
    }
    {
        TableWriter writer(db_, objects);
        attach(writer);
        writer.insertRow(std::move(row));
    }

    // The new table gets each user and group the Tables container grants full access to.
    auto aces = db_->findTable("MSysACEs");
    if (!aces) {
        ByteView::corrupt("the catalog table MSysACEs is missing");
    }
    const int objectId = column(*aces, "ObjectId");
    const int sid = column(*aces, "SID");
    const int acm = column(*aces, "ACM");
    const int inheritable = column(*aces, "FInheritable");
    std::vector<Value> sids;
    {
        TableScanner scan = db_->scan(aces, {objectId, sid, acm});
        while (scan.next()) {
            if (!scan.value(0).isNull() && !scan.value(2).isNull() &&
                static_cast<std::uint32_t>(scan.value(0).asInt()) == tablesId &&
                static_cast<std::uint32_t>(scan.value(2).asInt()) == kFullAccess) {
                sids.push_back(scan.value(1));
            }
        }
    }
    if (sids.empty() && !owner.isNull()) {
        sids.push_back(owner);
    }
    TableWriter writer(db_, aces);
    attach(writer);
    for (const auto& s : sids) {
        std::vector<Value> ace(aces->columns.size());
        ace[objectId] = Value::longInt(static_cast<std::int32_t>(defPage));
        ace[sid] = s;
        ace[acm] = Value::longInt(static_cast<std::int32_t>(kFullAccess));
        ace[inheritable] = Value::boolean(false);
        writer.insertRow(std::move(ace));
    }
}

void SchemaWriter::requireUpkeep(const char* what) const {
    if (upkeep_ == nullptr) {
        throw DbError(err::NotSupported, std::string(what) +
                                             " changes the catalog, whose indexes would not be "
                                             "kept up to date here; nothing was written.");
    }
}

void SchemaWriter::createTable(const std::string& name, const std::vector<NewColumn>& fields,
                               const std::vector<NewIndex>& indexes) {
    // Everything is checked before anything is written.
    requireUpkeep("Creating a table");
    checkName(name, "table");
    if (fields.empty()) {
        throw DbError(err::NotSupported, "A table needs at least one field.");
    }
    checkFields(fields);
    std::set<std::u16string> indexNames;
    bool primary = false;
    for (const auto& x : indexes) {
        checkName(x.name, "index");
        if (!indexNames.insert(NameFold::fold(x.name)).second) {
            throw DbError(err::IndexExists, "The index '" + x.name + "' already exists.");
        }
        if (x.primary && primary) {
            throw DbError(err::PrimaryKeyExists, "The table already has a primary key.");
        }
        primary = primary || x.primary;
        if (x.fields.empty() || x.fields.size() > 10) {
            throw DbError(err::NotSupported, "An index has 1 to 10 fields.");
        }
        for (const auto& f : x.fields) {
            bool found = false;
            for (const auto& spec : fields) {
                found = found || NameFold::equal(spec.name, f);
            }
            if (!found) {
                throw DbError(err::ItemNotFound, "The index '" + x.name + "' names the field '" +
                                                     f + "', which the table does not have.");
            }
        }
    }
    std::vector<CatalogRow> rows = catalogRows();
    if (const CatalogRow* existing = findTableRow(rows, name, tablesContainerId(rows))) {
        throw DbError(err::TableExists, "Table '" + existing->name + "' already exists.");
    }

    std::size_t longValues = 0;
    for (const auto& f : fields) {
        longValues += (f.type == dbMemo || f.type == dbLongBinary) ? 1 : 0;
    }

    atomically([&] {
        Pager& pager = db_->pager();
        const std::uint32_t defPage = PageAllocator::allocate(pager);
        std::vector<std::uint32_t> roots;
        for (std::size_t k = 0; k < indexes.size(); ++k) {
            roots.push_back(PageAllocator::allocate(pager));
            writeEmptyLeaf(pager, format(), roots.back(), defPage);
        }
        const std::vector<std::uint32_t> maps = newMapRows(2 + indexes.size() + 2 * longValues);
        std::size_t nextRow = 0;

        TableLayoutWriter::Definition def = TableLayoutWriter::newTable(
            maps[0], maps[1], UserTableKind, format(), db_->header().codePage);
        nextRow = 2;
        for (const auto& f : fields) {
            std::size_t pos = TableLayoutWriter::addColumn(def, columnSpec(f));
            if (def.columns[pos].longValue()) {
                TableLayoutWriter::addColumnMaps(
                    def, {def.columns[pos].number(), maps[nextRow], maps[nextRow + 1]});
                nextRow += 2;
            }
        }
        for (std::size_t k = 0; k < indexes.size(); ++k) {
            const NewIndex& x = indexes[k];
            std::vector<TableLayoutWriter::IndexColumnSpec> cols;
            for (std::size_t n = 0; n < x.fields.size(); ++n) {
                for (const auto& c : def.columns) {
                    if (NameFold::equal(c.name, x.fields[n])) {
                        cols.push_back({c.number(), x.ascending(n)});
                    }
                }
            }
            const std::uint8_t flags = x.flags();
            // The index's usage map holds its root page.
            const std::uint32_t mapRow = maps[nextRow++];
            {
                const RowId where = RowId::fromStored(mapRow);
                PageBuffer& buf = pager.modify(where.page);
                auto [start, end] = DataPageWriter::rowBounds(buf, where.row);
                (void)end;
                putU32(buf.data() + start + 1, roots[k]);
                buf[start + 5] = 0x01;
            }
            std::uint32_t real =
                TableLayoutWriter::addRealIndex(def, cols, flags, roots[k], mapRow);
            TableLayoutWriter::addIndex(def, x.name, real,
                                        x.primary ? IndexPrimaryKey : IndexPlain);
        }
        for (const auto& f : fields) {
            if (f.autoNumber) {
                def.put32(TableLayoutFormat::of(format()).autoNumberAt,
                          static_cast<std::uint32_t>(f.seed - 1));
            }
        }
        TableLayoutWriter::write(pager, def, {defPage});
        registerTable(name, defPage, propertyBlock(fields, format(), db_->header().codePage));
    });
}

void SchemaWriter::appendField(const std::string& tableName, const NewColumn& field) {
    auto t = userTable(tableName);
    checkName(field.name, "field");
    if (t->findColumn(field.name) >= 0) {
        throw DbError(err::FieldDefinedTwice, "Field '" + field.name +
                                                  "' is defined more than once in table '" +
                                                  t->name + "'.");
    }
    TableLayoutWriter::Definition def = storedDefinition(*t);
    TableLayoutWriter::addColumn(def, columnSpec(field)); // checks type and size first
    const bool longValue = def.columns.back().longValue();
    const bool needsProperty =
        field.required || (field.allowZeroLength && (field.type == dbText || field.type == dbMemo));
    std::vector<std::uint8_t> properties;
    if (needsProperty) {
        if (field.required && t->rowCount > 0) {
            // The rows there would hold a Null in it.
            throw DbError(err::FieldRequired,
                          "The field '" + t->name + "." + field.name +
                              "' cannot contain a Null value because the Required property for "
                              "this field is set to True. Enter a value in this field.");
        }
        properties = propertiesWith(*t, field);
    }

    atomically([&] {
        if (needsProperty) {
            setProperties(*t, properties);
        }
        if (longValue) {
            const std::uint32_t mapPage = newMapPage(2);
            TableLayoutWriter::addColumnMaps(def, {def.columns.back().number(),
                                                   RowId::pointer(mapPage, 0),
                                                   RowId::pointer(mapPage, 1)});
        }
        TableLayoutWriter::write(db_->pager(), def, t->defPages);
    });
}

std::vector<std::uint8_t> SchemaWriter::storedPropertyBytes(const TableLayout& table) {
    std::vector<CatalogRow> rows = catalogRows();
    const CatalogRow* row = findTableRow(rows, table.name, tablesContainerId(rows));
    if (row == nullptr) {
        throw DbError(err::TableNotFound, "The table '" + table.name + "' is not in the catalog.");
    }
    auto objects = db_->findTable("MSysObjects");
    const Value stored = TableWriter(db_, objects).readRow(row->row)[column(*objects, "LvProp")];
    return stored.type() == ValueType::Binary ? stored.asBytes() : std::vector<std::uint8_t>{};
}

PropertyBlock SchemaWriter::storedProperties(const TableLayout& table) {
    const std::vector<std::uint8_t> stored = storedPropertyBytes(table);
    TextCodec codec(format(), db_->header().codePage);
    return PropertyBlock::parse(ByteView(stored), codec);
}

std::vector<NewColumn> SchemaWriter::propertyFields(const TableLayout& table, const char* what) {
    const PropertyBlock block = storedProperties(table);
    // The block is written again from the fields' Required and AllowZeroLength; one holding
    // anything else is not merged approximately.
    for (const PropertyList& list : block.lists()) {
        for (const Property& p : list.properties) {
            if (list.kind != PropertyBlock::kFieldList ||
                !(NameFold::equal(p.name, "Required") ||
                  NameFold::equal(p.name, "AllowZeroLength"))) {
                throw DbError(err::NotSupported,
                              std::string(what) +
                                  " a table with properties other than Required and "
                                  "AllowZeroLength is not supported; nothing was written.");
            }
        }
    }
    std::vector<NewColumn> fields;
    for (const ColumnDef& c : table.columns) {
        NewColumn n;
        n.name = c.name;
        n.type = c.type;
        n.required = c.required;
        n.allowZeroLength = c.allowZeroLength;
        n.zeroLengthChecked = c.zeroLengthChecked;
        fields.push_back(std::move(n));
    }
    return fields;
}

std::vector<std::uint8_t> SchemaWriter::propertiesWith(const TableLayout& table,
                                                       const NewColumn& field) {
    std::vector<NewColumn> fields =
        propertyFields(table, "Appending a field with Required or AllowZeroLength set to");
    fields.push_back(field);
    return propertyBlock(fields, format(), db_->header().codePage);
}

void SchemaWriter::dropField(const std::string& tableName, const std::string& fieldName) {
    auto t = userTable(tableName);
    const int k = t->findColumn(fieldName);
    if (k < 0) {
        throw DbError(err::ItemNotFound, "Item not found in this collection.");
    }
    const ColumnDef& gone = t->columns[static_cast<std::size_t>(k)];
    for (const auto& x : t->indexes) {
        if (x.realIndex < 0 || static_cast<std::size_t>(x.realIndex) >= t->realIndexes.size()) {
            continue;
        }
        for (const IndexColumn& c : t->realIndexes[static_cast<std::size_t>(x.realIndex)].columns) {
            if (c.column == k) {
                throw DbError(err::FieldInIndex, "Cannot delete a field that is part of an index "
                                                 "or is needed by the system.");
            }
        }
    }
    if (t->columns.size() == 1) {
        throw DbError(err::NoFieldDefined, "No field defined--cannot append TableDef or Index.");
    }
    TableLayoutWriter::Definition def = storedDefinition(*t);
    auto entry = std::find_if(def.columns.begin(), def.columns.end(),
                              [&](const auto& c) { return c.number() == gone.number; });
    if (entry == def.columns.end()) {
        ByteView::corrupt("the columns of table '" + t->name + "' are out of step");
    }
    def.columns.erase(entry);
    std::erase_if(def.columnMaps, [&](const auto& m) { return m.column == gone.number; });
    // Its properties go with it, the others staying as they are; a field without any leaves
    // the block as it is.
    const bool hadProperties = storedProperties(*t).field(gone.name) != nullptr;
    std::vector<std::uint8_t> properties;
    if (hadProperties) {
        const std::vector<std::uint8_t> stored = storedPropertyBytes(*t);
        TextCodec codec(format(), db_->header().codePage);
        properties = PropertyBlock::withoutField(ByteView(stored), codec, gone.name);
    }

    atomically([&] {
        if (hadProperties) {
            setProperties(*t, properties);
        }
        rewriteLayout(*t, def);
    });
}

void SchemaWriter::setProperties(const TableLayout& table,
                                 const std::vector<std::uint8_t>& properties) {
    std::vector<CatalogRow> rows = catalogRows();
    const CatalogRow* row = findTableRow(rows, table.name, tablesContainerId(rows));
    auto objects = db_->findTable("MSysObjects");
    TableWriter writer(db_, objects);
    attach(writer);
    std::vector<Value> values = writer.readRow(row->row);
    values[column(*objects, "LvProp")] = properties.empty() ? Value() : Value::binary(properties);
    writer.updateRow(row->row, std::move(values));
}

void SchemaWriter::createIndex(const std::string& tableName, const NewIndex& index) {
    auto t = userTable(tableName);
    checkName(index.name, "index");
    for (const auto& x : t->indexes) {
        if (NameFold::equal(x.name, index.name)) {
            throw DbError(err::IndexExists, "The index '" + index.name + "' already exists.");
        }
        if (index.primary && x.primary()) {
            throw DbError(err::PrimaryKeyExists, "The table already has a primary key.");
        }
    }
    if (index.fields.empty() || index.fields.size() > 10) {
        throw DbError(err::NotSupported, "An index has 1 to 10 fields.");
    }
    std::vector<TableLayoutWriter::IndexColumnSpec> cols;
    for (std::size_t n = 0; n < index.fields.size(); ++n) {
        const std::string& f = index.fields[n];
        int k = t->findColumn(f);
        if (k < 0) {
            throw DbError(err::ItemNotFound, "The index '" + index.name + "' names the field '" +
                                                 f + "', which the table does not have.");
        }
        cols.push_back({t->columns[static_cast<std::size_t>(k)].number, index.ascending(n)});
    }
    if (t->rowCount > 0 && upkeep_ == nullptr) {
        throw DbError(err::NotSupported, "An index cannot be filled for table '" + t->name +
                                             "' here; nothing was written.");
    }
    TableLayoutWriter::Definition def = storedDefinition(*t);

    atomically([&] {
        Pager& pager = db_->pager();
        const std::uint32_t root = PageAllocator::allocate(pager);
        writeEmptyLeaf(pager, format(), root, t->defPage);
        const std::uint32_t mapPage = newMapPage(1);
        {
            PageBuffer& buf = pager.modify(mapPage);
            auto bounds = DataPageWriter::rowBounds(buf, 0);
            putU32(buf.data() + bounds.first + 1, root);
            buf[bounds.first + 5] = 0x01;
        }
        const std::uint8_t flags = index.flags();
        std::uint32_t real =
            TableLayoutWriter::addRealIndex(def, cols, flags, root, RowId::pointer(mapPage, 0));
        TableLayoutWriter::addIndex(def, index.name, real,
                                    index.primary ? IndexPrimaryKey : IndexPlain);
        RelationshipWriter(db_, upkeep_).placeNewIndex(*t, def);
        TableLayoutWriter::write(pager, def, t->defPages);
        if (t->rowCount > 0) {
            auto changed = db_->findTable(t->name);
            upkeep_->rebuild(*changed);
        }
    });
}

void SchemaWriter::dropIndex(const std::string& tableName, const std::string& indexName) {
    auto t = userTable(tableName);
    TableLayoutWriter::Definition def = storedDefinition(*t);
    if (def.indexes.size() != t->indexes.size()) {
        ByteView::corrupt("the index entries of table '" + t->name + "' are out of step");
    }
    std::size_t at = def.indexes.size();
    bool related = false;
    for (std::size_t k = 0; k < t->indexes.size(); ++k) {
        if (NameFold::equal(t->indexes[k].name, indexName)) {
            at = k;
        }
        related = related || t->indexes[k].foreign();
    }
    if (at == def.indexes.size()) {
        throw DbError(err::NoSuchIndex,
                      "No such index '" + indexName + "' on table '" + t->name + "'.");
    }
    const IndexDef& gone = t->indexes[at];
    // The unique index a relationship stands on goes only with the relationship (the parent's
    // entry of a relationship shares its physical index; the byte before the related index
    // tells the parent's entries, 1, from the child's, 2).
    bool carries = false;
    for (std::size_t k = 0; k < t->indexes.size(); ++k) {
        const std::uint8_t side =
            def.indexes[k].bytes[TableLayoutFormat::of(format()).indexSkip +
                                 TableLayoutFormat::of(format()).indexRelatedAt - 1];
        carries = carries || (t->indexes[k].foreign() && side == 1 &&
                              t->indexes[k].realIndex == gone.realIndex);
    }
    if (gone.foreign() || carries) {
        throw DbError(err::IndexInRelationship,
                      "Cannot delete this index or table. It is either the current index or is "
                      "used in a relationship.");
    }
    if (related) {
        // Other tables refer to this one's entries by number.
        const auto number = static_cast<std::uint32_t>(gone.number);
        atomically([&] {
            RelationshipWriter(db_, upkeep_).removeEntries({{t->defPage, {number}}});
        });
        return;
    }
    auto realOf = [&](const TableLayoutWriter::Index& x) { return def.realIndexOf(x); };
    const std::uint32_t real = realOf(def.indexes[at]);
    if (real >= def.realIndexes.size() || real >= t->realIndexes.size()) {
        ByteView::corrupt("an index of table '" + t->name + "' names a missing physical index");
    }
    bool shared = false;
    for (std::size_t k = 0; k < def.indexes.size(); ++k) {
        shared = shared || (k != at && realOf(def.indexes[k]) == real);
    }
    def.indexes.erase(def.indexes.begin() + static_cast<std::ptrdiff_t>(at));
    // The logical indexes are numbered in stored order; the ones after the dropped one move
    // up, and without their physical index the later physical ones do too.
    for (std::size_t k = 0; k < def.indexes.size(); ++k) {
        def.setIndexNumber(def.indexes[k], static_cast<std::uint32_t>(k));
        const std::uint32_t r = realOf(def.indexes[k]);
        if (!shared && r > real) {
            def.setRealIndexOf(def.indexes[k], r - 1);
        }
    }
    if (!shared) {
        def.realIndexes.erase(def.realIndexes.begin() + static_cast<std::ptrdiff_t>(real));
    }

    atomically([&] {
        rewriteLayout(*t, def);
        if (!shared) {
            freeIndexPages(*t, t->realIndexes[real]);
        }
    });
}

void SchemaWriter::freeIndexPages(const TableLayout& table, const RealIndexDef& real) {
    Pager& pager = db_->pager();
    std::set<std::uint32_t> pages;
    for (std::uint32_t n : UsageMap::read(pager, format(), real.usedPagesRow).pages()) {
        PagePtr p = pager.read(n);
        ByteView v(*p);
        if ((v.u8(0) == 0x03 || v.u8(0) == 0x04) && v.u32(4) == table.defPage) {
            pages.insert(n);
        }
    }
    // The usage map row goes, with the bitmap pages of a reference map, and its page when
    // nothing else is left on it.
    const RowId where = RowId::fromStored(real.usedPagesRow);
    {
        DataPage page(pager.read(where.page), format(), where.page);
        ByteView row = page.row(where.row).bytes;
        if (row.size() > 0 && row.u8(0) == UsageMap::Reference) {
            for (std::size_t at = 1; at + 4 <= row.size(); at += 4) {
                std::uint32_t bitmap = row.u32(at);
                if (bitmap != 0 && pager.read(bitmap)->at(0) == PageUsageMap) {
                    pages.insert(bitmap);
                }
            }
        }
    }
    {
        PageBuffer& buf = pager.modify(where.page);
        DataPageWriter w(buf);
        w.setFlags(where.row, DataPageWriter::kDead);
        w.compact();
        if (w.owner() == 0 && DataPageWriter::allDead(buf)) {
            pages.insert(where.page);
        }
    }
    for (std::uint32_t n : pages) {
        PageAllocator::release(pager, n);
    }
}

void SchemaWriter::rewriteLayout(const TableLayout& table,
                                 const TableLayoutWriter::Definition& def) {
    Pager& pager = db_->pager();
    std::vector<std::uint32_t> released;
    TableLayoutWriter::write(pager, def, table.defPages, &released);
    for (std::uint32_t n : released) {
        PageAllocator::release(pager, n);
    }
}

void SchemaWriter::freeTablePages(const TableLayout& table,
                                  const TableLayoutWriter::Definition& def) {
    Pager& pager = db_->pager();
    std::set<std::uint32_t> pages(table.defPages.begin(), table.defPages.end());
    std::vector<std::uint32_t> maps{def.usedPagesRow()};
    for (const auto& r : table.realIndexes) {
        maps.push_back(r.usedPagesRow);
    }
    for (const auto& m : def.columnMaps) {
        if (m.usedPagesRow != 0) { // Access 97 leaves some columns without maps (row 0)
            maps.push_back(m.usedPagesRow);
        }
    }
    // Only pages that show they are this table's own are given back.
    for (std::uint32_t m : maps) {
        for (std::uint32_t n : UsageMap::read(pager, format(), m).pages()) {
            PagePtr p = pager.read(n);
            ByteView v(*p);
            const std::uint8_t type = v.u8(0);
            const bool data = type == PageData &&
                              (v.u32(4) == table.defPage || v.u32(4) == DataPage::kLongValueOwner);
            const bool index = (type == 0x03 || type == 0x04) && v.u32(4) == table.defPage;
            if (data || index) {
                pages.insert(n);
            }
        }
    }
    // The usage map rows: a page holding nothing but this table's maps goes too, and so do
    // the bitmap pages of reference maps.
    std::vector<std::uint32_t> rows{def.usedPagesRow(), def.freePagesRow()};
    for (const auto& r : table.realIndexes) {
        rows.push_back(r.usedPagesRow);
    }
    for (const auto& m : def.columnMaps) {
        for (std::uint32_t r : {m.usedPagesRow, m.freePagesRow}) {
            if (r != 0) {
                rows.push_back(r);
            }
        }
    }
    std::map<std::uint32_t, std::set<std::uint16_t>> byPage;
    for (std::uint32_t r : rows) {
        RowId where = RowId::fromStored(r);
        byPage[where.page].insert(where.row);
        DataPage page(pager.read(where.page), format(), where.page);
        ByteView row = page.row(where.row).bytes;
        if (row.size() > 0 && row.u8(0) == UsageMap::Reference) {
            for (std::size_t at = 1; at + 4 <= row.size(); at += 4) {
                std::uint32_t bitmap = row.u32(at);
                if (bitmap != 0 && pager.read(bitmap)->at(0) == PageUsageMap) {
                    pages.insert(bitmap);
                }
            }
        }
    }
    for (const auto& [page, used] : byPage) {
        DataPage p(pager.read(page), format(), page);
        std::size_t live = 0;
        for (std::uint16_t k = 0; k < p.rowCount(); ++k) {
            live += p.row(k).deleted ? 0 : 1;
        }
        if (p.owner() == 0 && live == used.size()) {
            pages.insert(page);
        }
    }
    for (std::uint32_t n : pages) {
        PageAllocator::release(pager, n);
    }
}

void SchemaWriter::dropTable(const std::string& name) {
    requireUpkeep("Deleting a table");
    auto t = userTable(name);
    // A relationship that is not enforced has no entries, only its MSysRelationships rows.
    const bool related = RelationshipWriter(db_, upkeep_).involves(t->name) ||
                         std::any_of(t->indexes.begin(), t->indexes.end(),
                                     [](const auto& x) { return x.foreign(); });
    if (related) {
        throw DbError(err::IndexInRelationship,
                      "Cannot delete this index or table. It is either the current index or is "
                      "used in a relationship.");
    }
    TableLayoutWriter::Definition def = storedDefinition(*t);
    std::vector<CatalogRow> rows = catalogRows();
    const CatalogRow* row = findTableRow(rows, t->name, tablesContainerId(rows));
    const RowId objectRow = row->row;
    const auto id = static_cast<std::int64_t>(row->id);

    atomically([&] {
        auto aces = db_->findTable("MSysACEs");
        std::vector<RowId> aceRows;
        {
            TableScanner scan = db_->scan(aces, {column(*aces, "ObjectId")});
            while (scan.next()) {
                if (!scan.value(0).isNull() && scan.value(0).asInt() == id) {
                    aceRows.push_back(scan.rowId());
                }
            }
        }
        {
            TableWriter writer(db_, aces);
            attach(writer);
            for (const RowId& r : aceRows) {
                writer.deleteRow(r);
            }
        }
        {
            TableWriter writer(db_, db_->findTable("MSysObjects"));
            attach(writer);
            writer.deleteRow(objectRow);
        }
        freeTablePages(*t, def);
    });
}

} // namespace corvane::jet
