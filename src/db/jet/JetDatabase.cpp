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
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace corvane::jet {

// The catalog and the parsed table definitions are kept from one use to the next, each with
// the pages it was decoded from (Pager::ReadTrace). The Pager tells of every page that changes,
// whoever changes it (a row or a definition written, a rollback putting pages back), and what
// was built from that page is dropped, to be read again when next asked for. A definition
// also rests on its catalog row (the name and the field properties): one kept across a change
// of the catalog is taken again only for a row equal to the one it was made for. What a reader took
// from the file's end (pages left out beyond it) goes when the file grows, what needed the file to
// be of a size goes when it shrinks below.
struct JetDatabase::Impl : Pager::ChangeListener {
    std::shared_ptr<Pager> pager;
    DatabaseHeader header;
    std::unique_ptr<TextCodec> codec;
    std::unique_ptr<LongValueReader> longValues;

    struct Kept {
        std::shared_ptr<const TableLayout> def;
        std::vector<std::uint32_t> pages;
        bool sizeUsed = false;
        std::uint32_t leastPages = 0;
        // The catalog row it was made for: a caller may hand in a row of an older catalog.
        std::vector<std::uint8_t> properties;
        bool propertiesUnreadable = false;
        bool madeFor(const CatalogEntry& e) const {
            return def->name == e.name && propertiesUnreadable == e.propertiesUnreadable &&
                   properties == e.properties;
        }
    };
    // The catalog in use (null: read it when next asked) and the one before it, kept alive so
    // that a caller still walking it when a page under it changed reads on safely.
    std::shared_ptr<const std::vector<CatalogEntry>> catalog;
    std::shared_ptr<const std::vector<CatalogEntry>> previousCatalog;
    std::unordered_map<std::u16string, std::size_t> byName; // folded name: first such entry
    std::unordered_set<std::uint32_t> catalogPages;
    bool catalogSizeUsed = false;
    std::uint32_t catalogLeastPages = 0;
    std::map<std::uint32_t, Kept> defs; // by definition page
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> defsOnPage;
    std::size_t sizeUsingDefs = 0;
    // Every definition and usage map page known since the last reload, for the journal.
    std::set<std::uint32_t> watched;
    // A page beyond the end is none of the file's: a damaged definition or catalog row names
    // it, and keeping it would only grow the set with every damaged read.
    void watch(std::uint32_t page) {
        if (page < pager->pageCount()) {
            watched.insert(page);
        }
    }

    ~Impl() override {
        if (pager) {
            pager->removeListener(this);
        }
    }

    void dropDef(std::uint32_t defPage) {
        auto it = defs.find(defPage);
        if (it == defs.end()) {
            return;
        }
        for (std::uint32_t p : it->second.pages) {
            auto on = defsOnPage.find(p);
            if (on != defsOnPage.end()) {
                std::erase(on->second, defPage);
                if (on->second.empty()) {
                    defsOnPage.erase(on);
                }
            }
        }
        sizeUsingDefs -= it->second.sizeUsed ? 1 : 0;
        defs.erase(it);
    }

    void dropCatalog() {
        if (catalog) {
            previousCatalog = std::move(catalog);
        }
        catalog.reset();
        byName.clear();
        catalogPages.clear();
        catalogSizeUsed = false;
        catalogLeastPages = 0;
    }

    void dropAll() {
        dropCatalog();
        defs.clear();
        defsOnPage.clear();
        sizeUsingDefs = 0;
    }

    // A definition kept when the catalog goes is taken again only for a catalog row it was
    // made for (Kept::madeFor), so that the definitions of the rows a change left alone need
    // not be read again.
    void pageChanged(std::uint32_t n) noexcept override {
        if (catalogPages.count(n) != 0) {
            dropCatalog();
        }
        auto on = defsOnPage.find(n);
        if (on != defsOnPage.end()) {
            const std::vector<std::uint32_t> resting = std::move(on->second);
            defsOnPage.erase(on);
            for (std::uint32_t defPage : resting) {
                dropDef(defPage);
            }
        }
    }

    void sizeChanged(std::uint32_t pages, bool shrank) noexcept override {
        // Pages a rollback took away were changed pages and are told of one by one.
        if (shrank ? catalogLeastPages > pages : catalogSizeUsed) {
            dropCatalog();
        }
        if (shrank || sizeUsingDefs > 0) {
            std::vector<std::uint32_t> going;
            for (const auto& [page, kept] : defs) {
                if (shrank ? kept.leastPages > pages : kept.sizeUsed) {
                    going.push_back(page);
                }
            }
            for (std::uint32_t page : going) {
                dropDef(page);
            }
        }
    }

    void everythingChanged() noexcept override { dropAll(); }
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
    m.pager->addListener(&m);
    db->tables(); // a file whose catalog cannot be read is not a usable database
    // A journal names the pages of the tables' definitions and usage maps known so far, so
    // that it fits no file in which another program has changed a table since.
    std::weak_ptr<JetDatabase> weak = db;
    m.pager->setWatchedPages([weak] {
        std::vector<std::uint32_t> pages;
        if (auto self = weak.lock()) {
            const std::set<std::uint32_t>& known = self->impl_->watched;
            pages.assign(known.begin(), known.end());
        }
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
    Impl& m = *impl_;
    if (!m.catalog) {
        Pager::ReadTrace trace(*m.pager);
        auto read = std::make_shared<const std::vector<CatalogEntry>>(
            Catalog::read(*m.pager, m.header.format, *m.codec, *m.longValues));
        std::unordered_map<std::u16string, std::size_t> byName;
        for (std::size_t k = 0; k < read->size(); ++k) {
            byName.emplace(NameFold::fold((*read)[k].name), k);
            m.watch((*read)[k].defPage);
        }
        const std::vector<std::uint32_t> pages = trace.pages();
        m.catalogPages = std::unordered_set<std::uint32_t>(pages.begin(), pages.end());
        m.catalogSizeUsed = trace.sizeUsed();
        m.catalogLeastPages = trace.leastPages();
        m.byName = std::move(byName);
        m.catalog = std::move(read);
    }
    return *m.catalog;
}

std::shared_ptr<const TableLayout> JetDatabase::findTable(std::string_view name) {
    const std::vector<CatalogEntry>& entries = tables();
    auto it = impl_->byName.find(NameFold::fold(name));
    return it == impl_->byName.end() ? nullptr : tableDef(entries[it->second]);
}

std::shared_ptr<const TableLayout> JetDatabase::tableDef(const CatalogEntry& entry) {
    Impl& m = *impl_;
    auto it = m.defs.find(entry.defPage);
    if (it != m.defs.end()) {
        if (it->second.madeFor(entry)) {
            return it->second.def;
        }
        m.dropDef(entry.defPage);
    }
    Pager::ReadTrace trace(*m.pager);
    TableLayoutParser parser(*m.pager, m.header.format, *m.codec);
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
    auto def = std::make_shared<TableLayout>(std::move(parsed));
    def->indexColumnNames();
    Impl::Kept kept{def,
                    trace.pages(),
                    trace.sizeUsed(),
                    trace.leastPages(),
                    entry.properties,
                    entry.propertiesUnreadable};
    for (std::uint32_t p : kept.pages) {
        m.defsOnPage[p].push_back(entry.defPage);
    }
    m.sizeUsingDefs += kept.sizeUsed ? 1 : 0;
    for (std::uint32_t p : def->defPages) {
        m.watch(p);
    }
    m.watch(def->usedPagesRow >> 8);
    m.watch(def->freePagesRow >> 8);
    m.defs.emplace(entry.defPage, std::move(kept));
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
    impl_->pager->dropCache(); // tells this database too: the catalog and definitions go
    impl_->dropAll();
    impl_->watched.clear();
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
