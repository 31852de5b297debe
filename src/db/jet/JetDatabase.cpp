#include "db/jet/JetDatabase.h"

#include "core/DbError.h"
#include "db/jet/rows/LongValueReader.h"
#include "db/jet/rows/RowDecoder.h"
#include "db/jet/rows/RowWalker.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/Catalog.h"
#include "db/jet/schema/NameFold.h"
#include "db/jet/schema/PropertyBlock.h"
#include "db/jet/schema/TableLayoutParser.h"
#include "db/jet/space/UsageMap.h"

#include <algorithm>
#include <map>
#include <optional>

namespace corvane::jet {

struct JetDatabase::Impl {
    std::shared_ptr<Pager> pager;
    DatabaseHeader header;
    std::unique_ptr<TextCodec> codec;
    std::unique_ptr<LongValueReader> longValues;
    std::optional<std::vector<CatalogEntry>> catalog;
    std::map<std::uint32_t, std::shared_ptr<const TableLayout>> defs;
};

JetDatabase::JetDatabase() : impl_(std::make_unique<Impl>()) {}
JetDatabase::~JetDatabase() = default;

std::shared_ptr<JetDatabase> JetDatabase::open(const std::string& path, Pager::Mode mode) {
    std::shared_ptr<JetDatabase> db(new JetDatabase());
    Impl& m = *db->impl_;
    m.pager = Pager::open(path, mode);
    m.header = JetHeader::read(*m.pager);
    m.codec = std::make_unique<TextCodec>(m.header.format, m.header.codePage);
    m.longValues = std::make_unique<LongValueReader>(*m.pager, m.header.format);
    db->tables(); // a file whose catalog cannot be read is not a usable database
    // A journal names the pages of the tables' definitions and usage maps known so far, so
    // that it fits no file in which another program has changed a table since.
    std::weak_ptr<JetDatabase> weak = db;
    m.pager->setWatchedPages([weak] {
        std::vector<std::uint32_t> pages;
        if (auto self = weak.lock()) {
            const Impl& known = *self->impl_;
            for (const auto& [page, def] : known.defs) {
                pages.insert(pages.end(), def->defPages.begin(), def->defPages.end());
                pages.push_back(def->usedPagesRow >> 8);
                pages.push_back(def->freePagesRow >> 8);
            }
            if (known.catalog) {
                for (const auto& e : *known.catalog) {
                    pages.push_back(e.defPage);
                }
            }
        }
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        return pages;
    });
    return db;
}

const DatabaseHeader& JetDatabase::header() const {
    return impl_->header;
}
Pager& JetDatabase::pager() {
    return *impl_->pager;
}

const std::vector<CatalogEntry>& JetDatabase::tables() {
    if (!impl_->catalog) {
        impl_->catalog =
            Catalog::read(*impl_->pager, impl_->header.format, *impl_->codec, *impl_->longValues);
    }
    return *impl_->catalog;
}

std::shared_ptr<const TableLayout> JetDatabase::findTable(std::string_view name) {
    for (const auto& e : tables()) {
        if (NameFold::equal(e.name, name)) {
            return tableDef(e);
        }
    }
    return nullptr;
}

std::shared_ptr<const TableLayout> JetDatabase::tableDef(const CatalogEntry& entry) {
    auto it = impl_->defs.find(entry.defPage);
    if (it != impl_->defs.end()) {
        return it->second;
    }
    TableLayoutParser parser(*impl_->pager, impl_->header.format, *impl_->codec);
    TableLayout parsed = parser.read(entry.defPage, entry.name);
    if (entry.propertiesUnreadable) {
        ByteView::corrupt("the field properties of table '" + entry.name + "' are damaged");
    }
    try {
        PropertyBlock::parse(ByteView(entry.properties), *impl_->codec).applyTo(parsed);
    } catch (const DbError& e) {
        if (e.number() != err::CorruptDatabase) {
            throw;
        }
        ByteView::corrupt("the field properties of table '" + entry.name + "' are damaged");
    }
    auto def = std::make_shared<const TableLayout>(std::move(parsed));
    impl_->defs.emplace(entry.defPage, def);
    return def;
}

TableScanner JetDatabase::scan(std::shared_ptr<const TableLayout> table, std::vector<int> columns) {
    return TableScanner(shared_from_this(), std::move(table), std::move(columns));
}

TableScanner JetDatabase::scan(std::shared_ptr<const TableLayout> table) {
    std::vector<int> all;
    for (std::size_t k = 0; k < table->columns.size(); ++k) {
        all.push_back(static_cast<int>(k));
    }
    return scan(std::move(table), std::move(all));
}

void JetDatabase::checkBeforeWriting() {
    Pager& pager = *impl_->pager;
    const std::uint32_t pages = pager.pageCount();
    for (const CatalogEntry& e : tables()) {
        if (e.type != 1 || (e.system && !NameFold::equal(e.name, "MSysObjects"))) {
            continue;
        }
        const std::string table = "table '" + e.name + "'";
        if (e.defPage == 0 || e.defPage >= pages) {
            ByteView::corrupt("the definition of " + table + " lies beyond the end of the file");
        }
        auto def = tableDef(e);
        auto mapFits = [&](std::uint32_t row, const std::string& what) {
            if (row == 0) {
                return;
            }
            if ((row >> 8) >= pages) {
                ByteView::corrupt("the " + what + " of " + table +
                                  " lies beyond the end of the file");
            }
            if (UsageMap::read(pager, impl_->header.format, row).pagesBeyondEnd() > 0) {
                ByteView::corrupt("the " + what + " of " + table +
                                  " lists pages beyond the end of the file");
            }
        };
        mapFits(def->usedPagesRow, "map of the pages");
        mapFits(def->freePagesRow, "map of the pages with free space");
        for (const RealIndexDef& index : def->realIndexes) {
            if (index.firstPage >= pages) {
                ByteView::corrupt("an index of " + table + " starts beyond the end of the file");
            }
            mapFits(index.usedPagesRow, "map of an index's pages");
        }
    }
}

void JetDatabase::reload() {
    impl_->pager->dropCache();
    impl_->catalog.reset();
    impl_->defs.clear();
}

// ---- TableScanner

struct TableScanner::State {
    std::shared_ptr<JetDatabase> db;
    std::shared_ptr<const TableLayout> table;
    std::vector<int> columns;
    RowWalker walker;
    RowDecoder decoder;
    std::vector<Value> values;
    RowId rowId;
    bool onRow = false;

    State(std::shared_ptr<JetDatabase> d, std::shared_ptr<const TableLayout> t, std::vector<int> c)
        : db(std::move(d)), table(std::move(t)), columns(std::move(c)),
          walker(*db->impl_->pager, db->impl_->header.format, *table),
          decoder(*table, db->impl_->header.format, *db->impl_->codec, *db->impl_->longValues) {}
};

TableScanner::TableScanner(std::shared_ptr<JetDatabase> db,
                           std::shared_ptr<const TableLayout> table, std::vector<int> columns) {
    if (!db || !table) {
        throw DbError(err::ItemNotFound, "Item not found in this collection: no table to scan.");
    }
    for (int c : columns) {
        if (c < 0 || static_cast<std::size_t>(c) >= table->columns.size()) {
            throw DbError(err::ItemNotFound, "Item not found in this collection: table '" +
                                                 table->name + "' has no field number " +
                                                 std::to_string(c) + ".");
        }
    }
    state_ = std::make_unique<State>(std::move(db), std::move(table), std::move(columns));
}

TableScanner::~TableScanner() = default;
TableScanner::TableScanner(TableScanner&&) noexcept = default;
TableScanner& TableScanner::operator=(TableScanner&&) noexcept = default;

bool TableScanner::next() {
    State& s = *state_;
    ByteView bytes;
    if (!s.walker.next(bytes, s.rowId.page, s.rowId.row)) {
        s.onRow = false;
        s.values.clear();
        return false;
    }
    s.decoder.decode(bytes, s.columns, s.values);
    s.onRow = true;
    return true;
}

const Value& TableScanner::value(std::size_t i) const {
    if (!state_->onRow) {
        throw DbError(err::NoCurrentRecord, "No current record.");
    }
    return state_->values.at(i);
}

RowId TableScanner::rowId() const {
    return state_->rowId;
}

} // namespace corvane::jet
