/*
 * Compares each index of a table, as stored in the file, with the entries its rows give, and
 * gathers one text per difference instead of stopping at the first. check() makes the expected
 * entries of all real indexes up front, then reads each tree with a TreeWalk of its own. walk()
 * has to succeed before checkParents(), entries() and pages() are used, since they work on what it
 * collected. A tree that cannot be walked ends the checks of that index alone, while keys that
 * cannot be made end those of the whole table. checkAll() runs the same checks over the catalog.
 */
#include "db/jet/index/IndexChecker.h"

#include "core/DbError.h"
#include "db/jet/index/IndexPage.h"
#include "db/jet/index/IndexPageIterator.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/UsageMap.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <sstream>

namespace corvane::jet {

namespace {

// Page 12, row 3 becomes "12:3".
std::string rowText(RowId r) {
    return std::to_string(r.page) + ":" + std::to_string(r.row);
}

// Walks one index tree level by level, checking the page structure and collecting the leaf
// entries in order. Each page is parsed once and held for the whole walk; levels, parents and
// leaf entries refer to it.
class TreeWalk {
public:
    // `where` names the index in problems, and lives as long as the walk.
    TreeWalk(Pager& pager, Format format, std::uint32_t defPage, const std::string& where,
             std::vector<std::string>& problems)
        : pager_(pager), format_(format), layout_(IndexPageLayout::forFormat(format)),
          defPage_(defPage), where_(where), problems_(problems) {}

    // False when the tree could not be walked at all.
    bool walk(std::uint32_t root) {
        // A DbError from reading or parsing a page becomes one more problem text, so that the
        // caller can go on with the next index.
        try {
            // `level` holds the page numbers of one level from left to right. The order matters:
            // checkLinks() takes its neighbours from it, and the leaf entries are collected in it.
            std::vector<std::uint32_t> level{root};
            std::vector<std::uint32_t> below;
            std::vector<const IndexPage*> pages;
            std::size_t depth = 0;
            while (!level.empty()) {
                // Counted before the comparison, so a tree of exactly kMaxDepth levels still
                // passes.
                if (++depth > IndexPageIterator::kMaxDepth) {
                    problem("the tree is deeper than any real index");
                    return false;
                }
                pages.clear();
                for (std::uint32_t n : level) {
                    const IndexPage* p = load(n);
                    if (p == nullptr) {
                        return false;
                    }
                    pages.push_back(p);
                }
                // Wrong links are only reported. The walk goes down by child page numbers and does
                // not need the links to find its way.
                checkLinks(pages);
                // The first page decides what the level is. Any page of the other kind ends the
                // walk below, because the leaves would then lie at different depths.
                const bool leaves = pages.front()->leaf();
                if (leaves) {
                    std::size_t count = 0;
                    for (const IndexPage* p : pages) {
                        count += p->entries().size();
                    }
                    entries_.reserve(count);
                }
                below.clear();
                for (const IndexPage* p : pages) {
                    if (p->leaf() != leaves) {
                        problem("leaf and intermediate pages share a level");
                        return false;
                    }
                    if (leaves) {
                        for (const IndexEntry& e : p->entries()) {
                            // The entries are not copied. The pointers stay good because the
                            // parsed pages stay in held_ until the walk is destroyed.
                            entries_.push_back(&e);
                        }
                    } else {
                        // The last child has no entry of its own, only the tail number, so without
                        // a tail part of the tree would be out of reach.
                        if (p->tailPage() == 0) {
                            problem("intermediate page " + std::to_string(p->number()) +
                                    " has no tail page");
                            return false;
                        }
                        for (const IndexEntry& e : p->entries()) {
                            below.push_back(e.childPage);
                        }
                        // The tail comes after the entries' children to keep key order: entries
                        // for pages 5 and 6 with tail 9 give 5, 6, 9.
                        below.push_back(p->tailPage());
                        parents_.push_back(p);
                    }
                }
                // The children become the next level. After a leaf level `below` is empty, which
                // ends the loop.
                std::swap(level, below);
            }
            return true;
        } catch (const DbError& e) {
            problem(e.text());
            return false;
        }
    }

    // The leaf entries in order (their child page, which leaves do not have, aside).
    const std::vector<const IndexEntry*>& entries() const { return entries_; }
    // The tree's pages, ascending.
    const std::vector<std::uint32_t>& pages() {
        // Sorts in place, so the order in which the pages were reached is lost. Ascending order is
        // what the comparison with the usage map needs.
        std::sort(seen_.begin(), seen_.end());
        return seen_;
    }

    // Each intermediate entry repeats the last leaf entry under its child.
    void checkParents() {
        // Pages were added in the order they were loaded. lastUnder() searches by halves and needs
        // them sorted by number first.
        std::sort(byNumber_.begin(), byNumber_.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const IndexPage* p : parents_) {
            for (const IndexEntry& e : p->entries()) {
                const IndexEntry* last = lastUnder(e.childPage);
                // The row counts as well as the key, since an index that is not unique may hold
                // the same key for several rows. A child with no last entry, such as an empty
                // leaf, is reported too.
                if (last == nullptr || last->key != e.key || !(last->row == e.row)) {
                    problem("intermediate page " + std::to_string(p->number()) +
                            " has an entry that is not the last entry of child page " +
                            std::to_string(e.childPage));
                }
            }
        }
    }

private:
    // Gives null only where the walk cannot go on: a number outside the file or a page already
    // reached. A wrong owner or a wrong free space count is recorded, and the page is used all the
    // same.
    const IndexPage* load(std::uint32_t n) {
        if (n == 0 || n >= pager_.pageCount()) {
            problem("page " + std::to_string(n) + " lies outside the file");
            return nullptr;
        }
        // Sized at the first load. The range check above keeps n below this size.
        if (reached_.empty()) {
            reached_.resize(pager_.pageCount());
        }
        // Stops loops in the tree as well as two parents sharing a child, so no page is parsed
        // twice.
        if (reached_[n]) {
            problem("page " + std::to_string(n) + " is reached twice");
            return nullptr;
        }
        reached_[n] = true;
        seen_.push_back(n);
        PagePtr raw = pager_.read(n);
        // A deque does not move its elements when it grows at the end, so the pointers to this
        // page and its entries held by other members remain valid.
        const IndexPage& page = held_.emplace_back(IndexPage::parse(*raw, n, format_));
        if (page.tableDefPage() != defPage_) {
            problem("page " + std::to_string(n) + " belongs to the table defined at page " +
                    std::to_string(page.tableDefPage()));
        }
        // Free space: what the entries leave of the room after the bitmask.
        std::size_t used = 0;
        // Bytes after the key: 4 for the row pointer, and 4 more for the child page number on
        // intermediate pages.
        const std::size_t trailer = page.leaf() ? 4 : 8;
        for (std::size_t k = 0; k < page.entries().size(); ++k) {
            // The first entry is stored whole, later ones without the shared prefix. Two 9-byte
            // keys on a leaf with a 5-byte prefix take 13 + 8 = 21 bytes.
            used += page.entries()[k].key.size() + trailer - (k == 0 ? 0 : page.prefixLength());
        }
        const std::size_t free = layout_.pageSize - layout_.firstEntry() - used;
        // The page's own count, two bytes at offset 2 with the low byte first: 0x10, 0x0E reads as
        // 0x0E10, or 3600.
        const std::size_t stored = (*raw)[2] | ((*raw)[3] << 8);
        if (stored != free) {
            problem("page " + std::to_string(n) + " records " + std::to_string(stored) +
                    " free bytes, its entries leave " + std::to_string(free));
        }
        byNumber_.emplace_back(n, &page);
        return &page;
    }

    // The outer sides of a level must hold 0. With pages 7, 12, 9 in a level, page 7 must link to
    // 0/12, page 12 to 7/9 and page 9 to 12/0.
    void checkLinks(const std::vector<const IndexPage*>& pages) {
        for (std::size_t k = 0; k < pages.size(); ++k) {
            const IndexPage& p = *pages[k];
            const std::uint32_t prev = k > 0 ? pages[k - 1]->number() : 0;
            const std::uint32_t next = k + 1 < pages.size() ? pages[k + 1]->number() : 0;
            if (p.prevPage() != prev || p.nextPage() != next) {
                problem("page " + std::to_string(p.number()) + " links to " +
                        std::to_string(p.prevPage()) + "/" + std::to_string(p.nextPage()) +
                        " instead of its neighbours " + std::to_string(prev) + "/" +
                        std::to_string(next));
            }
        }
    }

    // Follows tail pages down to a leaf, as the tail is the child with the highest keys, and takes
    // the last entry there. Null for an empty leaf or a page that was not loaded. The guard bounds
    // the descent. Needs byNumber_ sorted, which checkParents() does first.
    const IndexEntry* lastUnder(std::uint32_t n) const {
        for (std::size_t guard = 0; guard <= IndexPageIterator::kMaxDepth; ++guard) {
            auto it = std::lower_bound(byNumber_.begin(), byNumber_.end(), n,
                                       [](const auto& a, std::uint32_t b) { return a.first < b; });
            if (it == byNumber_.end() || it->first != n) {
                return nullptr;
            }
            const IndexPage& p = *it->second;
            if (p.leaf()) {
                return p.entries().empty() ? nullptr : &p.entries().back();
            }
            n = p.tailPage();
        }
        return nullptr;
    }

    void problem(const std::string& what) { problems_.push_back(where_ + ": " + what); }

    Pager& pager_;
    Format format_;
    IndexPageLayout layout_;
    std::uint32_t defPage_;
    const std::string& where_;
    std::vector<std::string>& problems_;
    std::vector<bool> reached_;       // by page number
    std::vector<std::uint32_t> seen_; // every page reached, in the order reached
    std::deque<IndexPage> held_;      // every page loaded, in the order loaded
    // By page number once the walk is done.
    std::vector<std::pair<std::uint32_t, const IndexPage*>> byNumber_;
    // The intermediate pages from the root down, kept so that checkParents() can run once all
    // their children are loaded.
    std::vector<const IndexPage*> parents_;
    // Points into the pages in held_.
    std::vector<const IndexEntry*> entries_;
};

// Several named indexes can share one real index, so all their names are joined, as in "A, B". A
// real index that no name refers to is shown by its position, as in "#2".
std::string realName(const TableLayout& table, std::size_t real) {
    std::string names;
    for (const IndexDef& x : table.indexes) {
        if (static_cast<std::size_t>(x.realIndex) == real) {
            names += (names.empty() ? "" : ", ") + x.name;
        }
    }
    return names.empty() ? "#" + std::to_string(real) : names;
}

} // namespace

std::vector<std::string> IndexChecker::check(JetDatabase& db, const TableLayout& table) {
    std::vector<std::string> problems;
    if (table.realIndexes.empty()) {
        return problems;
    }
    Pager& pager = db.pager();
    const DatabaseHeader& header = db.header();
    std::vector<IndexUpkeep::EntryMaker> makers;
    std::vector<IndexUpkeep::PackedEntries> expected;
    try {
        makers = IndexUpkeep::makersOf(table, header);
        // makers[i] and expected[i] belong to table.realIndexes[i]; the loop below relies on the
        // three having the same order.
        expected = IndexUpkeep::packedEntriesFromRows(pager, header, table, makers);
    } catch (const DbError& e) {
        // Without expected entries there is nothing to hold the trees against, so none of the
        // table's indexes is walked.
        problems.push_back(table.name +
                           ": the index keys cannot be made from the rows: " + e.text());
        return problems;
    }
    for (std::size_t i = 0; i < table.realIndexes.size(); ++i) {
        const RealIndexDef& real = table.realIndexes[i];
        const std::string where = table.name + " index " + realName(table, i);
        auto problem = [&](const std::string& what) { problems.push_back(where + ": " + what); };
        const IndexUpkeep::EntryMaker& maker = makers[i];

        TreeWalk walk(pager, header.format, table.defPage, where, problems);
        // The walk has already recorded why it failed. Its entries and pages may be incomplete,
        // and comparing them would report differences that follow only from that.
        if (!walk.walk(real.firstPage)) {
            continue;
        }
        walk.checkParents();

        const std::vector<const IndexEntry*>& stored = walk.entries();
        const IndexUpkeep::PackedEntries& packed = expected[i];
        const std::vector<IndexUpkeep::PackedEntries::Entry>& want = packed.entries;
        const auto same = [&](const IndexEntry& a, const IndexUpkeep::PackedEntries::Entry& b) {
            const std::span<const std::uint8_t> key = packed.key(b);
            // An empty key may have a null data pointer, which memcmp must not be given even for a
            // length of 0.
            return a.row == b.row && a.key.size() == key.size() &&
                   (key.empty() || std::memcmp(a.key.data(), key.data(), key.size()) == 0);
        };
        // Runs to the first place where the two lists differ. If stored rows are A, B, D and the
        // rows give A, B, C, D, k stops at 2, with D stored and C expected there.
        std::size_t k = 0;
        while (k < stored.size() && k < want.size() && same(*stored[k], want[k])) {
            ++k;
        }
        // Only the first difference is told, because one missing entry shifts all that follow it.
        // If k reached the end of both lists, they are equal.
        if (k < stored.size() || k < want.size()) {
            std::ostringstream s;
            s << "holds " << stored.size() << " entries, the rows give " << want.size();
            s << "; first difference at entry " << k;
            if (k < stored.size()) {
                s << " (stored row " << rowText(stored[k]->row) << ")";
            }
            if (k < want.size()) {
                s << " (expected row " << rowText(want[k].row) << ")";
            }
            problem(s.str());
        }

        // Unique and Null rules, over what the rows give. Keys whose fields are all Null may
        // repeat (that key is made only when a key repeats).
        std::optional<std::vector<std::uint8_t>> allNullKey;
        // Comparing neighbours is enough because equal keys stand side by side in key order. A key
        // held three times gives two texts.
        for (std::size_t n = 1; maker.unique() && n < stored.size(); ++n) {
            if (stored[n]->key != stored[n - 1]->key) {
                continue;
            }
            if (!allNullKey) {
                allNullKey = maker.make(std::vector<Value>(maker.positions().size())).key;
            }
            if (stored[n]->key != *allNullKey) {
                problem("the unique index holds a key twice (rows " + rowText(stored[n - 1]->row) +
                        " and " + rowText(stored[n]->row) + ")");
            }
        }
        if (maker.noNulls()) {
            std::vector<int> cols = maker.positions();
            // Reads the rows themselves, not the index, and only the indexed columns, in the order
            // of `cols`, so that value(c) belongs to cols[c].
            TableScanner scan = db.scan(std::make_shared<TableLayout>(table), cols);
            while (scan.next()) {
                for (std::size_t c = 0; c < cols.size(); ++c) {
                    if (scan.value(c).isNull()) {
                        problem("row " + rowText(scan.rowId()) +
                                " has a Null in a primary key or required index");
                        // One text per row, however many of its columns are Null; the scan then
                        // goes on with the next row.
                        break;
                    }
                }
            }
        }

        // Usage maps.
        std::vector<std::uint32_t> mapped;
        // If the map cannot be read, `mapped` stays empty, and the comparison below reports 0
        // pages as well.
        try {
            mapped = UsageMap::read(pager, header.format, real.usedPagesRow).pages();
        } catch (const DbError& e) {
            problem("its usage map cannot be read: " + e.text());
        }
        // Ascending and without repeats, as the map's bits give them.
        const std::vector<std::uint32_t>& inMap = mapped;
        // Compares the page numbers, not just how many there are, so the text can show two equal
        // counts when the lists differ.
        if (inMap != walk.pages()) {
            problem("its usage map lists " + std::to_string(inMap.size()) +
                    " pages, the tree has " + std::to_string(walk.pages().size()));
        }
        try {
            for (std::uint32_t n : walk.pages()) {
                // A page of the tree that is marked free could be handed out again and
                // overwritten.
                if (PageAllocator::isFree(pager, n)) {
                    problem("page " + std::to_string(n) + " is free in the global usage map");
                }
            }
        } catch (const DbError&) {
            // A global map of a kind the allocator does not read: such a file is never written.
        }
    }
    return problems;
}

std::vector<std::string> IndexChecker::checkAll(JetDatabase& db) {
    std::vector<std::string> problems;
    for (const CatalogEntry& entry : db.tables()) {
        // Other kinds of catalog entries are passed over.
        if (entry.type != 1) {
            continue;
        }
        std::shared_ptr<const TableLayout> table;
        try {
            table = db.tableDef(entry);
        } catch (const DbError& e) {
            // The table is named from the catalog, as its own definition is not available, and the
            // remaining tables are still checked.
            problems.push_back(entry.name + ": the definition cannot be read: " + e.text());
            continue;
        }
        for (auto& p : check(db, *table)) {
            problems.push_back(std::move(p));
        }
    }
    return problems;
}

} // namespace corvane::jet
