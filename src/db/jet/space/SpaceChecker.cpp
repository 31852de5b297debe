#include "db/jet/space/SpaceChecker.h"

#include "core/DbError.h"
#include "db/jet/rows/LongValueWriter.h"
#include "db/jet/rows/RowWalker.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/TableLayoutParser.h"
#include "db/jet/schema/TableLayoutWriter.h"
#include "db/jet/space/DataPage.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/UsageMap.h"
#include "db/jet/space/UsageMapWriter.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <span>

namespace corvane::jet {

namespace {

struct Claim {
    const std::string* owner = nullptr; // a table's name, or "the database"; null: unclaimed
    const char* what = nullptr;
    bool mapRows = false; // a page of usage map rows, which tables may share
};

// The claims on the pages of the file, by page number (the file's pages are few enough to have
// a slot each), and the pages the global usage map counts as free.
class Claims {
public:
    Claims(Pager& pager, std::vector<std::string>& problems)
        : pageCount_(pager.pageCount()), problems_(problems), claims_(pageCount_),
          isFree_(pageCount_, false) {
        freePages_ = PageAllocator::freePages(pager);
        std::sort(freePages_.begin(), freePages_.end());
        freePages_.erase(std::unique(freePages_.begin(), freePages_.end()), freePages_.end());
        for (std::uint32_t n : freePages_) {
            if (n < pageCount_) {
                isFree_[n] = true;
            }
        }
    }

    // The name claims are made under, kept for as long as the claims.
    const std::string& owner(const std::string& name) { return owners_.emplace_back(name); }

    // Ascending.
    const std::vector<std::uint32_t>& freePages() const { return freePages_; }
    bool claimed(std::uint32_t n) const { return n < pageCount_ && claims_[n].owner != nullptr; }
    bool isFree(std::uint32_t n) const { return n < pageCount_ && isFree_[n]; }

    // `owner` lives as long as the claims; `what` is a text that lives for the whole check.
    void claim(std::uint32_t n, const std::string& owner, const char* what, bool mapRows = false) {
        // The page's description is made only for a problem.
        const auto text = [&] {
            return "page " + std::to_string(n) + " (" + what + " of " + owner + ")";
        };
        if (n >= pageCount_) {
            problems_.push_back(text() + " lies beyond the end of the file");
            return;
        }
        if (isFree_[n]) {
            problems_.push_back(text() + " is free in the global usage map");
        }
        Claim& first = claims_[n];
        if (first.owner == nullptr) {
            first = Claim{&owner, what, mapRows};
            return;
        }
        if (*first.owner != owner && !(first.mapRows && mapRows)) {
            problems_.push_back(text() + " is also " + first.what + " of " + *first.owner);
        }
    }

private:
    std::uint32_t pageCount_;
    std::vector<std::string>& problems_;
    std::vector<Claim> claims_;
    std::vector<bool> isFree_;
    std::vector<std::uint32_t> freePages_;
    std::deque<std::string> owners_;
};

// What one table claims and what is wrong with its own pages, in the order found, to be
// made again in the claims of each run that takes it.
class TableMarks {
public:
    struct Mark {
        std::uint32_t page = 0;
        const char* what = nullptr; // null: `problem` instead of a claim
        bool mapRows = false;
        std::string problem;
    };

    // Room for a small table's marks at once, without growing in steps.
    void reserve(std::size_t n) { marks_.reserve(n); }
    void claim(std::uint32_t n, const char* what, bool mapRows = false) {
        marks_.push_back(Mark{n, what, mapRows, {}});
    }
    void problem(std::string text) { marks_.push_back(Mark{0, nullptr, false, std::move(text)}); }
    const std::vector<Mark>& marks() const { return marks_; }

private:
    std::vector<Mark> marks_;
};

} // namespace

struct SpaceChecker::Scratch {
    std::vector<std::uint32_t> owned; // the data map's pages
    std::vector<std::uint32_t> pages; // any other map's
    std::vector<std::uint32_t> bitmaps;
    std::vector<ByteView> longValues;
    std::vector<std::uint32_t> longValueRows;
};

namespace {

// Claims the page of a usage map's row and the bitmap pages of a reference map; gives the
// pages the map lists in `pages`.
void claimMap(Pager& pager, TableMarks& marks, std::uint32_t rowPointer, const char* bitmapWhat,
              std::vector<std::uint32_t>& pages, std::vector<std::uint32_t>& bitmaps) {
    UsageMapWriter map(pager, rowPointer);
    marks.claim(map.rowPage(), "usage maps", true);
    auto claimBitmaps = [&] {
        for (std::uint32_t bitmap : bitmaps) {
            marks.claim(bitmap, bitmapWhat);
        }
    };
    try {
        map.read(pages, bitmaps);
    } catch (const DbError&) {
        claimBitmaps(); // found before the failure
        throw;
    }
    claimBitmaps();
}

void checkTable(JetDatabase& db, const TableLayout& table, TableMarks& marks,
                SpaceChecker::Scratch& scratch) {
    Pager& pager = db.pager();
    const std::string& name = table.name;
    marks.reserve(32);
    for (std::uint32_t n : table.defPages) {
        marks.claim(n, "a definition page");
    }

    std::vector<std::uint32_t>& owned = scratch.owned;
    std::vector<std::uint32_t>& pages = scratch.pages;
    std::vector<std::uint32_t>& bitmaps = scratch.bitmaps;
    claimMap(pager, marks, table.usedPagesRow, "a bitmap page of the data map", owned, bitmaps);
    // Both ascending, for binary searches (a definition's pages mostly are).
    std::vector<std::uint32_t> sortedDefPages;
    std::span<const std::uint32_t> defPages = table.defPages;
    if (!std::is_sorted(defPages.begin(), defPages.end())) {
        sortedDefPages = table.defPages;
        std::sort(sortedDefPages.begin(), sortedDefPages.end());
        defPages = sortedDefPages;
    }
    for (std::uint32_t n : owned) {
        PagePtr page = pager.read(n);
        const std::uint8_t type = (*page)[0];
        const bool ownedByTable = ByteView(*page).u32(4) == table.defPage;
        // Access also lists the table's definition and index pages in this map.
        const bool fits =
            (type == PageData && ownedByTable) ||
            ((type == PageIndexNode || type == PageIndexLeaf) && ownedByTable) ||
            (type == PageTableDef && std::binary_search(defPages.begin(), defPages.end(), n));
        if (!fits) {
            marks.problem("page " + std::to_string(n) + " in the data map of " + name +
                          " is not a page of that table");
        }
        marks.claim(n, type == PageData ? "a data page" : "a page of its data map");
    }
    claimMap(pager, marks, table.freePagesRow, "a bitmap page of the free-space map", pages,
             bitmaps);
    for (std::uint32_t n : pages) {
        if (!std::binary_search(owned.begin(), owned.end(), n)) {
            marks.problem("page " + std::to_string(n) + " in the free-space map of " + name +
                          " is not in its data map");
        }
    }
    for (const RealIndexDef& index : table.realIndexes) {
        claimMap(pager, marks, index.usedPagesRow, "a bitmap page of the index map", pages,
                 bitmaps);
        for (std::uint32_t n : pages) {
            marks.claim(n, "an index page");
        }
    }
    const Format format = db.header().format;
    {
        TextCodec codec(format, db.header().codePage);
        TableLayoutParser parser(pager, format, codec);
        const std::vector<TableLayoutWriter::ColumnMaps> columnMaps =
            TableLayoutWriter::columnMaps(parser.gather(table.defPage), format);
        for (const TableLayoutWriter::ColumnMaps& maps : columnMaps) {
            // Access 97 leaves some columns without a free-space map (row 0).
            if (maps.usedPagesRow != 0) {
                claimMap(pager, marks, maps.usedPagesRow, "a bitmap page of the long-value map",
                         pages, bitmaps);
                for (std::uint32_t n : pages) {
                    marks.claim(n, "a long-value page");
                }
            }
            if (maps.freePagesRow != 0) {
                claimMap(pager, marks, maps.freePagesRow,
                         "a bitmap page of the long-value free-space map", pages, bitmaps);
            }
        }
    }

    RowWalker walker(pager, format, table);
    ByteView bytes;
    std::uint32_t page = 0;
    std::uint16_t row = 0;
    while (walker.next(bytes, page, row)) {
        TableWriter::longValueFields(pager, format, table, bytes, scratch.longValues);
        for (ByteView field : scratch.longValues) {
            LongValueWriter::rowsOf(pager, field, scratch.longValueRows);
            for (std::uint32_t pointer : scratch.longValueRows) {
                marks.claim(RowId::fromStored(pointer).page, "a long-value page");
            }
        }
    }
}

} // namespace

// One table's part of a run: what it was made for (the catalog row and the definition the
// database gave for it, null when that could not be read; only compared, never used, so that
// the definition goes when the database drops it), the pages read to make it and its definition
// pages, and its claims and problems up to the end or to the error that
// cut it short.
struct SpaceChecker::TableClaims {
    std::string entryName;
    std::vector<std::uint8_t> properties;
    bool propertiesUnreadable = false;
    const TableLayout* def = nullptr;
    std::string owner;
    TableMarks marks;
    std::optional<std::string> skipped;
    std::vector<std::uint32_t> pages; // ascending
};

SpaceChecker::SpaceChecker(JetDatabase& db) : db_(db) {
    db_.pager().addListener(this);
}

SpaceChecker::~SpaceChecker() {
    db_.pager().removeListener(this);
}

void SpaceChecker::pageChanged(std::uint32_t n) noexcept {
    // A page is told of at every modify(): past a few thousand a run reads everything again.
    constexpr std::size_t kMostKept = 4096;
    if (everything_) {
        return;
    }
    if (changed_.size() >= kMostKept) {
        everything_ = true;
        changed_.clear();
        return;
    }
    try {
        changed_.push_back(n);
    } catch (...) {
        everything_ = true;
    }
}

bool SpaceChecker::stillHolds(const TableClaims& kept, const CatalogEntry& entry) {
    if (kept.entryName != entry.name || kept.properties != entry.properties ||
        kept.propertiesUnreadable != entry.propertiesUnreadable) {
        return false;
    }
    if (!kept.def) {
        return true; // the definition failed on pages that have not changed
    }
    // Its pages are among those above; a definition the database read again for any other
    // reason is taken as a change too.
    try {
        return db_.tableDef(entry).get() == kept.def;
    } catch (const DbError&) {
        return false;
    }
}

SpaceChecker::Report SpaceChecker::check(JetDatabase& db) {
    return SpaceChecker(db).run();
}

SpaceChecker::Report SpaceChecker::run() {
    Report report;
    Pager& pager = db_.pager();
    Claims claims(pager, report.problems);
    if (!scratch_) {
        scratch_ = std::make_unique<Scratch>();
    }
    Scratch& scratch = *scratch_;
    const std::string& database = claims.owner("the database");
    claims.claim(0, database, "the header");
    claims.claim(PageAllocator::kGlobalMapPage, database, "the global usage map");
    for (std::uint32_t n : PageAllocator::mapPages(pager)) {
        claims.claim(n, database, "a bitmap page of the global usage map");
    }
    // What rests on a page changed since the last run goes, whatever the size it was made at.
    // A page is told of at each change: most come many times.
    std::sort(changed_.begin(), changed_.end());
    changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
    for (auto it = kept_.begin(); it != kept_.end();) {
        const std::vector<std::uint32_t>& read = it->second->pages;
        const bool changed =
            everything_ || std::any_of(changed_.begin(), changed_.end(), [&](std::uint32_t n) {
                return std::binary_search(read.begin(), read.end(), n);
            });
        it = changed ? kept_.erase(it) : std::next(it);
    }
    changed_.clear();
    everything_ = false;
    // The parts of the last two sizes are kept: a transaction that appends pages is checked at
    // a size its rollback takes back.
    const std::uint32_t pageCount = pager.pageCount();
    std::erase(sizes_, pageCount);
    sizes_.insert(sizes_.begin(), pageCount);
    if (sizes_.size() > 2) {
        sizes_.resize(2);
    }
    for (auto it = kept_.begin(); it != kept_.end();) {
        const bool recent =
            std::find(sizes_.begin(), sizes_.end(), it->first.second) != sizes_.end();
        it = recent ? std::next(it) : kept_.erase(it);
    }
    // The claims name their owners by reference: the tables' parts live until the end.
    std::vector<std::shared_ptr<const TableClaims>> inOrder;
    for (const CatalogEntry& entry : db_.tables()) {
        if (entry.type != 1) {
            continue;
        }
        std::shared_ptr<const TableClaims> part;
        auto it = kept_.find({entry.defPage, pageCount});
        if (it != kept_.end() && stillHolds(*it->second, entry)) {
            part = it->second;
        } else {
            auto made = std::make_shared<TableClaims>();
            made->entryName = entry.name;
            made->properties = entry.properties;
            made->propertiesUnreadable = entry.propertiesUnreadable;
            made->owner = entry.name;
            {
                Pager::ReadTrace trace(pager);
                std::vector<std::uint32_t> defPages;
                try {
                    const std::shared_ptr<const TableLayout> def = db_.tableDef(entry);
                    made->def = def.get();
                    made->owner = def->name;
                    defPages = def->defPages;
                    checkTable(db_, *def, made->marks, scratch);
                } catch (const DbError& e) {
                    made->skipped = entry.name + ": " + e.text();
                }
                // A definition the database kept was not read here: its pages count as read.
                made->pages = trace.pages();
                made->pages.insert(made->pages.end(), defPages.begin(), defPages.end());
                std::sort(made->pages.begin(), made->pages.end());
                made->pages.erase(std::unique(made->pages.begin(), made->pages.end()),
                                  made->pages.end());
            }
            part = std::move(made);
        }
        kept_.insert_or_assign({entry.defPage, pageCount}, part);
        inOrder.push_back(std::move(part));
    }

    for (const std::shared_ptr<const TableClaims>& part : inOrder) {
        for (const TableMarks::Mark& mark : part->marks.marks()) {
            if (mark.what == nullptr) {
                report.problems.push_back(mark.problem);
            } else {
                claims.claim(mark.page, part->owner, mark.what, mark.mapRows);
            }
        }
        if (part->skipped) {
            report.skipped.push_back(*part->skipped);
        }
    }
    report.freePages = claims.freePages();
    for (std::uint32_t n = 0; n < pager.pageCount(); ++n) {
        if (!claims.isFree(n) && !claims.claimed(n)) {
            report.unclaimed.push_back(n);
        }
    }
    return report;
}

} // namespace corvane::jet
