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
//
// What was dropped is not forgotten at once: the last few catalogs and the last few
// definitions of each definition page are held with the pages they were read from, as they
// were then, and one is taken back when the file holds those pages again byte for byte (a page
// changed and put back, a transaction rolled back), which is what reading it again would give.
struct JetDatabase::Impl : Pager::ChangeListener {
    std::shared_ptr<Pager> pager;
    DatabaseHeader header;
    std::unique_ptr<TextCodec> codec;
    std::unique_ptr<LongValueReader> longValues;

    // The pages a structure was decoded from, each as it was then (page buffers never change),
    // and what of the file's size the decoding relied on. A page found again with the same
    // bytes in another buffer is held in that one, so that the two are not both kept.
    struct Basis {
        mutable std::vector<std::pair<std::uint32_t, PagePtr>> pages; // by page number
        bool sizeUsed = false;
        std::uint32_t leastPages = 0;
        std::uint32_t pageCount = 0; // the file's pages then

        static Basis of(Pager& pager, const Pager::ReadTrace& trace) {
            Basis b{{}, trace.sizeUsed(), trace.leastPages(), pager.pageCount()};
            for (std::uint32_t p : trace.pages()) {
                if (p < b.pageCount) {
                    b.pages.emplace_back(p, pager.read(p));
                }
            }
            return b;
        }
        bool restsOn(std::uint32_t n) const {
            auto it = std::lower_bound(pages.begin(), pages.end(), n,
                                       [](const auto& e, std::uint32_t v) { return e.first < v; });
            return it != pages.end() && it->first == n;
        }
        // Whether a file grown or shrunk to `count` pages may decode otherwise: grown, when the
        // decoding relied on where the file ended; shrunk, when it took the file to be longer
        // or read a page that is gone.
        bool goesWith(std::uint32_t count, bool shrank) const {
            if (!shrank) {
                return sizeUsed;
            }
            return leastPages > count || (!pages.empty() && pages.back().first >= count);
        }
        // Whether decoding again now would read just what was read then: the same bytes on
        // every page and a file whose size tells the decoding nothing new. When it would, the
        // traces of this thread hear of the pages and the size as they would from that reading.
        bool holds(Pager& pg) const {
            const std::uint32_t count = pg.pageCount();
            if (sizeUsed ? count != pageCount : count < leastPages) {
                return false;
            }
            for (auto& [n, was] : pages) {
                if (n >= count) {
                    return false;
                }
                PagePtr now = pg.read(n);
                if (now != was) {
                    if (*now != *was) {
                        return false;
                    }
                    was = std::move(now);
                }
            }
            if (sizeUsed) {
                pg.noteSizeUsed();
            }
            pg.noteSizeAtLeast(leastPages);
            return true;
        }
    };

    // How many dropped catalogs, and dropped definitions of one definition page, are held.
    static constexpr std::size_t kEarlier = 3;
    // Definition pages whose dropped definitions are held at most (a damaged catalog names
    // pages at random).
    static constexpr std::size_t kEarlierDefPages = 256;

    // The catalog's own definition, which a catalog read starts from, held apart: a change of
    // the catalog's rows leaves it as it was.
    struct CatalogDef {
        std::shared_ptr<const TableLayout> def;
        Basis basis;
    };
    std::vector<CatalogDef> catalogDefs; // the last read or taken back first
    std::shared_ptr<const TableLayout> catalogDef() {
        for (auto it = catalogDefs.begin(); it != catalogDefs.end(); ++it) {
            if (it->basis.holds(*pager)) {
                // Those read since came from states the file has left.
                catalogDefs.erase(catalogDefs.begin(), it);
                return catalogDefs.front().def;
            }
        }
        Pager::ReadTrace trace(*pager);
        auto def =
            std::make_shared<const TableLayout>(Catalog::definition(*pager, header.format, *codec));
        putFirst(catalogDefs, CatalogDef{std::move(def), Basis::of(*pager, trace)},
                 [](const CatalogDef&, const CatalogDef&) { return false; });
        return catalogDefs.front().def;
    }

    struct CatalogRead {
        std::vector<CatalogEntry> entries;
        std::unordered_map<std::u16string, std::size_t> byName; // folded name: first such entry
        Basis basis;
    };
    struct Kept {
        std::shared_ptr<const TableLayout> def;
        Basis basis;
        // The catalog row it was made for: a caller may hand in a row of an older catalog.
        std::vector<std::uint8_t> properties;
        bool propertiesUnreadable = false;
        bool madeFor(const CatalogEntry& e) const {
            return def->name == e.name && propertiesUnreadable == e.propertiesUnreadable &&
                   properties == e.properties;
        }
    };
    // The catalog in use (null: read or take one back when next asked); the one dropped last,
    // kept alive so that a caller still walking it when a page under it changed reads on
    // safely; and those that may be taken back, the last dropped first. One taken back takes
    // those dropped after it along: they were read from states the file has left.
    std::shared_ptr<const CatalogRead> catalog;
    std::shared_ptr<const CatalogRead> lastDropped;
    std::vector<std::shared_ptr<const CatalogRead>> earlierCatalogs;
    std::map<std::uint32_t, Kept> defs; // by definition page
    // The node of the definition dropped last, for the next one kept: a definition dropped by
    // a change and taken back by its rollback costs no allocation. So does its entry in
    // defsOnPage and earlierDefs, each left in place (empty) when it empties.
    // (Held behind a pointer, made at the first drop: the node type cannot be a member of the
    // class whose nested types it holds.)
    std::unique_ptr<std::map<std::uint32_t, Kept>::node_type> spareDef;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> defsOnPage;
    std::vector<std::uint32_t> resting; // pageChanged's, kept for its room
    std::size_t sizeUsingDefs = 0;
    // Definitions that may be taken back, by definition page, the last dropped first; as with
    // the catalogs, one taken back takes those dropped after it along.
    std::unordered_map<std::uint32_t, std::vector<Kept>> earlierDefs;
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

    // Puts `item` first in `list` (once), keeping kEarlier at most.
    template <typename T, typename Same>
    static void putFirst(std::vector<T>& list, T item, Same same) {
        std::erase_if(list, [&](const T& e) { return same(e, item); });
        list.insert(list.begin(), std::move(item));
        if (list.size() > kEarlier) {
            list.resize(kEarlier);
        }
    }

    void useCatalog(std::shared_ptr<const CatalogRead> read) {
        for (const CatalogEntry& e : read->entries) {
            watch(e.defPage);
        }
        catalog = std::move(read);
    }

    void keepDef(std::uint32_t defPage, Kept kept) {
        for (const auto& page : kept.basis.pages) {
            defsOnPage[page.first].push_back(defPage);
        }
        sizeUsingDefs += kept.basis.sizeUsed ? 1 : 0;
        for (std::uint32_t p : kept.def->defPages) {
            watch(p);
        }
        watch(kept.def->usedPagesRow >> 8);
        watch(kept.def->freePagesRow >> 8);
        if (!spareDef || spareDef->empty()) {
            defs.emplace(defPage, std::move(kept));
            return;
        }
        spareDef->key() = defPage;
        spareDef->mapped() = std::move(kept);
        auto put = defs.insert(std::move(*spareDef));
        if (!put.inserted) {
            *spareDef = std::move(put.node);
        }
    }

    void dropDef(std::uint32_t defPage) {
        auto it = defs.find(defPage);
        if (it == defs.end()) {
            return;
        }
        for (const auto& page : it->second.basis.pages) {
            auto on = defsOnPage.find(page.first);
            if (on != defsOnPage.end()) {
                std::erase(on->second, defPage);
            }
        }
        sizeUsingDefs -= it->second.basis.sizeUsed ? 1 : 0;
        if (earlierDefs.size() >= kEarlierDefPages && earlierDefs.count(defPage) == 0) {
            earlierDefs.clear();
        }
        putFirst(earlierDefs[defPage], std::move(it->second),
                 [](const Kept& a, const Kept& b) { return a.def == b.def; });
        if (!spareDef) {
            spareDef = std::make_unique<std::map<std::uint32_t, Kept>::node_type>();
        }
        *spareDef = defs.extract(it);
    }

    void dropCatalog() {
        if (catalog) {
            lastDropped = catalog;
            putFirst(earlierCatalogs, std::move(catalog),
                     [](const auto& a, const auto& b) { return a == b; });
        }
        catalog.reset();
    }

    void dropAll() {
        dropCatalog();
        while (!defs.empty()) {
            dropDef(defs.begin()->first);
        }
    }

    // A definition kept when the catalog goes is taken again only for a catalog row it was
    // made for (Kept::madeFor), so that the definitions of the rows a change left alone need
    // not be read again.
    void pageChanged(std::uint32_t n) noexcept override {
        if (catalog && catalog->basis.restsOn(n)) {
            dropCatalog();
        }
        auto on = defsOnPage.find(n);
        if (on != defsOnPage.end() && !on->second.empty()) {
            resting.swap(on->second);
            for (std::uint32_t defPage : resting) {
                dropDef(defPage);
            }
            resting.clear();
            on->second.swap(resting); // defsOnPage gains no entries while dropping
        }
    }

    void sizeChanged(std::uint32_t pages, bool shrank) noexcept override {
        // Pages a rollback took away were changed pages and are told of one by one.
        if (catalog && catalog->basis.goesWith(pages, shrank)) {
            dropCatalog();
        }
        if (shrank || sizeUsingDefs > 0) {
            std::vector<std::uint32_t> going;
            for (const auto& [page, kept] : defs) {
                if (kept.basis.goesWith(pages, shrank)) {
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
        auto& earlier = m.earlierCatalogs;
        for (auto it = earlier.begin(); it != earlier.end(); ++it) {
            if ((*it)->basis.holds(*m.pager)) {
                m.useCatalog(*it);
                earlier.erase(earlier.begin(), it + 1);
                (void)m.catalogDef(); // takes back the definition it was read with, as well
                return m.catalog->entries;
            }
        }
        Pager::ReadTrace trace(*m.pager);
        auto read = std::make_shared<Impl::CatalogRead>();
        const std::shared_ptr<const TableLayout> def = m.catalogDef();
        read->entries = Catalog::read(*m.pager, m.header.format, *m.codec, *m.longValues, *def);
        for (std::size_t k = 0; k < read->entries.size(); ++k) {
            read->byName.emplace(NameFold::fold(read->entries[k].name), k);
        }
        read->basis = Impl::Basis::of(*m.pager, trace);
        m.useCatalog(std::move(read));
    }
    return m.catalog->entries;
}

std::shared_ptr<const TableLayout> JetDatabase::findTable(std::string_view name) {
    const std::vector<CatalogEntry>& entries = tables();
    const auto& byName = impl_->catalog->byName;
    auto it = byName.find(NameFold::fold(name));
    return it == byName.end() ? nullptr : tableDef(entries[it->second]);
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
    if (auto earlier = m.earlierDefs.find(entry.defPage); earlier != m.earlierDefs.end()) {
        std::vector<Impl::Kept>& list = earlier->second;
        for (auto k = list.begin(); k != list.end(); ++k) {
            if (k->madeFor(entry) && k->basis.holds(*m.pager)) {
                Impl::Kept kept = std::move(*k);
                list.erase(list.begin(), k + 1);
                auto def = kept.def;
                m.keepDef(entry.defPage, std::move(kept));
                return def;
            }
        }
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
    m.keepDef(entry.defPage, Impl::Kept{def, Impl::Basis::of(*m.pager, trace), entry.properties,
                                        entry.propertiesUnreadable});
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
        auto mapFits = [&](std::uint32_t row, const char* what) { // no text made unless refused
            if (row == 0) {
                return;
            }
            if ((row >> 8) >= pages) {
                ByteView::corrupt(std::string("the ") + what + " of " + table +
                                  " lies beyond the end of the file");
            }
            if (UsageMap::listedBeyondEnd(pager, impl_->header.format, row) > 0) {
                ByteView::corrupt(std::string("the ") + what + " of " + table +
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
    impl_->earlierCatalogs.clear();
    impl_->lastDropped.reset();
    impl_->catalogDefs.clear();
    impl_->earlierDefs.clear();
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
