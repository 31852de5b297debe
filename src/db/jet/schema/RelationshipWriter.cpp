#include "db/jet/schema/RelationshipWriter.h"

#include "core/DateSerial.h"
#include "core/DbError.h"
#include "core/Transaction.h"
#include "db/jet/file/ByteView.h"
#include "db/jet/index/IndexBuilder.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/schema/Catalog.h"
#include "db/jet/schema/NameFold.h"
#include "db/jet/space/DataPageWriter.h"
#include "db/jet/space/PageAllocator.h"

#include <algorithm>
#include <map>
#include <set>

namespace corvane::jet {

namespace {

constexpr std::int32_t kRootContainerId = 0x0F000000;
constexpr std::int16_t kRelationshipDocument = 8; // its type in MSysObjects
// What a container grants the creator of each new document (the creator's own rights).
constexpr std::uint32_t kCreatorRights = 0x000F00FE;
constexpr std::uint32_t kFirstDocumentId = 0x80000000u;
// The byte before an entry's related index: which side of the relationship the table is.
constexpr std::uint8_t kParentSide = 1;
constexpr std::uint8_t kChildSide = 2;
constexpr std::size_t kMaxFields = 10;

int column(const TableLayout& t, const char* name) {
    int k = t.findColumn(name);
    if (k < 0) {
        ByteView::corrupt(std::string("the system table ") + t.name + " lacks its field " + name);
    }
    return k;
}

std::shared_ptr<const TableLayout> systemTable(JetDatabase& db, const char* name) {
    auto t = db.findTable(name);
    if (!t) {
        ByteView::corrupt(std::string("the catalog table ") + name + " is missing");
    }
    return t;
}

// The fields of a stored logical index entry, in the file's layout.
struct Entry {
    const TableLayoutFormat& L;

    std::uint32_t get(const TableLayoutWriter::Index& x, std::size_t at) const {
        return ByteView(x.bytes.data(), x.bytes.size()).u32(L.indexSkip + at);
    }
    void set(TableLayoutWriter::Index& x, std::size_t at, std::uint32_t v) const {
        putU32(x.bytes.data() + L.indexSkip + at, v);
    }
    std::uint32_t number(const TableLayoutWriter::Index& x) const {
        return get(x, L.indexNumberAt);
    }
    std::uint32_t real(const TableLayoutWriter::Index& x) const { return get(x, L.indexRealAt); }
    std::uint32_t relatedIndex(const TableLayoutWriter::Index& x) const {
        return get(x, L.indexRelatedAt);
    }
    std::uint32_t relatedTable(const TableLayoutWriter::Index& x) const {
        return get(x, L.indexRelatedTableAt);
    }
    bool foreign(const TableLayoutWriter::Index& x) const {
        return x.bytes[L.indexSkip + L.indexKindAt] == IndexForeignKey;
    }
};

bool sameColumns(const RealIndexDef& real, const std::vector<int>& columns) {
    if (real.columns.size() != columns.size()) {
        return false;
    }
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (real.columns[k].column != columns[k]) {
            return false;
        }
    }
    return true;
}

bool ascending(const RealIndexDef& real) {
    return std::all_of(real.columns.begin(), real.columns.end(),
                       [](const IndexColumn& c) { return c.ascending; });
}

// A unique index of `t` (not the other side of a relationship) over exactly `columns`, in
// that order; the primary key first. Null when there is none.
const IndexDef* uniqueIndexOver(const TableLayout& t, const std::vector<int>& columns) {
    const IndexDef* found = nullptr;
    for (const IndexDef& x : t.indexes) {
        if (x.foreign() || x.realIndex < 0 ||
            static_cast<std::size_t>(x.realIndex) >= t.realIndexes.size()) {
            continue;
        }
        const RealIndexDef& real = t.realIndexes[static_cast<std::size_t>(x.realIndex)];
        if (real.unique() && sameColumns(real, columns) &&
            (found == nullptr || (x.primary() && !found->primary()))) {
            found = &x;
        }
    }
    return found;
}

DbError invalidField(const std::string& name) {
    return DbError(err::InvalidRelationField,
                   "Invalid field name '" + name + "' in definition of index or relationship.");
}

DbError notFound() {
    return DbError(err::ConstraintNotFound, "Cannot find table or constraint.");
}

// The entry a relationship gives one of its tables.
void addEntry(TableLayoutWriter::Definition& def, const std::string& name, std::uint32_t real,
              std::uint8_t side, std::uint32_t relatedIndex, std::uint32_t relatedTable,
              const NewRelationship& r) {
    TableLayoutWriter::addIndex(def, name, real, IndexForeignKey);
    const TableLayoutFormat& L = def.layout();
    const Entry entry{L};
    TableLayoutWriter::Index& x = def.indexes.back();
    x.bytes[L.indexSkip + L.indexRelatedAt - 1] = side;
    entry.set(x, L.indexRelatedAt, relatedIndex);
    entry.set(x, L.indexRelatedTableAt, relatedTable);
    x.bytes[L.indexSkip + L.indexCascadeUpdatesAt] = r.cascadeUpdate ? 1 : 0;
    x.bytes[L.indexCascadeDeletesAt + L.indexSkip] = r.cascadeDelete ? 1 : 0;
}

// The parent's entry is named ".r" and a letter that follows its number (".rB" for entry 1),
// the next free one where that is taken.
std::string parentEntryName(const TableLayout& t, std::uint32_t number) {
    auto taken = [&](const std::string& n) {
        return std::any_of(t.indexes.begin(), t.indexes.end(),
                           [&](const IndexDef& x) { return NameFold::equal(x.name, n); });
    };
    char letter = static_cast<char>('A' + std::min<std::uint32_t>(number, 25));
    for (int tries = 0; tries < 52; ++tries) {
        std::string name = std::string(".r") + letter;
        if (!taken(name)) {
            return name;
        }
        letter = letter == 'Z' ? 'a' : letter == 'z' ? 'A' : static_cast<char>(letter + 1);
    }
    return ".r" + std::to_string(number);
}

} // namespace

struct RelationshipWriter::Document {
    RowId row;
    std::int64_t id = 0;
    std::int64_t parentId = 0;
    std::string name;
    std::int64_t type = 0;
    Value owner;
};

std::vector<RelationshipWriter::Document> RelationshipWriter::documents() {
    auto t = systemTable(*db_, "MSysObjects");
    std::vector<Document> out;
    auto number = [](const Value& v) { return v.isNull() ? std::int64_t{0} : v.asInt(); };
    TableScanner scan = db_->scan(t, {column(*t, "Id"), column(*t, "ParentId"), column(*t, "Name"),
                                      column(*t, "Type"), column(*t, "Owner")});
    while (scan.next()) {
        Document d;
        d.row = scan.rowId();
        d.id = number(scan.value(0));
        d.parentId = number(scan.value(1));
        d.name = scan.value(2).isText() ? scan.value(2).asText() : std::string();
        d.type = number(scan.value(3));
        d.owner = scan.value(4);
        out.push_back(std::move(d));
    }
    return out;
}

template <class F> void RelationshipWriter::atomically(F&& change) {
    // The definitions are read again whichever way the change ends.
    try {
        Transaction<Pager> transaction(db_->pager());
        change();
        transaction.commit();
    } catch (...) {
        db_->reload();
        throw;
    }
    db_->reload();
}

struct RelationshipWriter::Rows {
    std::vector<RowId> rows;
    std::string name;
    std::string parent;
    std::string child;
    std::map<std::int64_t, std::pair<std::string, std::string>> pairs; // child, parent field
};

RelationshipWriter::RelationshipWriter(std::shared_ptr<JetDatabase> db,
                                       SchemaWriter::IndexUpkeep* upkeep)
    : db_(db), upkeep_(upkeep), schema_(db, upkeep) {}

std::vector<std::string> RelationshipWriter::names() {
    std::vector<std::string> out;
    auto t = db_->findTable("MSysRelationships");
    if (!t) {
        return out;
    }
    std::set<std::u16string> seen;
    for (TableScanner scan = db_->scan(t, {column(*t, "szRelationship")}); scan.next();) {
        if (scan.value(0).isText() && seen.insert(NameFold::fold(scan.value(0).asText())).second) {
            out.push_back(scan.value(0).asText());
        }
    }
    return out;
}

bool RelationshipWriter::involves(const std::string& table) {
    auto t = db_->findTable("MSysRelationships");
    if (!t) {
        return false;
    }
    for (TableScanner scan =
             db_->scan(t, {column(*t, "szObject"), column(*t, "szReferencedObject")});
         scan.next();) {
        for (std::size_t k = 0; k < 2; ++k) {
            if (scan.value(k).isText() && NameFold::equal(scan.value(k).asText(), table)) {
                return true;
            }
        }
    }
    return false;
}

RelationshipWriter::Rows RelationshipWriter::relationshipRows(const std::string& name) {
    Rows out;
    auto t = db_->findTable("MSysRelationships");
    if (!t) {
        return out;
    }
    std::vector<int> cols;
    for (const char* c : {"szRelationship", "icolumn", "szObject", "szColumn", "szReferencedObject",
                          "szReferencedColumn"}) {
        cols.push_back(column(*t, c));
    }
    auto text = [](const Value& v) { return v.isText() ? v.asText() : std::string(); };
    for (TableScanner scan = db_->scan(t, cols); scan.next();) {
        if (!NameFold::equal(text(scan.value(0)), name)) {
            continue;
        }
        out.rows.push_back(scan.rowId());
        out.name = text(scan.value(0));
        out.child = text(scan.value(2));
        out.parent = text(scan.value(4));
        const std::int64_t at = scan.value(1).isNull() ? 0 : scan.value(1).asInt();
        out.pairs[at] = {text(scan.value(3)), text(scan.value(5))};
    }
    return out;
}

std::uint32_t RelationshipWriter::containerId(const char* name) {
    for (const auto& r : documents()) {
        if (r.parentId == kRootContainerId && NameFold::equal(r.name, name)) {
            return static_cast<std::uint32_t>(r.id & 0xFFFFFFFF);
        }
    }
    return 0;
}

std::int32_t RelationshipWriter::newObjectId() {
    // Documents other than tables are numbered from 0x80000000 on.
    std::uint32_t next = kFirstDocumentId;
    for (const auto& r : documents()) {
        const auto id = static_cast<std::uint32_t>(r.id & 0xFFFFFFFF);
        if (id >= kFirstDocumentId && id != 0xFFFFFFFFu) {
            next = std::max(next, id + 1);
        }
    }
    return static_cast<std::int32_t>(next);
}

void RelationshipWriter::registerRelationship(const std::string& name) {
    const std::uint32_t container = containerId("Relationships");
    if (container == 0) {
        return; // a file without the container keeps its relationships in MSysRelationships only
    }
    std::vector<Document> rows = documents();
    // The document belongs to the database's owner, as the database itself does.
    Value owner;
    for (const auto& r : rows) {
        if (static_cast<std::uint32_t>(r.id & 0xFFFFFFFF) == container) {
            owner = r.owner;
        }
    }
    for (const auto& r : rows) {
        if (r.name == "MSysDb" && !r.owner.isNull()) {
            owner = r.owner;
        }
    }
    const std::int32_t id = newObjectId();
    auto objects = systemTable(*db_, "MSysObjects");
    const double now = DateSerial::now();
    std::vector<Value> row(objects->columns.size());
    row[column(*objects, "Id")] = Value::longInt(id);
    row[column(*objects, "ParentId")] = Value::longInt(static_cast<std::int32_t>(container));
    row[column(*objects, "Name")] = Value::text(name);
    row[column(*objects, "Type")] = Value::integer(kRelationshipDocument);
    row[column(*objects, "DateCreate")] = Value::date(now);
    row[column(*objects, "DateUpdate")] = Value::date(now);
    row[column(*objects, "Owner")] = owner;
    row[column(*objects, "Flags")] = Value::longInt(0);
    {
        TableWriter writer(db_, objects);
        schema_.attach(writer);
        writer.insertRow(std::move(row));
    }

    // The container's inheritable permissions, the creator's going to the owner.
    auto aces = systemTable(*db_, "MSysACEs");
    const int objectId = column(*aces, "ObjectId");
    const int sid = column(*aces, "SID");
    const int acm = column(*aces, "ACM");
    const int inheritable = column(*aces, "FInheritable");
    std::vector<std::pair<Value, std::uint32_t>> grants;
    for (TableScanner scan = db_->scan(aces, {objectId, sid, acm, inheritable}); scan.next();) {
        if (scan.value(0).isNull() || scan.value(2).isNull() ||
            static_cast<std::uint32_t>(scan.value(0).asInt()) != container ||
            scan.value(3).isNull() || !scan.value(3).asBool()) {
            continue;
        }
        const auto rights = static_cast<std::uint32_t>(scan.value(2).asInt());
        const Value who = rights == kCreatorRights && !owner.isNull() ? owner : scan.value(1);
        auto same = std::find_if(grants.begin(), grants.end(),
                                 [&](const auto& g) { return g.first == who; });
        if (same == grants.end()) {
            grants.emplace_back(who, rights);
        } else {
            same->second |= rights;
        }
    }
    TableWriter writer(db_, aces);
    schema_.attach(writer);
    for (const auto& [who, rights] : grants) {
        std::vector<Value> ace(aces->columns.size());
        ace[objectId] = Value::longInt(id);
        ace[sid] = who;
        ace[acm] = Value::longInt(static_cast<std::int32_t>(rights));
        ace[inheritable] = Value::boolean(false);
        writer.insertRow(std::move(ace));
    }
}

void RelationshipWriter::unregisterRelationship(const std::string& name) {
    const std::uint32_t container = containerId("Relationships");
    if (container == 0) {
        return;
    }
    std::vector<RowId> objectRows;
    std::set<std::int64_t> ids;
    for (const auto& r : documents()) {
        if (static_cast<std::uint32_t>(r.parentId & 0xFFFFFFFF) == container &&
            r.type == kRelationshipDocument && NameFold::equal(r.name, name)) {
            objectRows.push_back(r.row);
            ids.insert(r.id);
        }
    }
    auto aces = systemTable(*db_, "MSysACEs");
    std::vector<RowId> aceRows;
    for (TableScanner scan = db_->scan(aces, {column(*aces, "ObjectId")}); scan.next();) {
        if (!scan.value(0).isNull() && ids.contains(scan.value(0).asInt())) {
            aceRows.push_back(scan.rowId());
        }
    }
    {
        TableWriter writer(db_, aces);
        schema_.attach(writer);
        for (const RowId& r : aceRows) {
            writer.deleteRow(r);
        }
    }
    TableWriter writer(db_, systemTable(*db_, "MSysObjects"));
    schema_.attach(writer);
    for (const RowId& r : objectRows) {
        writer.deleteRow(r);
    }
}

void RelationshipWriter::create(const NewRelationship& r) {
    schema_.requireUpkeep("Creating a relationship");
    schema_.checkName(r.name, "relationship");
    auto parent = schema_.userTable(r.parent);
    auto child = schema_.userTable(r.child);
    const bool self = parent->defPage == child->defPage;

    auto positions = [](const TableLayout& t, const std::vector<std::string>& names) {
        std::vector<int> out;
        for (const std::string& n : names) {
            const int k = t.findColumn(n);
            if (k < 0 || std::find(out.begin(), out.end(), k) != out.end()) {
                throw invalidField(n);
            }
            out.push_back(k);
        }
        return out;
    };
    const std::vector<int> pc = positions(*parent, r.parentFields);
    const std::vector<int> cc = positions(*child, r.childFields);
    bool sameTypes = !pc.empty() && pc.size() == cc.size() && pc.size() <= kMaxFields;
    for (std::size_t k = 0; sameTypes && k < pc.size(); ++k) {
        sameTypes = parent->columns[static_cast<std::size_t>(pc[k])].type ==
                    child->columns[static_cast<std::size_t>(cc[k])].type;
    }
    if (!sameTypes) {
        throw DbError(err::RelationFieldsMismatch,
                      "Relationship must be on the same number of fields with the same data "
                      "types.");
    }
    const IndexDef* key = uniqueIndexOver(*parent, pc);
    if (key == nullptr) {
        throw DbError(err::NoUniqueIndex,
                      "No unique index found for the referenced field of the primary table.");
    }
    const std::uint32_t container = containerId("Relationships");
    bool exists = false;
    for (const std::string& n : names()) {
        exists = exists || NameFold::equal(n, r.name);
    }
    for (const auto& row : documents()) {
        exists = exists || (container != 0 &&
                            static_cast<std::uint32_t>(row.parentId & 0xFFFFFFFF) == container &&
                            NameFold::equal(row.name, r.name));
    }
    if (exists) {
        throw DbError(err::RelationshipExists, "There is already a relationship named '" + r.name +
                                                   "' in the current database.");
    }
    for (const IndexDef& x : child->indexes) {
        if (NameFold::equal(x.name, r.name)) {
            throw DbError(err::IndexExists, "The index '" + r.name + "' already exists.");
        }
    }
    std::uint32_t flags = (r.cascadeUpdate ? kCascadeUpdates : 0) |
                          (r.cascadeDelete ? kCascadeDeletes : 0) |
                          (uniqueIndexOver(*child, cc) != nullptr ? kOneToOne : 0);

    TableLayoutWriter::Definition parentDef = schema_.storedDefinition(*parent);
    TableLayoutWriter::Definition otherDef;
    if (!self) {
        otherDef = schema_.storedDefinition(*child);
    }
    TableLayoutWriter::Definition& childDef = self ? parentDef : otherDef;
    if (parentDef.indexes.size() != parent->indexes.size() ||
        childDef.indexes.size() != child->indexes.size()) {
        ByteView::corrupt("the index entries of table '" + r.child + "' are out of step");
    }
    // The child's entry shares the physical index of another index over the same fields.
    int shared = -1;
    for (std::size_t k = 0; k < child->realIndexes.size() && shared < 0; ++k) {
        if (sameColumns(child->realIndexes[k], cc) && ascending(child->realIndexes[k])) {
            shared = static_cast<int>(k);
        }
    }
    const auto parentNumber = static_cast<std::uint32_t>(parentDef.indexes.size());
    const auto childNumber =
        self ? parentNumber + 1 : static_cast<std::uint32_t>(childDef.indexes.size());
    const std::string parentName = parentEntryName(*parent, parentNumber);

    atomically([&] {
        Pager& pager = db_->pager();
        std::uint32_t childReal = 0;
        if (shared >= 0) {
            childReal = static_cast<std::uint32_t>(shared);
        } else {
            const std::uint32_t root = PageAllocator::allocate(pager);
            IndexBuilder(format(), child->defPage).writeEmptyLeaf(pager.modify(root));
            const std::uint32_t mapPage = schema_.newMapPage(1);
            {
                PageBuffer& buf = pager.modify(mapPage);
                auto bounds = DataPageWriter::rowBounds(buf, 0);
                putU32(buf.data() + bounds.first + 1, root);
                buf[bounds.first + 5] = 0x01;
            }
            std::vector<TableLayoutWriter::IndexColumnSpec> cols;
            for (int k : cc) {
                cols.push_back({child->columns[static_cast<std::size_t>(k)].number, true});
            }
            childReal = TableLayoutWriter::addRealIndex(childDef, cols, 0, root,
                                                        RowId::pointer(mapPage, 0));
        }
        addEntry(parentDef, parentName, static_cast<std::uint32_t>(key->realIndex), kParentSide,
                 childNumber, child->defPage, r);
        addEntry(childDef, r.name, childReal, kChildSide, parentNumber, parent->defPage, r);
        schema_.rewriteLayout(*parent, parentDef);
        if (!self) {
            schema_.rewriteLayout(*child, childDef);
        }
        db_->reload();

        auto rels = systemTable(*db_, "MSysRelationships");
        TableWriter writer(db_, rels);
        schema_.attach(writer);
        for (std::size_t k = 0; k < pc.size(); ++k) {
            std::vector<Value> row(rels->columns.size());
            row[column(*rels, "szRelationship")] = Value::text(r.name);
            row[column(*rels, "grbit")] = Value::longInt(static_cast<std::int32_t>(flags));
            row[column(*rels, "ccolumn")] = Value::longInt(static_cast<std::int32_t>(pc.size()));
            row[column(*rels, "icolumn")] = Value::longInt(static_cast<std::int32_t>(k));
            row[column(*rels, "szObject")] = Value::text(child->name);
            row[column(*rels, "szColumn")] =
                Value::text(child->columns[static_cast<std::size_t>(cc[k])].name);
            row[column(*rels, "szReferencedObject")] = Value::text(parent->name);
            row[column(*rels, "szReferencedColumn")] =
                Value::text(parent->columns[static_cast<std::size_t>(pc[k])].name);
            writer.insertRow(std::move(row));
        }
        registerRelationship(r.name);
        if (shared < 0 && child->rowCount > 0) {
            db_->reload();
            upkeep_->rebuild(*db_->findTable(child->name));
        }
    });
}

void RelationshipWriter::drop(const std::string& table, const std::string& name) {
    schema_.requireUpkeep("Deleting a relationship");
    const Rows found = relationshipRows(name);
    if (found.rows.empty() ||
        !(NameFold::equal(found.child, table) || NameFold::equal(found.parent, table))) {
        throw notFound();
    }
    auto parent = db_->findTable(found.parent);
    auto child = db_->findTable(found.child);

    // The two entries: the child's over the child's fields referring to the parent, and the
    // parent's entry it names.
    std::map<std::uint32_t, std::set<std::uint32_t>> removed; // by definition page: numbers
    if (parent && child) {
        std::vector<int> cc;
        for (const auto& [at, pair] : found.pairs) {
            cc.push_back(child->findColumn(pair.first));
        }
        const IndexDef* childEntry = nullptr;
        for (const IndexDef& x : child->indexes) {
            if (!x.foreign() || x.relatedTablePage != parent->defPage || x.realIndex < 0 ||
                !sameColumns(child->realIndexes.at(static_cast<std::size_t>(x.realIndex)), cc)) {
                continue;
            }
            if (childEntry == nullptr || NameFold::equal(x.name, found.name)) {
                childEntry = &x;
            }
        }
        if (childEntry != nullptr) {
            removed[child->defPage].insert(static_cast<std::uint32_t>(childEntry->number));
            for (const IndexDef& x : parent->indexes) {
                if (x.foreign() && x.relatedTablePage == child->defPage &&
                    x.number == childEntry->relatedIndex &&
                    x.relatedIndex == static_cast<std::int32_t>(childEntry->number)) {
                    removed[parent->defPage].insert(static_cast<std::uint32_t>(x.number));
                }
            }
        }
    }

    atomically([&] {
        {
            TableWriter writer(db_, systemTable(*db_, "MSysRelationships"));
            schema_.attach(writer);
            for (const RowId& r : found.rows) {
                writer.deleteRow(r);
            }
        }
        unregisterRelationship(found.name);
        removeEntries(removed);
    });
}

void RelationshipWriter::removeEntries(
    const std::map<std::uint32_t, std::set<std::uint32_t>>& removed) {
    if (removed.empty()) {
        return;
    }
    const TableLayoutFormat& L = TableLayoutFormat::of(format());
    const Entry entry{L};
    // An entry keeps its place among the others: numbers close up past the removed ones, in
    // its own table and in the entries of other tables that refer to it.
    auto renumber = [&](std::uint32_t page, std::uint32_t number) {
        auto it = removed.find(page);
        if (it == removed.end()) {
            return number;
        }
        const auto below = std::count_if(it->second.begin(), it->second.end(),
                                         [&](std::uint32_t n) { return n < number; });
        return number - static_cast<std::uint32_t>(below);
    };
    std::vector<std::shared_ptr<const TableLayout>> layouts;
    for (const CatalogEntry& e : db_->tables()) {
        if (e.type == Catalog::kLocalTable) {
            layouts.push_back(db_->tableDef(e));
        }
    }
    for (const auto& t : layouts) {
        const bool own = removed.contains(t->defPage);
        const bool refers = std::any_of(t->indexes.begin(), t->indexes.end(), [&](const auto& x) {
            return x.foreign() && removed.contains(x.relatedTablePage);
        });
        if (!own && !refers) {
            continue;
        }
        TableLayoutWriter::Definition def = schema_.storedDefinition(*t);
        std::set<std::uint32_t> freed; // physical indexes of the removed entries
        if (own) {
            const std::set<std::uint32_t>& gone = removed.at(t->defPage);
            for (const auto& x : def.indexes) {
                if (gone.contains(entry.number(x))) {
                    freed.insert(entry.real(x));
                }
            }
            std::erase_if(def.indexes,
                          [&](const auto& x) { return gone.contains(entry.number(x)); });
        }
        for (auto& x : def.indexes) {
            entry.set(x, L.indexNumberAt, renumber(t->defPage, entry.number(x)));
            if (entry.foreign(x)) {
                entry.set(x, L.indexRelatedAt,
                          renumber(entry.relatedTable(x), entry.relatedIndex(x)));
            }
        }
        // A physical index no entry uses any more goes, with its pages.
        std::vector<std::uint32_t> unused;
        for (std::uint32_t k : freed) {
            if (k < def.realIndexes.size() &&
                std::none_of(def.indexes.begin(), def.indexes.end(),
                             [&](const auto& x) { return entry.real(x) == k; })) {
                unused.push_back(k);
            }
        }
        for (auto k = unused.rbegin(); k != unused.rend(); ++k) {
            def.realIndexes.erase(def.realIndexes.begin() + static_cast<std::ptrdiff_t>(*k));
            for (auto& x : def.indexes) {
                if (entry.real(x) > *k) {
                    entry.set(x, L.indexRealAt, entry.real(x) - 1);
                }
            }
        }
        schema_.rewriteLayout(*t, def);
        for (std::uint32_t k : unused) {
            schema_.freeIndexPages(*t, t->realIndexes.at(k));
        }
    }
}

void RelationshipWriter::placeNewIndex(const TableLayout& table,
                                       TableLayoutWriter::Definition& def) {
    if (def.indexes.empty() || std::none_of(table.indexes.begin(), table.indexes.end(),
                                            [](const IndexDef& x) { return x.foreign(); })) {
        return;
    }
    const TableLayoutFormat& L = def.layout();
    const Entry entry{L};
    TableLayoutWriter::Index& added = def.indexes.back();
    const auto others = static_cast<std::ptrdiff_t>(def.indexes.size() - 1);
    std::uint32_t plain = 0;   // the plain entries before this one
    std::uint32_t realEnd = 0; // the physical indexes they hold
    bool realShared = false;   // another entry holds the new one's physical index
    for (auto x = def.indexes.begin(); x != def.indexes.begin() + others; ++x) {
        if (!entry.foreign(*x)) {
            ++plain;
            realEnd = std::max(realEnd, entry.real(*x) + 1);
        }
        realShared = realShared || entry.real(*x) == entry.real(added);
    }
    // Entries numbered from `plain` on move up by one, here and where they are referred to.
    auto moved = [&](std::uint32_t page, std::uint32_t number) {
        return page == table.defPage && number >= plain ? number + 1 : number;
    };
    for (auto x = def.indexes.begin(); x != def.indexes.begin() + others; ++x) {
        entry.set(*x, L.indexNumberAt, moved(table.defPage, entry.number(*x)));
        if (entry.foreign(*x)) {
            entry.set(*x, L.indexRelatedAt, moved(entry.relatedTable(*x), entry.relatedIndex(*x)));
        }
    }
    entry.set(added, L.indexNumberAt, plain);
    // Its own physical index goes after those of the plain entries.
    const std::uint32_t real = entry.real(added);
    if (!realShared && real + 1 == def.realIndexes.size() && realEnd < real) {
        std::rotate(def.realIndexes.begin() + realEnd, def.realIndexes.end() - 1,
                    def.realIndexes.end());
        for (auto x = def.indexes.begin(); x != def.indexes.begin() + others; ++x) {
            if (entry.real(*x) >= realEnd) {
                entry.set(*x, L.indexRealAt, entry.real(*x) + 1);
            }
        }
        entry.set(added, L.indexRealAt, realEnd);
    }
    // The other tables' entries that refer to this table's moved ones.
    for (const CatalogEntry& e : db_->tables()) {
        if (e.type != Catalog::kLocalTable || e.defPage == table.defPage) {
            continue;
        }
        auto other = db_->tableDef(e);
        if (std::none_of(other->indexes.begin(), other->indexes.end(), [&](const IndexDef& x) {
                return x.foreign() && x.relatedTablePage == table.defPage &&
                       x.relatedIndex >= static_cast<std::int32_t>(plain);
            })) {
            continue;
        }
        TableLayoutWriter::Definition otherDef = schema_.storedDefinition(*other);
        for (auto& x : otherDef.indexes) {
            if (entry.foreign(x)) {
                entry.set(x, L.indexRelatedAt, moved(entry.relatedTable(x), entry.relatedIndex(x)));
            }
        }
        schema_.rewriteLayout(*other, otherDef);
    }
}

} // namespace corvane::jet
