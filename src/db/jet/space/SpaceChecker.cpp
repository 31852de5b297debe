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

#include <map>
#include <set>

namespace corvane::jet {

namespace {

struct Claim {
    std::string owner; // a table's name, or "the database"
    std::string what;
    bool mapRows = false; // a page of usage map rows, which tables may share
};

class Claims {
public:
    Claims(Pager& pager, std::vector<std::string>& problems) : pager_(pager), problems_(problems) {
        for (std::uint32_t n : PageAllocator::freePages(pager)) {
            free_.insert(n);
        }
    }

    const std::set<std::uint32_t>& freePages() const { return free_; }
    const std::map<std::uint32_t, Claim>& all() const { return claims_; }

    void claim(std::uint32_t n, const std::string& owner, const std::string& what,
               bool mapRows = false) {
        // The page's description is made only for a problem.
        const auto text = [&] {
            return "page " + std::to_string(n) + " (" + what + " of " + owner + ")";
        };
        if (n >= pager_.pageCount()) {
            problems_.push_back(text() + " lies beyond the end of the file");
            return;
        }
        if (free_.count(n) != 0) {
            problems_.push_back(text() + " is free in the global usage map");
        }
        auto [it, added] = claims_.try_emplace(n);
        if (added) {
            it->second = Claim{owner, what, mapRows};
            return;
        }
        const Claim& first = it->second;
        if (first.owner != owner && !(first.mapRows && mapRows)) {
            problems_.push_back(text() + " is also " + first.what + " of " + first.owner);
        }
    }

private:
    Pager& pager_;
    std::vector<std::string>& problems_;
    std::set<std::uint32_t> free_;
    std::map<std::uint32_t, Claim> claims_;
};

// Claims the page of a usage map's row and the bitmap pages of a reference map; gives the
// pages the map lists.
std::vector<std::uint32_t> claimMap(Pager& pager, Claims& claims, std::uint32_t rowPointer,
                                    const std::string& owner, const std::string& what) {
    UsageMapWriter map(pager, rowPointer);
    claims.claim(map.rowPage(), owner, "usage maps", true);
    for (std::uint32_t bitmap : map.mapPages()) {
        claims.claim(bitmap, owner, "a bitmap page of the " + what + " map");
    }
    return map.pages();
}

void checkTable(JetDatabase& db, const CatalogEntry& entry, Claims& claims,
                std::vector<std::string>& problems) {
    Pager& pager = db.pager();
    std::shared_ptr<const TableLayout> table = db.tableDef(entry);
    const std::string& name = table->name;
    for (std::uint32_t n : table->defPages) {
        claims.claim(n, name, "a definition page");
    }

    const std::vector<std::uint32_t> owned =
        claimMap(pager, claims, table->usedPagesRow, name, "data");
    const std::set<std::uint32_t> ownedSet(owned.begin(), owned.end());
    const std::set<std::uint32_t> defPages(table->defPages.begin(), table->defPages.end());
    for (std::uint32_t n : owned) {
        PagePtr page = pager.read(n);
        const std::uint8_t type = (*page)[0];
        const bool ownedByTable = ByteView(*page).u32(4) == table->defPage;
        // Access also lists the table's definition and index pages in this map.
        const bool fits = (type == PageData && ownedByTable) ||
                          ((type == PageIndexNode || type == PageIndexLeaf) && ownedByTable) ||
                          (type == PageTableDef && defPages.count(n) != 0);
        if (!fits) {
            problems.push_back("page " + std::to_string(n) + " in the data map of " + name +
                               " is not a page of that table");
        }
        claims.claim(n, name, type == PageData ? "a data page" : "a page of its data map");
    }
    for (std::uint32_t n : claimMap(pager, claims, table->freePagesRow, name, "free-space")) {
        if (ownedSet.count(n) == 0) {
            problems.push_back("page " + std::to_string(n) + " in the free-space map of " + name +
                               " is not in its data map");
        }
    }
    for (const RealIndexDef& index : table->realIndexes) {
        for (std::uint32_t n : claimMap(pager, claims, index.usedPagesRow, name, "index")) {
            claims.claim(n, name, "an index page");
        }
    }
    const Format format = db.header().format;
    {
        TextCodec codec(format, db.header().codePage);
        TableLayoutParser parser(pager, format, codec);
        const TableLayoutWriter::Definition def =
            TableLayoutWriter::decode(parser.gather(table->defPage), format, db.header().codePage);
        for (const TableLayoutWriter::ColumnMaps& maps : def.columnMaps) {
            // Access 97 leaves some columns without a free-space map (row 0).
            if (maps.usedPagesRow != 0) {
                for (std::uint32_t n :
                     claimMap(pager, claims, maps.usedPagesRow, name, "long-value")) {
                    claims.claim(n, name, "a long-value page");
                }
            }
            if (maps.freePagesRow != 0) {
                claimMap(pager, claims, maps.freePagesRow, name, "long-value free-space");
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
    const std::string database = "the database";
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
    report.freePages.assign(claims.freePages().begin(), claims.freePages().end());
    for (std::uint32_t n = 0; n < pager.pageCount(); ++n) {
        if (claims.freePages().count(n) == 0 && claims.all().count(n) == 0) {
            report.unclaimed.push_back(n);
        }
    }
    return report;
}

} // namespace corvane::jet
