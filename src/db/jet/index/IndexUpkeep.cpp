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
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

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

bool entryBefore(const IndexEntry& a, const IndexEntry& b) {
    if (a.key != b.key) {
        return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
    }
    return a.row.page != b.row.page ? a.row.page < b.row.page : a.row.row < b.row.row;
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

// The makers of every physical index of a table (throws for indexes we cannot make keys for).
std::vector<IndexUpkeep::EntryMaker> makersOf(const TableLayout& table,
                                              const DatabaseHeader& header) {
    std::vector<IndexUpkeep::EntryMaker> makers;
    makers.reserve(table.realIndexes.size());
    for (std::size_t i = 0; i < table.realIndexes.size(); ++i) {
        makers.emplace_back(table, i, header);
    }
    return makers;
}

// One row's entries for the chosen makers, walking the table's rows.
struct Collected {
    std::vector<IndexEntry> entries;
    std::vector<bool> allNull; // per entry, before sorting
    bool nullInRequired = false;
};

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
    std::vector<Collected> out(makers.size());
    TextCodec codec(header.format, header.codePage);
    LongValueReader longValues(pager, header.format);
    RowDecoder decoder(table, header.format, codec, longValues);
    RowWalker walker(pager, header.format, table);
    ByteView bytes;
    std::uint32_t page = 0;
    std::uint16_t row = 0;
    std::vector<Value> values;
    std::vector<Value> keyValues;
    while (walker.next(bytes, page, row)) {
        const RowId id{page, row};
        if (skip != nullptr && id == *skip) {
            continue;
        }
        decoder.decode(bytes, columns, values);
        for (std::size_t m = 0; m < makers.size(); ++m) {
            keyValues.clear();
            for (std::size_t s : slots[m]) {
                keyValues.push_back(values[s]);
            }
            IndexUpkeep::EntryMaker::Made made = makers[m]->make(keyValues);
            if (!made.exact) {
                throw inexactKey(table, realOf[m]);
            }
            if (made.anyNull && makers[m]->noNulls()) {
                out[m].nullInRequired = true;
            }
            if (made.allNull && makers[m]->ignoreNulls()) {
                continue;
            }
            out[m].entries.push_back({std::move(made.key), id, 0});
            out[m].allNull.push_back(made.allNull);
        }
    }
    return out;
}

std::vector<std::uint32_t> treePages(Pager& pager, Format format, std::uint32_t root) {
    std::vector<std::uint32_t> pages;
    std::set<std::uint32_t> seen;
    std::vector<std::pair<std::uint32_t, std::size_t>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        if (depth > IndexPageIterator::kMaxDepth || !seen.insert(n).second) {
            ByteView::corrupt("an index tree loops or is deeper than any real index");
        }
        if (n == 0 || n >= pager.pageCount()) {
            ByteView::corrupt("an index page lies outside the file");
        }
        pages.push_back(n);
        IndexPage page = IndexPage::parse(*pager.read(n), n, format);
        if (!page.leaf()) {
            for (std::uint32_t c : page.children()) {
                todo.emplace_back(c, depth + 1);
            }
        }
    }
    return pages;
}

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
    if (values.size() != columns_.size()) {
        throw std::invalid_argument("IndexUpkeep::EntryMaker::make: one value per index column");
    }
    IndexKey key(textOrder_);
    Made made;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const bool null = values[i].isNull();
        made.allNull = made.allNull && null;
        made.anyNull = made.anyNull || null;
        key.append(columns_[i], values[i]);
    }
    made.exact = key.exact();
    made.key = key.bytes();
    return made;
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
    std::vector<EntryMaker> makers = makersOf(table, header);
    std::vector<const EntryMaker*> chosen;
    std::vector<std::size_t> realOf;
    for (std::size_t i = 0; i < makers.size(); ++i) {
        chosen.push_back(&makers[i]);
        realOf.push_back(i);
    }
    std::vector<Collected> got = collect(pager, header, table, chosen, realOf, nullptr);
    std::vector<std::vector<IndexEntry>> out;
    for (auto& c : got) {
        std::sort(c.entries.begin(), c.entries.end(), entryBefore);
        out.push_back(std::move(c.entries));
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
    // the meantime is left alone.
    void rebuildTable(std::uint32_t defPage, const std::string& name) {
        if (defPage == 0 || defPage >= pager.pageCount() ||
            (*pager.read(defPage))[0] != PageTableDef) {
            return;
        }
        TableLayout def = parser.read(defPage, name);
        def.defPage = defPage;
        if (def.realIndexes.empty()) {
            return;
        }
        std::vector<EntryMaker> makers = makersOf(def, header);
        std::vector<const EntryMaker*> chosen;
        std::vector<std::size_t> realOf;
        for (std::size_t i = 0; i < makers.size(); ++i) {
            chosen.push_back(&makers[i]);
            realOf.push_back(i);
        }
        std::vector<Collected> got = collect(pager, header, def, chosen, realOf, nullptr);
        // Refuse before anything is written.
        std::vector<std::vector<IndexEntry>> sorted(makers.size());
        std::vector<std::size_t> distinct(makers.size(), 0);
        const std::size_t capacity = IndexBuilder(header.format, defPage).pageCapacity();
        for (std::size_t i = 0; i < makers.size(); ++i) {
            if (got[i].nullInRequired) {
                throw nullKey();
            }
            std::vector<std::size_t> order(got[i].entries.size());
            for (std::size_t k = 0; k < order.size(); ++k) {
                order[k] = k;
            }
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return entryBefore(got[i].entries[a], got[i].entries[b]);
            });
            std::vector<IndexEntry>& out = sorted[i];
            out.reserve(order.size());
            const std::vector<std::uint8_t>* previous = nullptr;
            bool previousNull = false;
            for (std::size_t k : order) {
                IndexEntry& e = got[i].entries[k];
                const bool allNull = got[i].allNull[k];
                if (e.key.size() + 8 > capacity) {
                    throw keyTooLong(def, i);
                }
                const bool same = previous != nullptr && *previous == e.key;
                if (same && makers[i].unique() && !allNull && !previousNull) {
                    throw duplicateKey();
                }
                distinct[i] += same ? 0 : 1;
                out.push_back(std::move(e));
                previous = &out.back().key;
                previousNull = allNull;
            }
        }
        for (std::size_t i = 0; i < makers.size(); ++i) {
            writeIndex(def, i, sorted[i]);
            raiseUniqueCount(defPage, i, distinct[i]);
        }
    }

private:
    void writeIndex(const TableLayout& def, std::size_t real,
                    const std::vector<IndexEntry>& entries) {
        const RealIndexDef& index = def.realIndexes[real];
        const std::uint32_t root = index.firstPage;
        std::vector<std::uint32_t> old = treePages(pager, header.format, root);
        {
            std::vector<IndexEntry> stored;
            stored.reserve(entries.size());
            IndexPageIterator it(pager, header.format, root);
            while (it.next()) {
                stored.push_back(it.entry());
                stored.back().childPage = 0;
            }
            if (stored == entries) {
                return; // nothing changed for this index: its pages stay as they are
            }
        }
        std::sort(old.begin(), old.end());
        std::deque<std::uint32_t> reuse;
        for (std::uint32_t n : old) {
            if (n != root) {
                reuse.push_back(n);
            }
        }
        UsageMapWriter map(pager, index.usedPagesRow);
        IndexBuilder builder(header.format, def.defPage);
        std::vector<BuiltIndexPage> pages = builder.build(entries, root, [&] {
            if (!reuse.empty()) {
                std::uint32_t n = reuse.front();
                reuse.pop_front();
                return n;
            }
            std::uint32_t n = PageAllocator::allocate(pager);
            map.add(n);
            return n;
        });
        for (const BuiltIndexPage& p : pages) {
            PageBuffer& buf = pager.modify(p.number);
            std::copy(p.bytes.begin(), p.bytes.end(), buf.begin());
        }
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
class IndexUpkeep::KeyGuard {
public:
    KeyGuard(Pager& p, const DatabaseHeader& h)
        : pager(p), header(h), codec(h.format, h.codePage), parser(p, h.format, codec) {}

    Pager& pager;
    DatabaseHeader header;
    TextCodec codec;
    TableLayoutParser parser;

    // The keys one unique index holds in the open transaction (key bytes -> rows with it).
    struct KeySet {
        int depth = 0; // nesting depth at which it was loaded
        std::unordered_map<std::string, std::uint32_t> counts;
    };
    struct TableState {
        std::string name;
        int depth = 0;                   // nesting depth at which the table first changed
        std::vector<std::uint8_t> image; // the definition as last parsed, counters blanked
        std::shared_ptr<const TableLayout> def;
        std::vector<EntryMaker> makers;
        std::map<std::uint32_t, KeySet> keys; // by root page
    };
    std::map<std::uint32_t, TableState> tables; // by definition page

    // Changes to key sets, so that a rolled back group can take them back.
    struct Change {
        int depth;
        std::uint32_t table;
        std::uint32_t root;
        std::string key;
        int delta;
    };
    std::vector<Change> log;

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
            TableState st;
            st.name = table.name;
            st.depth = pager.transactionDepth();
            it = tables.emplace(table.defPage, std::move(st)).first;
        }
        TableState& st = it->second;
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

    void observe(const TableLayout& table, RowId id, const std::vector<Value>* before,
                 const std::vector<Value>* after) {
        TableState& st = stateOf(table);
        const TableLayout& def = *st.def;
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
            Step step;
            step.root = def.realIndexes[i].firstPage;
            if (after != nullptr) {
                EntryMaker::Made made = m.make(valuesFor(def, table, *after, m.positions()));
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
            if (before != nullptr) {
                EntryMaker::Made made = m.make(valuesFor(def, table, *before, m.positions()));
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
            KeySet& set = keySet(st, i, id, step.haveOld ? &step.oldKey : nullptr);
            if (step.haveNew) {
                auto found = set.counts.find(step.newKey);
                if (found != set.counts.end() && found->second > 0) {
                    throw duplicateKey();
                }
            }
            steps.push_back(std::move(step));
        }
        for (Step& s : steps) {
            KeySet& set = st.keys.at(s.root);
            if (s.haveOld) {
                auto it = set.counts.find(s.oldKey);
                if (it != set.counts.end() && --it->second == 0) {
                    set.counts.erase(it);
                }
                log.push_back({depth, table.defPage, s.root, std::move(s.oldKey), -1});
            }
            if (s.haveNew) {
                ++set.counts[s.newKey];
                log.push_back({depth, table.defPage, s.root, std::move(s.newKey), +1});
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
        for (std::size_t k = 0; k < got[0].entries.size(); ++k) {
            if (!got[0].allNull[k]) {
                const auto& key = got[0].entries[k].key;
                ++set.counts[std::string(key.begin(), key.end())];
            }
        }
        if (oldKey != nullptr) {
            ++set.counts[*oldKey];
        }
        return st.keys.emplace(root, std::move(set)).first->second;
    }

    // The tables changed in the transaction (definition page and name), forgotten here.
    std::vector<std::pair<std::uint32_t, std::string>> takeChanged() {
        std::vector<std::pair<std::uint32_t, std::string>> changed;
        for (const auto& [defPage, st] : tables) {
            changed.emplace_back(defPage, st.name);
        }
        tables.clear();
        log.clear();
        return changed;
    }

    void afterNestedCommit(int depth) noexcept {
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
            tables.clear();
            log.clear();
            return;
        }
        while (!log.empty() && log.back().depth >= depth) {
            const Change& c = log.back();
            auto t = tables.find(c.table);
            if (t != tables.end()) {
                auto s = t->second.keys.find(c.root);
                if (s != t->second.keys.end() && s->second.depth < depth) {
                    auto& n = s->second.counts[c.key];
                    n = static_cast<std::uint32_t>(static_cast<std::int64_t>(n) - c.delta);
                    if (n == 0) {
                        s->second.counts.erase(c.key);
                    }
                }
            }
            log.pop_back();
        }
        for (auto t = tables.begin(); t != tables.end();) {
            if (t->second.depth >= depth) {
                t = tables.erase(t);
                continue;
            }
            for (auto s = t->second.keys.begin(); s != t->second.keys.end();) {
                s = s->second.depth >= depth ? t->second.keys.erase(s) : std::next(s);
            }
            ++t;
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
