#include "db/jet/rows/TableLoader.h"

#include "core/DbError.h"
#include "core/SideBySide.h"
#include "db/jet/index/IndexBuilder.h"
#include "db/jet/index/IndexPage.h"
#include "db/jet/index/IndexPageIterator.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/RowWalker.h"
#include "db/jet/schema/TableLayoutFormat.h"
#include "db/jet/space/DataPageWriter.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/UsageMapWriter.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace corvane::jet {

namespace {

template <class T> std::shared_ptr<T> present(std::shared_ptr<T> p, const char* what) {
    if (!p) {
        throw DbError(err::ObjectInvalid,
                      std::string("Object invalid or no longer set: no ") + what + " was given.");
    }
    return p;
}

} // namespace

// The entries of one physical index: key bytes packed one after the other, and per entry
// where its key lies, its row and whether all its fields were Null.
class TableLoader::Entries {
public:
    explicit Entries(IndexUpkeep::EntryMaker made) : maker(std::move(made)) {}

    // 16 bytes an entry; its key's size and Null flag lie in two bytes before the key.
    struct Ref {
        std::uint64_t head; // the key's first 8 bytes, big-endian, zeros after a shorter key
        std::uint32_t at;   // offset of the key's size in `keys`
        std::uint32_t row;  // the stored row pointer
    };

    void add(std::span<const std::uint8_t> key, RowId row, bool allNull) {
        if (key.size() > kSize) {
            throw DbError(err::NotSupported, "An index key is too long for an index page.");
        }
        if (keys.size() + key.size() + 2 > std::numeric_limits<std::uint32_t>::max()) {
            throw DbError(err::NotSupported, "The index keys of table rows loaded in one go "
                                             "take more than 4 GB; nothing was written.");
        }
        std::uint64_t head = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            head = (head << 8) | (k < key.size() ? key[k] : 0u);
        }
        const Ref r{head, static_cast<std::uint32_t>(keys.size()), row.stored()};
        const std::size_t word = key.size() | (allNull ? kAllNull : 0);
        keys.push_back(static_cast<std::uint8_t>(word));
        keys.push_back(static_cast<std::uint8_t>(word >> 8));
        keys.insert(keys.end(), key.begin(), key.end());
        if (!refs.empty() && inOrder && !before(refs.back(), r)) {
            inOrder = false;
        }
        refs.push_back(r);
    }

    std::size_t size(const Ref& r) const { return word(r) & kSize; }
    bool allNull(const Ref& r) const { return (word(r) & kAllNull) != 0; }
    std::span<const std::uint8_t> key(const Ref& r) const {
        return {keys.data() + r.at + 2, size(r)};
    }

    // By key bytes, then row pointer (page, then row), as the index holds them.
    bool before(const Ref& a, const Ref& b) const {
        // Keys that differ in their first bytes are told apart by them (a shorter key's zeros
        // sort it before a longer one that goes on with other bytes, as memcmp would).
        if (a.head != b.head) {
            return a.head < b.head;
        }
        const std::size_t sa = size(a);
        const std::size_t sb = size(b);
        const int c = std::memcmp(keys.data() + a.at + 2, keys.data() + b.at + 2, std::min(sa, sb));
        if (c != 0) {
            return c < 0;
        }
        if (sa != sb) {
            return sa < sb;
        }
        const RowId ra = RowId::fromStored(a.row);
        const RowId rb = RowId::fromStored(b.row);
        return ra.page != rb.page ? ra.page < rb.page : ra.row < rb.row;
    }
    // Once sorted, the entries' keys lie anywhere in `keys`: the key some entries after entry
    // k is asked for ahead of its use, so that going through them in order does not wait on
    // each one.
    void askAhead(std::size_t k) const {
        constexpr std::size_t kAhead = 16;
        if (k + kAhead < refs.size()) {
            __builtin_prefetch(keys.data() + refs[k + kAhead].at);
        }
    }
    bool sameKey(const Ref& a, const Ref& b) const {
        const std::size_t sa = size(a);
        return sa == size(b) &&
               std::memcmp(keys.data() + a.at + 2, keys.data() + b.at + 2, sa) == 0;
    }

    // Up to `threads` threads sort parts of the entries side by side, then merge them a pair
    // at a time.
    void sort(unsigned threads) {
        if (inOrder) {
            return;
        }
        auto less = [this](const Ref& a, const Ref& b) { return before(a, b); };
        // Below this many entries a part costs more than it saves.
        constexpr std::size_t kPerPart = 32768;
        std::size_t parts = 1;
        while (parts * 2 <= threads && refs.size() / (parts * 2) >= kPerPart) {
            parts *= 2;
        }
        std::vector<std::size_t> bounds(parts + 1);
        for (std::size_t p = 0; p <= parts; ++p) {
            bounds[p] = refs.size() * p / parts;
        }
        auto at = [this](std::size_t i) { return refs.begin() + static_cast<std::ptrdiff_t>(i); };
        // Each step sorts (or merges) `parts` stretches of the entries side by side.
        SideBySide::run(parts,
                        [&](std::size_t p) { std::sort(at(bounds[p]), at(bounds[p + 1]), less); });
        for (std::size_t width = 1; width < parts; width *= 2) {
            SideBySide::run(parts / (2 * width), [&](std::size_t m) {
                const std::size_t first = bounds[2 * width * m];
                const std::size_t middle = bounds[2 * width * m + width];
                const std::size_t end = bounds[2 * width * (m + 1)];
                std::inplace_merge(at(first), at(middle), at(end), less);
            });
        }
        inOrder = true;
    }

    IndexUpkeep::EntryMaker maker;
    static constexpr std::size_t kSize = 0x7FFF;    // the size in the word before a key
    static constexpr std::size_t kAllNull = 0x8000; // every field of the key Null
    std::size_t word(const Ref& r) const { return keys[r.at] | (std::size_t{keys[r.at + 1]} << 8); }
    std::vector<std::uint8_t> keys;
    std::vector<Ref> refs;
    bool inOrder = true;
};

TableLoader::TableLoader(std::shared_ptr<JetDatabase> db, std::shared_ptr<const TableLayout> table)
    : db_(present(std::move(db), "database")), pager_(db_->pager()),
      table_(present(std::move(table), "table definition")),
      encoder_(*table_, db_->header().format, db_->header().codePage), longValues_(pager_) {
    if (!pager_.inTransaction()) {
        throw std::logic_error("TableLoader: rows are loaded inside an open transaction");
    }
    if (table_->defPage == 0 || table_->defPage >= pager_.pageCount()) {
        throw DbError(err::CorruptDatabase, "The definition of table '" + table_->name +
                                                "' lies outside the file; it may be damaged.");
    }
    for (const ColumnDef& c : table_->columns) {
        if (c.isLongValue() || (c.flags & (ColumnAutoNumber | ColumnAutoGuid)) != 0) {
            throw DbError(err::NotSupported, "The field '" + c.name + "' of table '" +
                                                 table_->name +
                                                 "' cannot be filled in one go; nothing was "
                                                 "written.");
        }
    }
    const std::size_t countAt = TableLayoutFormat::of(db_->header().format).rowCountAt;
    stored_ = getU32(pager_.read(table_->defPage)->data() + countAt);
    if (stored_ != 0) {
        listed_ = UsageMapWriter(pager_, table_->freePagesRow).pages();
    }
    if (stored_ != 0 && !table_->realIndexes.empty()) {
        throw DbError(err::NotSupported, "The table '" + table_->name +
                                             "' has rows and indexes; only an empty table, or "
                                             "one without indexes, is filled in one go. Nothing "
                                             "was written.");
    }
    for (std::size_t i = 0; i < table_->realIndexes.size(); ++i) {
        entries_.push_back(
            std::make_unique<Entries>(IndexUpkeep::EntryMaker(*table_, i, db_->header())));
    }
}

TableLoader::~TableLoader() = default;

bool TableLoader::ownDataPage(std::uint32_t n) {
    if (n < 2 || n >= pager_.pageCount()) {
        return false;
    }
    // The owner field alone is not enough: a free page may still carry it.
    return RowWalker::holdsRowsOf(*pager_.read(n), table_->defPage) &&
           UsageMapWriter(pager_, table_->usedPagesRow).contains(n);
}

bool TableLoader::roomOn(std::uint32_t n, std::size_t size) {
    PageBuffer& buffer = pager_.modify(n);
    if (DataPageWriter(buffer).fits(size)) {
        return true;
    }
    if (!DataPageWriter::fitsAfterCompact(buffer, size)) {
        return false;
    }
    DataPageWriter(buffer).compact();
    return true;
}

RowId TableLoader::place(std::span<const std::uint8_t> bytes) {
    if (current_ != 0) {
        // Mostly the row fits on the page being filled. While no page has changed since the
        // last row went there, the pager still holds the buffer it gave for it then.
        PageBuffer& buffer = currentBuffer_ != nullptr && pager_.changeCount() == seenChanges_
                                 ? *currentBuffer_
                                 : pager_.modify(current_);
        DataPageWriter page(buffer);
        if (page.fits(bytes.size())) {
            const RowId id{current_, page.addRow(bytes)};
            currentBuffer_ = &buffer;
            seenChanges_ = pager_.changeCount();
            return id;
        }
    }
    currentBuffer_ = nullptr;
    // The pages a table with rows lists as having room come first, lowest first, as the table
    // writer takes them: a page that cannot take the row leaves the free-space map.
    if (current_ == 0 || !roomOn(current_, bytes.size())) {
        if (current_ != 0 && listedCurrent_) {
            UsageMapWriter(pager_, table_->freePagesRow).remove(current_);
        }
        current_ = 0;
        while (current_ == 0 && nextListed_ < listed_.size()) {
            const std::uint32_t n = listed_[nextListed_++];
            if (!ownDataPage(n)) {
                continue;
            }
            if (roomOn(n, bytes.size())) {
                current_ = n;
                listedCurrent_ = true;
            } else {
                UsageMapWriter(pager_, table_->freePagesRow).remove(n);
            }
        }
        if (current_ == 0) {
            newPage();
            listedCurrent_ = false;
        }
    }
    DataPageWriter page(pager_.modify(current_));
    if (page.fits(bytes.size())) {
        return RowId{current_, page.addRow(bytes)};
    }
    const int reused = page.reuseDeadSlot(bytes);
    if (reused < 0) {
        throw DbError(err::RecordTooLarge, "The record is too large.");
    }
    return RowId{current_, static_cast<std::uint16_t>(reused)};
}

std::uint32_t TableLoader::takePage() {
    // The file's free pages are listed once, lowest first, rather than sought in the global
    // map for every page; one taken meanwhile by another writer is passed over.
    if (!freeListed_) {
        freeListed_ = true;
        for (std::uint32_t n : PageAllocator::freePages(pager_)) {
            if (n >= 2) {
                free_.push_back(n);
            }
        }
    }
    while (nextFree_ < free_.size()) {
        const std::uint32_t n = free_[nextFree_++];
        if (PageAllocator::isFree(pager_, n)) {
            PageBuffer& page = pager_.modify(n);
            std::fill(page.begin(), page.end(), std::uint8_t{0});
            PageAllocator::markUsed(pager_, n);
            return n;
        }
    }
    return PageAllocator::append(pager_);
}

void TableLoader::newPage() {
    const std::uint32_t n = takePage();
    DataPageWriter::init(pager_.modify(n), table_->defPage);
    UsageMapWriter(pager_, table_->usedPagesRow).add(n);
    current_ = n;
}

template <class F, class G> void TableLoader::eachKey(F&& valueAt, G&& put) const {
    thread_local std::vector<Value> keyValues;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::vector<int>& positions = entries_[i]->maker.positions();
        // Assigned over the values of the row before, whose room they use again.
        keyValues.resize(positions.size());
        for (std::size_t k = 0; k < positions.size(); ++k) {
            keyValues[k] = valueAt(positions[k]);
        }
        put(i, std::span<const Value>(keyValues));
    }
}

template <class F> void TableLoader::encodeKeys(Encoded& out, F&& valueAt) const {
    out.keys.resize(entries_.size());
    eachKey(valueAt, [&](std::size_t i, std::span<const Value> values) {
        encodeKey(i, values, out.keys[i]);
    });
}

void TableLoader::encode(const std::vector<Value>& values, Encoded& out) const {
    if (values.size() != table_->columns.size()) {
        throw std::invalid_argument("TableLoader::encode: one value per column is needed");
    }
    // encode() refuses what TableWriter's checks would (size, Required, zero length, type). The
    // table has no long-value column, so the writer given is never used.
    LongValueWriter none(pager_);
    encoder_.encode(values, none, out.bytes);
    encodeKeys(out, [&](int position) -> const Value& {
        return values[static_cast<std::size_t>(position)];
    });
}

Value TableLoader::patternValue(const Pattern& pattern, std::span<const std::string* const> texts,
                                int position) {
    const std::vector<int>& columns = pattern.texts();
    for (std::size_t t = 0; t < columns.size(); ++t) {
        if (columns[t] == position) {
            return Value::text(*texts[t]);
        }
    }
    return pattern.values()[static_cast<std::size_t>(position)];
}

void TableLoader::encode(const Pattern& pattern, std::span<const std::string* const> texts,
                         Encoded& out) const {
    const std::vector<int>& columns = pattern.texts();
    if (texts.size() != columns.size()) {
        throw std::invalid_argument("TableLoader::encode: one text per column of the pattern");
    }
    out.bytes.clear();
    if (!encoder_.append(pattern, texts, out.bytes)) {
        // The row as a whole, to be checked (and refused) as any other.
        thread_local std::vector<Value> values;
        values = pattern.values();
        for (std::size_t t = 0; t < columns.size(); ++t) {
            values[static_cast<std::size_t>(columns[t])] =
                texts[t] != nullptr ? Value::text(*texts[t]) : Value();
        }
        encode(values, out);
        return;
    }
    // None of the texts is Null here (such a row takes the way above).
    encodeKeys(out, [&](int position) { return patternValue(pattern, texts, position); });
}

void TableLoader::encode(const Pattern& pattern, std::span<const std::string* const> texts,
                         Packed& out) const {
    const std::size_t bytesBefore = out.bytes_.size();
    const std::size_t endsBefore = out.ends_.size();
    const std::size_t flagsBefore = out.flags_.size();
    // Where the last thing added ends, as the offsets take it.
    auto end = [&out] {
        if (out.bytes_.size() > std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("TableLoader::Packed: more than 4 GB of rows in one buffer");
        }
        out.ends_.push_back(static_cast<std::uint32_t>(out.bytes_.size()));
    };
    auto flags = [&out](bool allNull, bool left) {
        out.flags_.push_back(static_cast<std::uint8_t>((allNull ? Packed::kAllNull : 0) |
                                                       (left ? Packed::kLeft : 0)));
    };
    try {
        if (!encoder_.append(pattern, texts, out.bytes_)) {
            // Refused, or a row the pattern cannot lay out: as the whole row would be.
            thread_local Encoded row;
            encode(pattern, texts, row);
            out.bytes_.insert(out.bytes_.end(), row.bytes.begin(), row.bytes.end());
            end();
            for (const Encoded::Key& key : row.keys) {
                out.bytes_.insert(out.bytes_.end(), key.bytes.begin(), key.bytes.end());
                end();
                flags(key.allNull, key.left);
            }
        } else {
            end();
            thread_local IndexUpkeep::EntryMaker::Made made;
            // None of the texts is Null here (such a row takes the way above).
            eachKey([&](int position) { return patternValue(pattern, texts, position); },
                    [&](std::size_t i, std::span<const Value> values) {
                        makeKey(i, values, made);
                        out.bytes_.insert(out.bytes_.end(), made.key.begin(), made.key.end());
                        end();
                        flags(made.allNull, made.allNull && entries_[i]->maker.ignoreNulls());
                    });
        }
    } catch (...) {
        // The rows before stay as they were.
        out.bytes_.resize(bytesBefore);
        out.ends_.resize(endsBefore);
        out.flags_.resize(flagsBefore);
        throw;
    }
    ++out.rows_;
}

void TableLoader::makeKey(std::size_t i, std::span<const Value> values,
                          IndexUpkeep::EntryMaker::Made& made) const {
    const IndexUpkeep::EntryMaker& maker = entries_[i]->maker;
    maker.make(values, made);
    if (!made.exact) {
        throw DbError(err::NotSupported,
                      "A text in an index of table '" + table_->name +
                          "' holds characters whose sort order keys cannot be made exactly; "
                          "nothing was written.");
    }
    if (made.anyNull && maker.noNulls()) {
        throw IndexUpkeep::nullKey();
    }
}

void TableLoader::encodeKey(std::size_t i, std::span<const Value> values, Encoded::Key& key) const {
    thread_local IndexUpkeep::EntryMaker::Made made;
    const IndexUpkeep::EntryMaker& maker = entries_[i]->maker;
    made.key = std::move(key.bytes);
    makeKey(i, values, made);
    key.allNull = made.allNull;
    key.left = made.allNull && maker.ignoreNulls();
    key.bytes = std::move(made.key);
}

RowId TableLoader::append(const std::vector<Value>& values) {
    encode(values, encoded_);
    return append(encoded_);
}

RowId TableLoader::append(const Encoded& row) {
    if (finished_) {
        throw std::logic_error("TableLoader::append after finish");
    }
    if (row.keys.size() != entries_.size()) {
        throw std::invalid_argument("TableLoader::append: a row encoded for another table");
    }
    const RowId id = place(row.bytes);
    ++rows_;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Encoded::Key& key = row.keys[i];
        if (!key.left) {
            entries_[i]->add(key.bytes, id, key.allNull);
        }
    }
    return id;
}

void TableLoader::append(const Packed& rows) {
    if (finished_) {
        throw std::logic_error("TableLoader::append after finish");
    }
    const std::size_t keys = entries_.size();
    if (rows.ends_.size() != rows.rows_ * (keys + 1)) {
        throw std::invalid_argument("TableLoader::append: rows packed for another table");
    }
    const std::uint8_t* const bytes = rows.bytes_.data();
    std::uint32_t from = 0;
    // The page being filled, while it takes the rows one after the other (nothing else changes
    // pages meanwhile); else place() finds one.
    std::optional<DataPageWriter> page;
    for (std::size_t r = 0; r < rows.rows_; ++r) {
        const std::uint32_t* ends = rows.ends_.data() + r * (keys + 1);
        const std::span<const std::uint8_t> row(bytes + from, ends[0] - from);
        RowId id;
        if (page && page->fits(row.size())) {
            id = RowId{current_, page->addRow(row)};
        } else {
            page.reset();
            id = place(row);
            if (currentBuffer_ != nullptr && pager_.changeCount() == seenChanges_) {
                page.emplace(*currentBuffer_);
            }
        }
        ++rows_;
        for (std::size_t i = 0; i < keys; ++i) {
            const std::uint8_t flags = rows.flags_[r * keys + i];
            if ((flags & Packed::kLeft) == 0) {
                entries_[i]->add(
                    std::span<const std::uint8_t>(bytes + ends[i], ends[i + 1] - ends[i]), id,
                    (flags & Packed::kAllNull) != 0);
            }
        }
        from = ends[keys];
    }
}

RowId TableLoader::append(std::span<const std::uint8_t> bytes) {
    if (finished_) {
        throw std::logic_error("TableLoader::append after finish");
    }
    if (!entries_.empty()) {
        throw std::invalid_argument("TableLoader::append: the rows of an indexed table need "
                                    "their index entries");
    }
    const RowId id = place(bytes);
    ++rows_;
    return id;
}

void TableLoader::finish(unsigned threads) {
    if (finished_) {
        throw std::logic_error("TableLoader::finish called twice");
    }
    finished_ = true;
    // Refuse before the indexes are written.
    const std::size_t capacity = IndexBuilder(db_->header().format, table_->defPage).pageCapacity();
    std::vector<std::uint32_t> distinct(entries_.size(), 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entries& e = *entries_[i];
        e.sort(std::max(threads, 1u));
        const bool unique = e.maker.unique();
        for (std::size_t k = 0; k < e.refs.size(); ++k) {
            e.askAhead(k);
            const Entries::Ref& r = e.refs[k];
            if (e.size(r) + 8 > capacity) {
                throw DbError(err::NotSupported, "A key of an index of table '" + table_->name +
                                                     "' is too long for an index page; nothing "
                                                     "was written.");
            }
            const bool same = k > 0 && e.sameKey(e.refs[k - 1], r);
            if (same && unique && !e.allNull(r) && !e.allNull(e.refs[k - 1])) {
                throw IndexUpkeep::duplicateKey();
            }
            distinct[i] += same ? 0 : 1;
        }
    }
    if (current_ != 0) {
        // The last page may take more rows later.
        UsageMapWriter free(pager_, table_->freePagesRow);
        if (!free.contains(current_)) {
            free.add(current_);
        }
    }
    const std::size_t countAt = TableLayoutFormat::of(db_->header().format).rowCountAt;
    if (std::uint64_t{stored_} + rows_ > 0xFFFFFFFFu) {
        throw DbError(err::DatabaseFull, "The table '" + table_->name + "' is full.");
    }
    putU32(pager_.modify(table_->defPage).data() + countAt, stored_ + rows_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        buildIndex(i, *entries_[i]);
        raiseDistinctCount(i, distinct[i]);
        entries_[i].reset();
    }
}

void TableLoader::buildIndex(std::size_t real, Entries& entries) {
    const Format format = db_->header().format;
    const RealIndexDef& index = table_->realIndexes[real];
    const std::uint32_t root = index.firstPage;
    // The old tree's pages (its rows are gone, its entries may not be yet) are used again.
    std::vector<std::uint32_t> old = IndexPageIterator::treePages(pager_, format, root);
    std::sort(old.begin(), old.end());
    std::deque<std::uint32_t> reuse;
    for (std::uint32_t n : old) {
        if (n != root) {
            reuse.push_back(n);
        }
    }
    UsageMapWriter map(pager_, index.usedPagesRow);
    IndexBuilder builder(format, table_->defPage);
    IndexBuilder::Stream stream(
        builder, root,
        [&] {
            if (!reuse.empty()) {
                const std::uint32_t n = reuse.front();
                reuse.pop_front();
                return n;
            }
            const std::uint32_t n = takePage();
            map.add(n);
            return n;
        },
        [&](BuiltIndexPage&& page) {
            PageBuffer& buf = pager_.modify(page.number);
            std::copy(page.bytes.begin(), page.bytes.end(), buf.begin());
        });
    for (std::size_t k = 0; k < entries.refs.size(); ++k) {
        entries.askAhead(k);
        const Entries::Ref& r = entries.refs[k];
        stream.add(entries.key(r), RowId::fromStored(r.row));
    }
    stream.finish();
    for (std::uint32_t n : reuse) {
        PageAllocator::release(pager_, n);
        if (map.contains(n)) {
            map.remove(n);
        }
    }
    if (!map.contains(root)) {
        map.add(root);
    }
}

void TableLoader::raiseDistinctCount(std::size_t real, std::uint32_t distinct) {
    // Access raises the count of distinct keys an index has held and never lowers it.
    const TableLayoutFormat& f = TableLayoutFormat::of(db_->header().format);
    const std::size_t at = f.headerSize + f.realCountSize * real + f.distinctKeysAt;
    if (at + 4 > pager_.pageSize()) {
        return;
    }
    if (getU32(pager_.read(table_->defPage)->data() + at) >= distinct) {
        return;
    }
    putU32(pager_.modify(table_->defPage).data() + at, distinct);
}

} // namespace corvane::jet
