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

    // `owner` comes from owner(); `what` is a text that lives for the whole check.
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

// Claims the page of a usage map's row and the bitmap pages of a reference map; gives the
// pages the map lists.
std::vector<std::uint32_t> claimMap(Pager& pager, Claims& claims, std::uint32_t rowPointer,
                                    const std::string& owner, const char* bitmapWhat) {
    UsageMapWriter map(pager, rowPointer);
    claims.claim(map.rowPage(), owner, "usage maps", true);
    for (std::uint32_t bitmap : map.mapPages()) {
        claims.claim(bitmap, owner, bitmapWhat);
    }
    return map.pages();
}

void checkTable(JetDatabase& db, const CatalogEntry& entry, Claims& claims,
                std::vector<std::string>& problems) {
    Pager& pager = db.pager();
    std::shared_ptr<const TableLayout> table = db.tableDef(entry);
    const std::string& name = claims.owner(table->name);
    for (std::uint32_t n : table->defPages) {
        claims.claim(n, name, "a definition page");
    }

    const std::vector<std::uint32_t> owned =
        claimMap(pager, claims, table->usedPagesRow, name, "a bitmap page of the data map");
    // Both ascending, for binary searches.
    std::vector<std::uint32_t> defPages = table->defPages;
    std::sort(defPages.begin(), defPages.end());
    for (std::uint32_t n : owned) {
        PagePtr page = pager.read(n);
        const std::uint8_t type = (*page)[0];
        const bool ownedByTable = ByteView(*page).u32(4) == table->defPage;
        // Access also lists the table's definition and index pages in this map.
        const bool fits =
            (type == PageData && ownedByTable) ||
            ((type == PageIndexNode || type == PageIndexLeaf) && ownedByTable) ||
            (type == PageTableDef && std::binary_search(defPages.begin(), defPages.end(), n));
        if (!fits) {
            problems.push_back("page " + std::to_string(n) + " in the data map of " + name +
                               " is not a page of that table");
        }
        claims.claim(n, name, type == PageData ? "a data page" : "a page of its data map");
    }
    for (std::uint32_t n : claimMap(pager, claims, table->freePagesRow, name,
                                    "a bitmap page of the free-space map")) {
        if (!std::binary_search(owned.begin(), owned.end(), n)) {
            problems.push_back("page " + std::to_string(n) + " in the free-space map of " + name +
                               " is not in its data map");
        }
    }
    for (const RealIndexDef& index : table->realIndexes) {
        for (std::uint32_t n :
             claimMap(pager, claims, index.usedPagesRow, name, "a bitmap page of the index map")) {
            claims.claim(n, name, "an index page");
        }
    }
    const Format format = db.header().format;
    {
        TextCodec codec(format, db.header().codePage);
        TableLayoutParser parser(pager, format, codec);
        const std::vector<TableLayoutWriter::ColumnMaps> columnMaps =
            TableLayoutWriter::columnMaps(parser.gather(table->defPage), format);
        for (const TableLayoutWriter::ColumnMaps& maps : columnMaps) {
            // Access 97 leaves some columns without a free-space map (row 0).
            if (maps.usedPagesRow != 0) {
                for (std::uint32_t n : claimMap(pager, claims, maps.usedPagesRow, name,
                                                "a bitmap page of the long-value map")) {
                    claims.claim(n, name, "a long-value page");
                }
            }
            if (maps.freePagesRow != 0) {
                claimMap(pager, claims, maps.freePagesRow, name,
                         "a bitmap page of the long-value free-space map");
            }
        }
    }

    RowWalker walker(pager, format, *table);
    ByteView bytes;
    std::uint32_t page = 0;
    std::uint16_t row = 0;
    while (walker.next(bytes, page, row)) {
        for (ByteView field : TableWriter::longValueFields(pager, format, *table, bytes)) {
            for (std::uint32_t pointer : LongValueWriter::rowsOf(pager, field)) {
                claims.claim(RowId::fromStored(pointer).page, name, "a long-value page");
            }
        }
    }
}

} // namespace

SpaceChecker::Report SpaceChecker::check(JetDatabase& db) {
    Report report;
    Pager& pager = db.pager();
    Claims claims(pager, report.problems);
    const std::string& database = claims.owner("the database");
    claims.claim(0, database, "the header");
    claims.claim(PageAllocator::kGlobalMapPage, database, "the global usage map");
    for (std::uint32_t n : PageAllocator::mapPages(pager)) {
        claims.claim(n, database, "a bitmap page of the global usage map");
    }
    for (const CatalogEntry& entry : db.tables()) {
        if (entry.type != 1) {
            continue;
        }
        try {
            checkTable(db, entry, claims, report.problems);
        } catch (const DbError& e) {
            report.skipped.push_back(entry.name + ": " + e.text());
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
