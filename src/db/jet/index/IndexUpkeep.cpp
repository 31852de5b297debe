#include "db/jet/index/IndexUpkeep.h"

#include "core/DbError.h"
#include "core/Transaction.h"
#include "db/jet/file/ByteView.h"
#include "db/jet/index/IndexBuilder.h"
#include "db/jet/index/IndexPageIterator.h"
#include "db/jet/rows/LongValueReader.h"
#include "db/jet/rows/RowDecoder.h"
#include "db/jet/rows/RowWalker.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/TableLayoutFormat.h"
#include "db/jet/schema/TableLayoutParser.h"
#include "db/jet/space/DataPage.h"
#include "db/jet/space/DataPageWriter.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/UsageMapWriter.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace corvane::jet {

namespace {

// Jet 4 definition: row count and last AutoNumber, the number of physical indexes, and after
// the header one count entry per physical index, with the count of the distinct keys the index
// has held (Access raises it and never lowers it).

std::string indexName(const TableLayout& table, std::size_t real) {
    for (const IndexDef& x : table.indexes) {
        if (static_cast<std::size_t>(x.realIndex) == real && !x.foreign()) {
            return x.name;
        }
    }
    for (const IndexDef& x : table.indexes) {
        if (static_cast<std::size_t>(x.realIndex) == real) {
            return x.name;
        }
    }
    return "#" + std::to_string(real);
}

DbError inexactKey(const TableLayout& table, std::size_t real) {
    return DbError(err::NotSupported,
                   "A text in the index '" + indexName(table, real) + "' of table '" + table.name +
                       "' holds characters whose sort order keys cannot be made exactly; nothing "
                       "was written.");
}

DbError keyTooLong(const TableLayout& table, std::size_t real) {
    return DbError(err::NotSupported, "A key of the index '" + indexName(table, real) +
                                          "' of table '" + table.name +
                                          "' is too long for an index page; nothing was written.");
}

std::uint32_t readU32(const PageBuffer& p, std::size_t at) {
    return getU32(p.data() + at);
}

// The entries one index gets from a table's rows, packed: the key bytes one after the other in
// one buffer, 16 bytes more per entry, so that a table of millions of rows is indexed in little
// memory.
struct Collected {
    struct Entry {
        std::uint64_t at = 0; // key bytes: keys[at, at + size)
        std::uint32_t page = 0;
        std::uint16_t row = 0;
        std::uint16_t size = 0; // the key's length; kAllNull set when every field is Null
    };
    static constexpr std::uint16_t kAllNull = 0x8000;
    std::vector<std::uint8_t> keys;
    std::vector<Entry> entries;
    bool nullInRequired = false;

    std::span<const std::uint8_t> key(const Entry& e) const {
        return {keys.data() + e.at, static_cast<std::size_t>(e.size & ~kAllNull)};
    }
    static bool allNull(const Entry& e) { return (e.size & kAllNull) != 0; }
    bool before(const Entry& a, const Entry& b) const {
        std::span<const std::uint8_t> x = key(a);
        std::span<const std::uint8_t> y = key(b);
        const std::size_t n = std::min(x.size(), y.size());
        if (const int c = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n); c != 0) {
            return c < 0;
        }
        if (x.size() != y.size()) {
            return x.size() < y.size();
        }
        return a.page != b.page ? a.page < b.page : a.row < b.row;
    }
    // In key order, then by row (rows walked in stored order are mostly in order already).
    void sort() {
        auto less = [this](const Entry& a, const Entry& b) { return before(a, b); };
        if (!std::is_sorted(entries.begin(), entries.end(), less)) {
            std::sort(entries.begin(), entries.end(), less);
        }
    }
    void fill(const Entry& e, IndexEntry& out) const {
        std::span<const std::uint8_t> k = key(e);
        out.key.assign(k.begin(), k.end());
        out.row = RowId{e.page, e.row};
        out.childPage = 0;
    }
};

// One row's entries for the chosen makers, walking the table's rows.
std::vector<Collected> collect(Pager& pager, const DatabaseHeader& header, const TableLayout& table,
                               const std::vector<const IndexUpkeep::EntryMaker*>& makers,
                               const std::vector<std::size_t>& realOf, const RowId* skip) {
    std::vector<int> columns;
    std::vector<std::vector<std::size_t>> slots(makers.size());
    for (std::size_t m = 0; m < makers.size(); ++m) {
        for (int pos : makers[m]->positions()) {
            auto at = std::find(columns.begin(), columns.end(), pos);
            if (at == columns.end()) {
                columns.push_back(pos);
                at = columns.end() - 1;
            }
            slots[m].push_back(static_cast<std::size_t>(at - columns.begin()));
        }
    }
    // A maker whose fields are read side by side, in its order, takes them where they were
    // decoded, without a copy of each row's values (texts among them).
    std::vector<std::size_t> inPlace(makers.size(), SIZE_MAX);
    for (std::size_t m = 0; m < makers.size(); ++m) {
        const std::vector<std::size_t>& s = slots[m];
        bool consecutive = !s.empty();
        for (std::size_t k = 1; consecutive && k < s.size(); ++k) {
            consecutive = s[k] == s[k - 1] + 1;
        }
        if (consecutive) {
            inPlace[m] = s.front();
        }
    }
    std::vector<Collected> out(makers.size());
    for (Collected& c : out) {
        // Most tables written are small: their keys fit without the buffers growing in steps.
        c.keys.reserve(256);
        c.entries.reserve(16);
    }
    TextCodec codec(header.format, header.codePage);
    LongValueReader longValues(pager, header.format);
    RowDecoder decoder(table, header.format, codec, longValues);
    RowWalker walker(pager, header.format, table);
    ByteView bytes;
    std::uint32_t page = 0;
    std::uint16_t row = 0;
    std::vector<Value> values;
    std::vector<Value> keyValues;
    // One key per index, its room used again row after row.
    std::vector<IndexUpkeep::EntryMaker::Made> made(makers.size());
    while (walker.next(bytes, page, row)) {
        const RowId id{page, row};
        if (skip != nullptr && id == *skip) {
            continue;
        }
        decoder.decode(bytes, columns, values);
        for (std::size_t m = 0; m < makers.size(); ++m) {
            std::span<const Value> fields;
            if (inPlace[m] != SIZE_MAX) {
                fields = std::span<const Value>(values).subspan(inPlace[m], slots[m].size());
            } else {
                keyValues.clear();
                for (std::size_t s : slots[m]) {
                    keyValues.push_back(values[s]);
                }
                fields = keyValues;
            }
            IndexUpkeep::EntryMaker::Made& key = made[m];
            makers[m]->make(fields, key);
            if (!key.exact) {
                throw inexactKey(table, realOf[m]);
            }
            if (key.anyNull && makers[m]->noNulls()) {
                out[m].nullInRequired = true;
            }
            if (key.allNull && makers[m]->ignoreNulls()) {
                continue;
            }
            if (key.key.size() >= Collected::kAllNull) {
                throw keyTooLong(table, realOf[m]);
            }
            Collected& c = out[m];
            Collected::Entry e;
            e.at = c.keys.size();
            e.page = id.page;
            e.row = id.row;
            e.size = static_cast<std::uint16_t>(key.key.size() |
                                                (key.allNull ? Collected::kAllNull : 0));
            c.keys.insert(c.keys.end(), key.key.begin(), key.key.end());
            c.entries.push_back(e);
        }
    }
    return out;
}

// How many rows hold each key of a unique index, in little memory. Keys that come in rising
// order (a table filled in key order, the common case of a bulk insert) are kept one after the
// other in a sorted run, with no table to look them up: a key above every key held is known to
// be new without touching memory, and one within the run is found by bisection. Other keys go
// to an open-addressing table of 16-byte slots over a buffer of keys (each after its length).
// A key is in the run or in the table, never both. A key whose count falls to 0 keeps its place.
class KeyCounts {
public:
    std::uint32_t count(std::string_view key) const {
        if (const std::uint32_t* c = inRun(key)) {
            return *c;
        }
        if (slots_.empty() || (used_ > 0 && key > std::string_view(tableMax_))) {
            return 0;
        }
        const Slot& s = slots_[find(key, hashOf(key))];
        return s.at == kEmpty ? 0 : s.count;
    }
    void add(std::string_view key, int delta) {
        if (std::uint32_t* c = inRun(key)) {
            const std::int64_t n = static_cast<std::int64_t>(*c) + delta;
            *c = n < 0 ? 0 : static_cast<std::uint32_t>(n);
            return;
        }
        const bool aboveTable = used_ == 0 || key > std::string_view(tableMax_);
        if (delta > 0 && aboveTable && (runStarts_.empty() || key > lastInRun()) &&
            runKeys_.size() + key.size() <= kRunBytes) {
            if (runStarts_.empty()) {
                // A small table's keys fit at once, without the lists growing in steps.
                runStarts_.reserve(16);
                runCounts_.reserve(16);
            }
            runStarts_.push_back(static_cast<std::uint32_t>(runKeys_.size()));
            runKeys_.append(key);
            runCounts_.push_back(static_cast<std::uint32_t>(delta));
            return;
        }
        if (delta <= 0 && aboveTable) {
            return; // not held anywhere
        }
        if ((used_ + 1) * 10 > slots_.size() * 7) {
            grow();
        }
        const std::uint32_t h = hashOf(key);
        Slot& s = slots_[find(key, h)];
        if (s.at == kEmpty) {
            if (delta <= 0) {
                return;
            }
            if (key.size() > 0xFFFF) {
                throw std::length_error("IndexUpkeep: a key too long to keep");
            }
            s.at = keys_.size();
            s.hash = h;
            s.count = 0;
            keys_.push_back(static_cast<char>(key.size() & 0xFF));
            keys_.push_back(static_cast<char>(key.size() >> 8));
            keys_.append(key);
            if (used_ == 0 || key > std::string_view(tableMax_)) {
                tableMax_.assign(key);
            }
            ++used_;
        }
        const std::int64_t n = static_cast<std::int64_t>(s.count) + delta;
        s.count = n < 0 ? 0 : static_cast<std::uint32_t>(n);
    }

private:
    struct Slot {
        std::uint64_t at = kEmpty; // the key's length and bytes in keys_
        std::uint32_t hash = 0;
        std::uint32_t count = 0;
    };
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    // The run's keys are placed by 32-bit offsets.
    static constexpr std::size_t kRunBytes = 0xFFFF0000u;

    std::string_view runKey(std::size_t i) const {
        const std::size_t from = runStarts_[i];
        const std::size_t to = i + 1 < runStarts_.size() ? runStarts_[i + 1] : runKeys_.size();
        return std::string_view(runKeys_).substr(from, to - from);
    }
    std::string_view lastInRun() const { return runKey(runStarts_.size() - 1); }
    // The count of `key` when the run holds it.
    const std::uint32_t* inRun(std::string_view key) const {
        if (runStarts_.empty() || key > lastInRun()) {
            return nullptr;
        }
        std::size_t lo = 0;
        std::size_t hi = runStarts_.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (runKey(mid) < key) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo < runStarts_.size() && runKey(lo) == key ? &runCounts_[lo] : nullptr;
    }
    std::uint32_t* inRun(std::string_view key) {
        return const_cast<std::uint32_t*>(std::as_const(*this).inRun(key));
    }

    static std::uint32_t hashOf(std::string_view key) {
        const std::size_t h = std::hash<std::string_view>{}(key);
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }
    std::string_view keyAt(std::uint64_t at) const {
        const std::size_t size =
            static_cast<std::uint8_t>(keys_[at]) |
            (static_cast<std::size_t>(static_cast<std::uint8_t>(keys_[at + 1])) << 8);
        return std::string_view(keys_).substr(at + 2, size);
    }
    // The slot of `key`, or the empty one where it would go.
    std::size_t find(std::string_view key, std::uint32_t h) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.at == kEmpty || (s.hash == h && keyAt(s.at) == key)) {
                return i;
            }
        }
    }
    void grow() {
        const std::size_t size = std::max<std::size_t>(64, slots_.size() * 2);
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.at != kEmpty) {
                std::size_t i = s.hash & mask;
                while (slots_[i].at != kEmpty) {
                    i = (i + 1) & mask;
                }
                slots_[i] = s;
            }
        }
    }

    // The sorted run.
    std::string runKeys_;
    std::vector<std::uint32_t> runStarts_;
    std::vector<std::uint32_t> runCounts_;
    // The table, and its greatest key.
    std::string keys_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    std::string tableMax_;
};

} // namespace

// ---- EntryMaker

IndexUpkeep::EntryMaker::EntryMaker(const TableLayout& table, std::size_t realIndex,
                                    const DatabaseHeader& header) {
    const RealIndexDef& real = table.realIndexes.at(realIndex);
    const bool jet4 = header.format == Format::Jet4;
    textOrder_ = jet4 ? SortOrder::GeneralLegacy : SortOrder::General97;
    for (const IndexColumn& ic : real.columns) {
        if (ic.column < 0 || static_cast<std::size_t>(ic.column) >= table.columns.size()) {
            ByteView::corrupt("an index of table '" + table.name + "' names a missing column");
        }
        const ColumnDef& col = table.columns[static_cast<std::size_t>(ic.column)];
        if (!IndexKey::supports(col.type)) {
            throw DbError(err::NotSupported, "The index '" + indexName(table, realIndex) +
                                                 "' of table '" + table.name +
                                                 "' is over the field '" + col.name +
                                                 "', whose index keys cannot be made here; "
                                                 "nothing was written.");
        }
        if (col.type == dbText || col.type == dbMemo) {
            textOrder_ = TextCollation::sortOrderFor(jet4, col.sortOrder, header.sortVersion);
            // The Access 97 sort keys are known for texts in code page 1252 only.
            const std::uint16_t codePage = header.codePage == 0 ? 1252 : header.codePage;
            if (!jet4 && codePage != 1252) {
                throw DbError(err::NotSupported,
                              "The index '" + indexName(table, realIndex) + "' of table '" +
                                  table.name + "' is over the text field '" + col.name +
                                  "' of an Access 97 database in code page " +
                                  std::to_string(codePage) +
                                  ", whose sort keys cannot be made here; nothing was written.");
            }
        }
        columns_.push_back({col.type, ic.ascending});
        positions_.push_back(ic.column);
    }
    bool primary = false;
    for (const IndexDef& x : table.indexes) {
        primary = primary || (static_cast<std::size_t>(x.realIndex) == realIndex && x.primary());
    }
    unique_ = primary || real.unique();
    ignoreNulls_ = real.ignoreNulls();
    noNulls_ = primary || real.required();
}

IndexUpkeep::EntryMaker::Made IndexUpkeep::EntryMaker::make(std::span<const Value> values) const {
    Made made;
    make(values, made);
    return made;
}

void IndexUpkeep::EntryMaker::make(std::span<const Value> values, Made& out) const {
    if (values.size() != columns_.size()) {
        throw std::invalid_argument("IndexUpkeep::EntryMaker::make: one value per index column");
    }
    IndexKey key(textOrder_, std::move(out.key));
    out.allNull = true;
    out.anyNull = false;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const bool null = values[i].isNull();
        out.allNull = out.allNull && null;
        out.anyNull = out.anyNull || null;
        key.append(columns_[i], values[i]);
    }
    out.exact = key.exact();
    out.key = key.take();
}

// ---- errors

DbError IndexUpkeep::duplicateKey() {
    return DbError(err::DuplicateKey,
                   "The changes you requested to the table were not successful because they "
                   "would create duplicate values in the index, primary key, or relationship. "
                   "Change the data in the field or fields that contain duplicate data, remove "
                   "the index, or redefine the index to permit duplicate entries and try again.");
}

DbError IndexUpkeep::nullKey() {
    return DbError(err::IndexNullKey, "Index or primary key cannot contain a Null value.");
}

// ---- entriesFromRows

std::vector<std::vector<IndexEntry>>
IndexUpkeep::entriesFromRows(Pager& pager, const DatabaseHeader& header, const TableLayout& table) {
    std::vector<std::vector<IndexEntry>> out;
    for (const PackedEntries& packed : packedEntriesFromRows(pager, header, table)) {
        std::vector<IndexEntry>& entries = out.emplace_back(packed.entries.size());
        for (std::size_t k = 0; k < packed.entries.size(); ++k) {
            const std::span<const std::uint8_t> key = packed.key(packed.entries[k]);
            entries[k].key.assign(key.begin(), key.end());
            entries[k].row = packed.entries[k].row;
        }
    }
    return out;
}

std::vector<IndexUpkeep::EntryMaker> IndexUpkeep::makersOf(const TableLayout& table,
                                                           const DatabaseHeader& header) {
    std::vector<EntryMaker> makers;
    makers.reserve(table.realIndexes.size());
    for (std::size_t i = 0; i < table.realIndexes.size(); ++i) {
        makers.emplace_back(table, i, header);
    }
    return makers;
}

std::vector<IndexUpkeep::PackedEntries>
IndexUpkeep::packedEntriesFromRows(Pager& pager, const DatabaseHeader& header,
                                   const TableLayout& table) {
    return packedEntriesFromRows(pager, header, table, makersOf(table, header));
}

std::vector<IndexUpkeep::PackedEntries>
IndexUpkeep::packedEntriesFromRows(Pager& pager, const DatabaseHeader& header,
                                   const TableLayout& table,
                                   const std::vector<EntryMaker>& makers) {
    if (makers.size() != table.realIndexes.size()) {
        throw std::invalid_argument("IndexUpkeep::packedEntriesFromRows: one maker per index");
    }
    std::vector<const EntryMaker*> chosen;
    std::vector<std::size_t> realOf;
    for (std::size_t i = 0; i < makers.size(); ++i) {
        chosen.push_back(&makers[i]);
        realOf.push_back(i);
    }
    std::vector<Collected> got = collect(pager, header, table, chosen, realOf, nullptr);
    std::vector<PackedEntries> out(got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        Collected& c = got[i];
        c.sort();
        PackedEntries& packed = out[i];
        packed.entries.reserve(c.entries.size());
        for (const Collected::Entry& e : c.entries) {
            packed.entries.push_back(PackedEntries::Entry{static_cast<std::size_t>(e.at),
                                                          c.key(e).size(), RowId{e.page, e.row}});
        }
        packed.keys = std::move(c.keys);
    }
    return out;
}

// ---- the rebuilder: a table's indexes made again from its rows

// Rebuilds the indexes of a table from its rows, in key order: the root keeps its page, the
// old pages are used again before new ones are added, pages no longer needed are freed. Refuses
// (DuplicateKey, IndexNullKey) before anything is written.
class IndexUpkeep::Rebuilder {
public:
    Rebuilder(Pager& p, const DatabaseHeader& h)
        : pager(p), header(h), codec(h.format, h.codePage), parser(p, h.format, codec) {}

    // Rebuilds every index of the table defined at `defPage` from its rows; a table dropped in
    // the meantime is left alone. `parsed` and `madeBy`, when given, are the table's definition
    // as it stands (its counters aside) and its indexes' entry makers, which are then not made
    // again.
    void rebuildTable(std::uint32_t defPage, const std::string& name,
                      const TableLayout* parsed = nullptr,
                      const std::vector<EntryMaker>* madeBy = nullptr) {
        if (defPage == 0 || defPage >= pager.pageCount() ||
            (*pager.read(defPage))[0] != PageTableDef) {
            return;
        }
        std::optional<TableLayout> read;
        if (parsed == nullptr || madeBy == nullptr || !countFits(defPage)) {
            read.emplace(parser.read(defPage, name)); // which reports a count beyond the file
            read->defPage = defPage;
            parsed = &*read;
            madeBy = nullptr;
        }
        const TableLayout& def = *parsed;
        if (def.realIndexes.empty()) {
            return;
        }
        std::vector<EntryMaker> made;
        if (madeBy == nullptr) {
            made = makersOf(def, header);
            madeBy = &made;
        }
        const std::vector<EntryMaker>& makers = *madeBy;
        std::vector<const EntryMaker*> chosen;
        std::vector<std::size_t> realOf;
        for (std::size_t i = 0; i < makers.size(); ++i) {
            chosen.push_back(&makers[i]);
            realOf.push_back(i);
        }
        std::vector<Collected> got = collect(pager, header, def, chosen, realOf, nullptr);
        // Refuse before anything is written.
        std::vector<std::size_t> distinct(makers.size(), 0);
        const std::size_t capacity = IndexBuilder(header.format, defPage).pageCapacity();
        for (std::size_t i = 0; i < makers.size(); ++i) {
            Collected& c = got[i];
            if (c.nullInRequired) {
                throw nullKey();
            }
            c.sort();
            const Collected::Entry* previous = nullptr;
            for (const Collected::Entry& e : c.entries) {
                std::span<const std::uint8_t> key = c.key(e);
                if (key.size() + 8 > capacity) {
                    throw keyTooLong(def, i);
                }
                const bool same = previous != nullptr && std::ranges::equal(c.key(*previous), key);
                if (same && makers[i].unique() && !Collected::allNull(e) &&
                    !Collected::allNull(*previous)) {
                    throw duplicateKey();
                }
                distinct[i] += same ? 0 : 1;
                previous = &e;
            }
        }
        for (std::size_t i = 0; i < makers.size(); ++i) {
            writeIndex(def, i, got[i]);
            got[i] = Collected(); // its memory goes before the next index is written
            raiseUniqueCount(defPage, i, distinct[i]);
        }
    }

private:
    // Whether the definition's row count is one the file could hold.
    bool countFits(std::uint32_t defPage) {
        const std::uint32_t rows =
            getU32(pager.read(defPage)->data() + TableLayoutFormat::of(header.format).rowCountAt);
        return rows <= TableLayoutParser::mostRows(pager);
    }

    void writeIndex(const TableLayout& def, std::size_t real, const Collected& entries) {
        const RealIndexDef& index = def.realIndexes[real];
        const std::uint32_t root = index.firstPage;
        // An index of one leaf (a small table's) is its root alone, which the walk below reads
        // and checks; the pages of a deeper tree are gathered first.
        const bool leafRoot =
            root != 0 && root < pager.pageCount() && (*pager.read(root))[0] == IndexPage::kLeafType;
        std::vector<std::uint32_t> old;
        if (!leafRoot) {
            old = IndexPageIterator::treePages(pager, header.format, root);
        }
        if (leafRoot ? leafHolds(IndexPage::parse(*pager.read(root), root, header.format), entries)
                     : treeHolds(root, entries)) {
            return; // nothing changed for this index: its pages stay as they are
        }
        std::sort(old.begin(), old.end());
        std::erase(old, root);
        std::span<const std::uint32_t> reuse = old; // the pages the tree had, used up in order
        UsageMapWriter map(pager, index.usedPagesRow);
        IndexBuilder builder(header.format, def.defPage);
        std::size_t next = 0;
        builder.build(
            [&](IndexEntry& e) {
                if (next == entries.entries.size()) {
                    return false;
                }
                entries.fill(entries.entries[next++], e);
                return true;
            },
            root,
            [&] {
                if (!reuse.empty()) {
                    const std::uint32_t n = reuse.front();
                    reuse = reuse.subspan(1);
                    return n;
                }
                std::uint32_t n = PageAllocator::allocate(pager);
                map.add(n);
                return n;
            },
            [&](std::uint32_t number, const PageBuffer& bytes) {
                PageBuffer& buf = pager.modify(number);
                std::copy(bytes.begin(), bytes.end(), buf.begin());
            });
        for (std::uint32_t n : reuse) {
            PageAllocator::release(pager, n);
            if (map.contains(n)) {
                map.remove(n);
            }
        }
        if (!map.contains(root)) {
            map.add(root);
        }
    }

    // Whether the tree under `root` holds exactly `entries`, walked side by side up to the
    // first difference. Throws DbError(CorruptDatabase) for a damaged tree or for stored entries
    // out of order met on the way.
    bool treeHolds(std::uint32_t root, const Collected& entries) {
        IndexPageIterator it(pager, header.format, root);
        bool same = true;
        for (std::size_t k = 0; same && k < entries.entries.size(); ++k) {
            const Collected::Entry& e = entries.entries[k];
            same = it.next() && std::ranges::equal(it.entry().key, entries.key(e)) &&
                   it.entry().row == RowId{e.page, e.row};
        }
        return same && !it.next();
    }
    // The same for a tree that is one leaf, without a walk of the tree.
    static bool leafHolds(const IndexPage& leaf, const Collected& entries) {
        const std::vector<IndexEntry>& stored = leaf.entries();
        const std::size_t n = entries.entries.size();
        for (std::size_t k = 0;; ++k) {
            if (k == stored.size()) {
                return k == n;
            }
            if (k > 0) {
                IndexPageIterator::checkFollows(stored[k - 1], stored[k], leaf.number());
            }
            const Collected::Entry* e = k < n ? &entries.entries[k] : nullptr;
            if (e == nullptr || !std::ranges::equal(stored[k].key, entries.key(*e)) ||
                !(stored[k].row == RowId{e->page, e->row})) {
                return false;
            }
        }
    }

    void raiseUniqueCount(std::uint32_t defPage, std::size_t real, std::size_t distinct) {
        const TableLayoutFormat& f = TableLayoutFormat::of(header.format);
        const std::size_t at = f.headerSize + f.realCountSize * real + f.distinctKeysAt;
        if (at + 4 > pager.pageSize()) {
            return;
        }
        PagePtr page = pager.read(defPage);
        if (readU32(*page, at) >= distinct) {
            return;
        }
        PageBuffer& buf = pager.modify(defPage);
        putU32(buf.data() + at, static_cast<std::uint32_t>(distinct));
    }

    Pager& pager;
    DatabaseHeader header;
    TextCodec codec;
    TableLayoutParser parser;
};

// ---- the guard: unique keys and Nulls checked as the rows change

// Refuses a row change that would break a unique index or put a Null into a primary key, there
// and then: for each unique index of a changed table the keys of the open transaction are kept
// in memory, loaded from the rows the first time the table changes, and taken back with a
// rolled back group. The tables changed are the ones to rebuild at the commit.
class IndexUpkeep::KeyGuard : Pager::ChangeListener {
public:
    KeyGuard(Pager& p, const DatabaseHeader& h)
        : pager(p), header(h), codec(h.format, h.codePage), parser(p, h.format, codec) {
        pager.addListener(this);
    }
    ~KeyGuard() override { pager.removeListener(this); }
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;

    // A table's definition is compared again only once its page has changed.
    void pageChanged(std::uint32_t n) noexcept override {
        auto it = tables.find(n);
        if (it != tables.end()) {
            it->second.defSeen = false;
        }
    }
    void sizeChanged(std::uint32_t, bool shrank) noexcept override {
        if (shrank) {
            everythingChanged();
        }
    }
    void everythingChanged() noexcept override {
        for (auto& [page, st] : tables) {
            st.defSeen = false;
        }
    }

    Pager& pager;
    DatabaseHeader header;
    TextCodec codec;
    TableLayoutParser parser;

    // The keys one unique index holds in the open transaction (key bytes -> rows with it).
    struct KeySet {
        int depth = 0; // nesting depth at which it was loaded
        KeyCounts counts;
    };
    struct TableState {
        std::string name;
        int depth = 0;                   // nesting depth at which the table first changed
        std::vector<std::uint8_t> image; // the definition as last parsed, counters blanked
        std::shared_ptr<const TableLayout> def;
        std::vector<EntryMaker> makers;
        // The definition, on one page, was found as parsed and its page has not changed since.
        bool defSeen = false;
        std::map<std::uint32_t, KeySet> keys; // by root page
        // A row added or deleted, or an index's fields changed: the indexes are rebuilt at the
        // commit. Updates of other fields leave every entry as it is (a row keeps its address).
        // An Access 97 table is rebuilt after any change, so that one whose keys cannot all be
        // made (texts without Access 97 sort keys) takes none.
        bool entriesChanged = false;
        // In use by the open transaction. A table's state outlives its transaction without its
        // keys, so that the next one parses the definition again only if it has changed.
        bool active = false;
    };
    std::map<std::uint32_t, TableState> tables; // by definition page

    // The end of the transaction: the keys and marks go, the definitions stay for the next.
    void forgetTransaction() {
        for (auto& [page, st] : tables) {
            st.keys.clear();
            st.entriesChanged = false;
            st.depth = 0;
            st.active = false;
            // A page put back by a rollback is not reported: the definition is compared again.
            st.defSeen = false;
        }
        log.clear();
    }

    // Changes to key sets, so that a rolled back group can take them back.
    struct Change {
        int depth;
        std::uint32_t table;
        std::uint32_t root;
        std::string key;
        int delta;
    };
    std::vector<Change> log;

    // Whether `block` equals `image`, a block as blank() leaves it, but for what blank() blanks.
    bool sameBlanked(const PageBuffer& block, const std::vector<std::uint8_t>& image) const {
        const TableLayoutFormat& f = TableLayoutFormat::of(header.format);
        if (block.size() != image.size() || block.size() < f.headerSize) {
            return false;
        }
        const std::size_t reals = getU32(block.data() + f.realIndexCountAt);
        const std::size_t end = std::min(
            block.size(), f.headerSize + f.realCountSize * std::min<std::size_t>(reals, 1024));
        auto same = [&](std::size_t from, std::size_t to) {
            return to <= from ||
                   std::memcmp(block.data() + from, image.data() + from, to - from) == 0;
        };
        return same(0, f.rowCountAt) && same(f.autoNumberAt + 4, f.headerSize) &&
               same(end, block.size());
    }

    std::vector<std::uint8_t> blank(std::vector<std::uint8_t> block) const {
        const TableLayoutFormat& f = TableLayoutFormat::of(header.format);
        if (block.size() >= f.headerSize) {
            std::fill(block.begin() + static_cast<std::ptrdiff_t>(f.rowCountAt),
                      block.begin() + static_cast<std::ptrdiff_t>(f.autoNumberAt + 4), 0);
            const std::size_t reals = getU32(block.data() + f.realIndexCountAt);
            const std::size_t end = std::min(
                block.size(), f.headerSize + f.realCountSize * std::min<std::size_t>(reals, 1024));
            std::fill(block.begin() + static_cast<std::ptrdiff_t>(f.headerSize),
                      block.begin() + static_cast<std::ptrdiff_t>(end), 0);
        }
        return block;
    }

    TableState& stateOf(const TableLayout& table) {
        auto it = tables.find(table.defPage);
        if (it == tables.end()) {
            it = tables.emplace(table.defPage, TableState()).first;
        }
        TableState& st = it->second;
        if (!st.active) {
            st.name = table.name;
            st.depth = pager.transactionDepth();
            st.active = true;
        }
        if (st.def && st.defSeen) {
            return st;
        }
        if (st.def) {
            // A definition on one page, as most are: compared where it lies, without gathering.
            PagePtr page = pager.read(table.defPage);
            if (getU32(page->data() + 4) == 0 && sameBlanked(*page, st.image)) {
                st.defSeen = true;
                return st;
            }
        }
        std::vector<std::uint8_t> image = blank(parser.gather(table.defPage));
        if (!st.def || image != st.image) {
            auto def = std::make_shared<TableLayout>(parser.parse(parser.gather(table.defPage)));
            def->name = table.name;
            def->defPage = table.defPage;
            std::vector<EntryMaker> makers = makersOf(*def, header);
            st.image = std::move(image);
            st.def = std::move(def);
            st.makers = std::move(makers);
        }
        return st;
    }

    // Where the writer's rows hold the current definition's column at `pos`; past the end
    // when they do not (a column added since).
    static std::size_t writerColumn(const TableLayout& current, const TableLayout& writer,
                                    int pos) {
        const ColumnDef& col = current.columns[static_cast<std::size_t>(pos)];
        for (std::size_t k = 0; k < writer.columns.size(); ++k) {
            if (writer.columns[k].number == col.number) {
                return k;
            }
        }
        return writer.columns.size();
    }

    // Values of the current definition's columns at `positions`, from a row given in the
    // writer's column order (which may be older than the definition).
    static std::vector<Value> valuesFor(const TableLayout& current, const TableLayout& writer,
                                        const std::vector<Value>& row,
                                        const std::vector<int>& positions) {
        std::vector<Value> out;
        out.reserve(positions.size());
        for (int pos : positions) {
            const ColumnDef& col = current.columns[static_cast<std::size_t>(pos)];
            const ColumnDef* same = nullptr;
            std::size_t at = 0;
            for (std::size_t k = 0; k < writer.columns.size(); ++k) {
                if (writer.columns[k].number == col.number) {
                    same = &writer.columns[k];
                    at = k;
                    break;
                }
            }
            if (same != nullptr && at < row.size()) {
                out.push_back(row[at]);
            } else if (col.type == dbBoolean) {
                out.push_back(Value::boolean(false)); // how stored rows read a newer Yes/No field
            } else {
                out.push_back(Value());
            }
        }
        return out;
    }

    // The values of the index's fields in `row` (in the writer's column order): a field the row
    // holds, when the index has no other, where it lies; otherwise gathered in a room of the
    // guard's, valid until the next call.
    std::span<const Value> fieldsOf(const TableLayout& def, const TableLayout& table,
                                    const std::vector<Value>& row, const EntryMaker& m) {
        const std::vector<int>& positions = m.positions();
        if (positions.size() == 1) {
            const std::size_t at = writerColumn(def, table, positions.front());
            if (at < row.size()) {
                return std::span<const Value>(row).subspan(at, 1);
            }
        }
        fields_ = valuesFor(def, table, row, positions);
        return fields_;
    }
    // The key made last, its room used again key after key.
    EntryMaker::Made made_;
    std::vector<Value> fields_;

    // Whether an update leaves the index's fields as they were, none of them Null and each of a
    // fixed size (no text or binary): the entry stays, and such a key always passes the checks
    // a new one meets.
    static bool keepsPlainKey(const TableLayout& def, const TableLayout& table, const EntryMaker& m,
                              const std::vector<Value>& before, const std::vector<Value>& after) {
        for (int pos : m.positions()) {
            const std::uint8_t type = def.columns[static_cast<std::size_t>(pos)].type;
            if (type == dbText || type == dbMemo || type == dbBinary || type == dbLongBinary) {
                return false;
            }
            const std::size_t at = writerColumn(def, table, pos);
            if (at >= before.size() || at >= after.size() || before[at].isNull() ||
                !(before[at] == after[at])) {
                return false;
            }
        }
        return true;
    }

    void observe(const TableLayout& table, RowId id, const std::vector<Value>* before,
                 const std::vector<Value>* after) {
        TableState& st = stateOf(table);
        const TableLayout& def = *st.def;
        if (!st.entriesChanged) {
            st.entriesChanged =
                before == nullptr || after == nullptr || header.format != Format::Jet4;
            for (std::size_t i = 0; !st.entriesChanged && i < st.makers.size(); ++i) {
                for (int pos : st.makers[i].positions()) {
                    const std::size_t at = writerColumn(def, table, pos);
                    if (at < before->size() && at < after->size() &&
                        !((*before)[at] == (*after)[at])) {
                        st.entriesChanged = true;
                        break;
                    }
                }
            }
        }
        const std::size_t capacity = IndexBuilder(header.format, table.defPage).pageCapacity();
        const int depth = pager.transactionDepth();

        struct Step {
            std::uint32_t root = 0;
            bool haveOld = false;
            bool haveNew = false;
            std::string oldKey;
            std::string newKey;
        };
        std::vector<Step> steps;
        // Check everything first, so that a refusal changes nothing.
        for (std::size_t i = 0; i < st.makers.size(); ++i) {
            const EntryMaker& m = st.makers[i];
            if (before != nullptr && after != nullptr &&
                keepsPlainKey(def, table, m, *before, *after)) {
                continue;
            }
            Step step;
            step.root = def.realIndexes[i].firstPage;
            if (after != nullptr) {
                EntryMaker::Made& made = made_;
                m.make(fieldsOf(def, table, *after, m), made);
                if (!made.exact) {
                    throw inexactKey(def, i);
                }
                if (made.key.size() + 8 > capacity) {
                    throw keyTooLong(def, i);
                }
                if (made.anyNull && m.noNulls()) {
                    throw nullKey();
                }
                if (!made.allNull) {
                    step.haveNew = true;
                    step.newKey.assign(made.key.begin(), made.key.end());
                }
            }
            if (!m.unique()) {
                continue;
            }
            if (after == nullptr && st.keys.find(step.root) == st.keys.end()) {
                continue; // a key taken away needs no check (see below)
            }
            if (before != nullptr) {
                EntryMaker::Made& made = made_;
                m.make(fieldsOf(def, table, *before, m), made);
                if (!made.allNull) {
                    step.haveOld = true;
                    step.oldKey.assign(made.key.begin(), made.key.end());
                }
            }
            if (step.haveOld && step.haveNew && step.oldKey == step.newKey) {
                continue; // the key stays
            }
            if (!step.haveOld && !step.haveNew) {
                continue;
            }
            if (!step.haveNew && st.keys.find(step.root) == st.keys.end()) {
                // A key taken away needs no check, and a key set loaded later is loaded from
                // the rows as they are then.
                continue;
            }
            KeySet& set = keySet(st, i, id, step.haveOld ? &step.oldKey : nullptr);
            if (step.haveNew) {
                if (set.counts.count(step.newKey) > 0) {
                    throw duplicateKey();
                }
            }
            steps.push_back(std::move(step));
        }
        for (Step& s : steps) {
            KeySet& set = st.keys.at(s.root);
            if (s.haveOld) {
                set.counts.add(s.oldKey, -1);
                if (depth > 1) {
                    log.push_back({depth, table.defPage, s.root, std::move(s.oldKey), -1});
                }
            }
            if (s.haveNew) {
                set.counts.add(s.newKey, +1);
                if (depth > 1) {
                    log.push_back({depth, table.defPage, s.root, std::move(s.newKey), +1});
                }
            }
        }
    }

    // The key set of unique index `real`, loaded from the rows as they were before the change
    // of row `id` (whose old key, if it had one, is `oldKey`).
    KeySet& keySet(TableState& st, std::size_t real, RowId id, const std::string* oldKey) {
        const std::uint32_t root = st.def->realIndexes[real].firstPage;
        auto it = st.keys.find(root);
        if (it != st.keys.end()) {
            return it->second;
        }
        KeySet set;
        set.depth = pager.transactionDepth();
        std::vector<Collected> got =
            collect(pager, header, *st.def, {&st.makers[real]}, {real}, &id);
        for (const Collected::Entry& e : got[0].entries) {
            if (!Collected::allNull(e)) {
                std::span<const std::uint8_t> key = got[0].key(e);
                set.counts.add(
                    std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), +1);
            }
        }
        if (oldKey != nullptr) {
            set.counts.add(*oldKey, +1);
        }
        return st.keys.emplace(root, std::move(set)).first->second;
    }

    // The tables whose index entries may have changed in the transaction (definition page and
    // name); every table is forgotten here.
    std::vector<std::pair<std::uint32_t, std::string>> takeChanged() {
        std::vector<std::pair<std::uint32_t, std::string>> changed;
        for (const auto& [defPage, st] : tables) {
            if (st.entriesChanged) {
                changed.emplace_back(defPage, st.name);
            }
        }
        forgetTransaction();
        return changed;
    }

    void afterNestedCommit(int depth) noexcept {
        if (depth - 1 <= 1) {
            // Only a rollback of a nested group takes changes back one by one; the whole
            // transaction's rollback forgets them all.
            log.clear();
        }
        for (auto it = log.rbegin(); it != log.rend() && it->depth >= depth; ++it) {
            it->depth = depth - 1;
        }
        for (auto& [page, st] : tables) {
            st.depth = std::min(st.depth, depth - 1);
            for (auto& [root, set] : st.keys) {
                set.depth = std::min(set.depth, depth - 1);
            }
        }
    }

    void afterRollback(int depth) noexcept {
        if (depth <= 1) {
            forgetTransaction();
            return;
        }
        while (!log.empty() && log.back().depth >= depth) {
            const Change& c = log.back();
            auto t = tables.find(c.table);
            if (t != tables.end()) {
                auto s = t->second.keys.find(c.root);
                if (s != t->second.keys.end() && s->second.depth < depth) {
                    s->second.counts.add(c.key, -c.delta);
                }
            }
            log.pop_back();
        }
        for (auto& [page, st] : tables) {
            if (st.active && st.depth >= depth) {
                // The table is unchanged again, as it was before the group; its parsed
                // definition stays (compared again before its next use), so that a refused row
                // change costs no parse of the definition at the next one.
                st.keys.clear();
                st.entriesChanged = false;
                st.depth = 0;
                st.active = false;
                st.defSeen = false;
                continue;
            }
            for (auto s = st.keys.begin(); s != st.keys.end();) {
                s = s->second.depth >= depth ? st.keys.erase(s) : std::next(s);
            }
        }
    }
};

// ---- the work of one transaction: the guard as rows change, the rebuild at the commit

struct IndexUpkeep::Work : Pager::TransactionListener, std::enable_shared_from_this<Work> {
    Work(Pager& p, const DatabaseHeader& h) : pager(p), guard(p, h), rebuilder(p, h) {}

    void observe(const TableLayout& table, RowId id, const std::vector<Value>* before,
                 const std::vector<Value>* after) {
        if (!enlisted) {
            pager.enlist(shared_from_this());
            enlisted = true;
        }
        guard.observe(table, id, before, after);
    }

    void beforeCommit() override {
        enlisted = false;
        for (const auto& [defPage, name] : guard.takeChanged()) {
            // While the table's definition, on one page, is the one the guard parsed (but for its
            // counters), the rebuild takes the guard's definition and entry makers.
            auto st = guard.tables.find(defPage);
            if (st != guard.tables.end() && st->second.def && defPage != 0 &&
                defPage < pager.pageCount()) {
                PagePtr page = pager.read(defPage);
                if (getU32(page->data() + 4) == 0 && guard.sameBlanked(*page, st->second.image)) {
                    rebuilder.rebuildTable(defPage, name, st->second.def.get(), &st->second.makers);
                    continue;
                }
            }
            rebuilder.rebuildTable(defPage, name);
        }
    }
    void afterNestedCommit(int depth) noexcept override { guard.afterNestedCommit(depth); }
    void afterRollback(int depth) noexcept override {
        if (depth <= 1) {
            enlisted = false;
        }
        guard.afterRollback(depth);
    }

    Pager& pager;
    KeyGuard guard;
    Rebuilder rebuilder;
    bool enlisted = false;
};

// ---- IndexUpkeep

IndexUpkeep::IndexUpkeep(std::shared_ptr<JetDatabase> db) : db_(std::move(db)) {
    if (!db_) {
        throw DbError(err::ObjectInvalid,
                      "Object invalid or no longer set: no database was given for index upkeep.");
    }
    work_ = std::make_shared<Work>(db_->pager(), db_->header());
}

IndexUpkeep::~IndexUpkeep() = default;

void IndexUpkeep::rowInserted(const TableLayout& table, RowId id,
                              const std::vector<Value>& values) {
    work_->observe(table, id, nullptr, &values);
}

void IndexUpkeep::rowUpdated(const TableLayout& table, RowId id, const std::vector<Value>& before,
                             const std::vector<Value>& after) {
    work_->observe(table, id, &before, &after);
}

void IndexUpkeep::rowDeleted(const TableLayout& table, RowId id, const std::vector<Value>& before) {
    work_->observe(table, id, &before, nullptr);
}

void IndexUpkeep::rebuild(const TableLayout& table) {
    Transaction<Pager> transaction(db_->pager());
    work_->rebuilder.rebuildTable(table.defPage, table.name);
    transaction.commit();
}

} // namespace corvane::jet
