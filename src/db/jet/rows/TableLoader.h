#pragma once

#include "core/Value.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/LongValueWriter.h"
#include "db/jet/rows/RowEncoder.h"
#include "db/jet/space/RowId.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvane::jet {

// Fills a table with many rows in one go, page by page, instead of row by row.
//
// Each row is checked and encoded as TableWriter would write it and goes where TableWriter
// would put it: on the page being filled while it has room; then, in a table with rows, on the
// pages its free-space map lists; then on the next page taken from the file (a free page
// first, see PageAllocator), listed in the table's usage map. finish() writes the row
// count and builds each index of the table bottom-up from its entries in key order (sorted
// once, when the rows did not come in that order), checking the unique and required ones as
// the index upkeep does; the old tree's pages are used again before new ones are taken.
//
// Runs inside the caller's open transaction (std::logic_error without one), which makes it
// atomic: a refused row or index throws DbError and the caller rolls the transaction back. The
// table must be empty, or have no index (its rows stay, the new ones go to pages of their own),
// and have no Memo or OLE column and no AutoNumber (DbError(NotSupported) otherwise); nothing
// else may change the file while a loader fills it, nor read the table's pages before
// finish() (rows that go on the page last filled skip the pager's bookkeeping). Memory: the entries
// of the indexes (their key bytes and 18 bytes a row) and the one page being filled.
class TableLoader {
public:
    TableLoader(std::shared_ptr<JetDatabase> db, std::shared_ptr<const TableLayout> table);
    ~TableLoader();
    TableLoader(const TableLoader&) = delete;
    TableLoader& operator=(const TableLoader&) = delete;

    const TableLayout& table() const { return *table_; }

    // A row checked and encoded ahead of append(): its stored bytes and its index entries.
    struct Encoded {
        struct Key {
            std::vector<std::uint8_t> bytes;
            bool allNull = false;
            bool left = false; // all Null in an index that ignores Nulls: no entry
        };
        std::vector<std::uint8_t> bytes;
        std::vector<Key> keys; // one per physical index
    };
    // Checks and encodes one value per column (in the order of TableLayout::columns) as
    // append() takes it; throws the DbError the row would give. Only reads the loader, so that
    // several threads may encode rows at once, each into an Encoded of its own.
    void encode(const std::vector<Value>& values, Encoded& out) const;

    // Rows alike but for some Text columns (see RowEncoder::Pattern), encoded without a value
    // per column for each.
    using Pattern = RowEncoder::Pattern;
    Pattern pattern(std::vector<Value> values, std::vector<int> texts) const {
        return encoder_.pattern(std::move(values), std::move(texts));
    }
    // encode() of the pattern's values with texts[i] (Null where it is null) in column
    // pattern.texts()[i].
    void encode(const Pattern& pattern, std::span<const std::string* const> texts,
                Encoded& out) const;

    // Rows encoded one after the other into one buffer, each with its index entries, to be
    // placed in their order by append(const Packed&): a few buffers for many rows rather than
    // some for each row. Row i's bytes come first, then its keys (one per physical index), each
    // running from where the one before ends to its end in `ends`.
    class Packed {
    public:
        std::size_t size() const { return rows_; }
        void clear() {
            bytes_.clear();
            ends_.clear();
            flags_.clear();
            rows_ = 0;
        }

    private:
        friend class TableLoader;
        static constexpr std::uint8_t kAllNull = 1;
        static constexpr std::uint8_t kLeft = 2;
        std::vector<std::uint8_t> bytes_;
        std::vector<std::uint32_t> ends_; // per row: its bytes' end, then each key's
        std::vector<std::uint8_t> flags_; // per row and index: kAllNull, kLeft
        std::size_t rows_ = 0;
    };
    // encode() of the pattern's row, added at the end of `out`.
    void encode(const Pattern& pattern, std::span<const std::string* const> texts,
                Packed& out) const;
    // Each row of `rows` in turn, as append() of each would place it.
    void append(const Packed& rows);

    // One row, encoded or not. Returns where it went.
    RowId append(const Encoded& row);
    RowId append(const std::vector<Value>& values);
    // Whether the table has an index, whose entries its rows carry (Encoded::keys).
    bool indexed() const { return !entries_.empty(); }
    // One row of a table without indexes, given as the bytes encode() made for it.
    RowId append(std::span<const std::uint8_t> bytes);
    // The row count and the indexes. Call once, after the last append(). The entries are
    // sorted by up to `threads` threads.
    void finish(unsigned threads = 1);

    // Rows appended so far.
    std::uint32_t rows() const { return rows_; }

private:
    class Entries;
    bool ownDataPage(std::uint32_t n);
    bool roomOn(std::uint32_t n, std::size_t size);
    RowId place(std::span<const std::uint8_t> bytes);
    std::uint32_t takePage();
    void newPage();
    // The row's keys given to put(i, values of index i's columns), valueAt(position) giving
    // the value of each column a key takes.
    template <class F, class G> void eachKey(F&& valueAt, G&& put) const;
    // The row's index keys into out.keys, as eachKey() gives them.
    template <class F> void encodeKeys(Encoded& out, F&& valueAt) const;
    // The value of column `position` in the pattern's row with `texts` (none of them Null).
    static Value patternValue(const Pattern& pattern, std::span<const std::string* const> texts,
                              int position);
    // Index i's key for `values`, checked, into `made` (its room used again).
    void makeKey(std::size_t i, std::span<const Value> values,
                 IndexUpkeep::EntryMaker::Made& made) const;
    // The entry of index i for the index's values, one per index column, into `key`.
    void encodeKey(std::size_t i, std::span<const Value> values, Encoded::Key& key) const;
    void buildIndex(std::size_t real, Entries& entries);
    void raiseDistinctCount(std::size_t real, std::uint32_t distinct);

    std::shared_ptr<JetDatabase> db_;
    Pager& pager_;
    std::shared_ptr<const TableLayout> table_;
    RowEncoder encoder_;
    LongValueWriter longValues_; // none are written: the table has no long-value column
    std::vector<std::unique_ptr<Entries>> entries_; // per physical index
    Encoded encoded_;                               // append()'s own
    std::uint32_t current_ = 0;                     // the page being filled
    PageBuffer* currentBuffer_ = nullptr;           // its buffer, as the pager gave it last
    std::uint64_t seenChanges_ = 0;                 // the pager's change count then
    bool listedCurrent_ = false;                    // it is one of listed_
    std::vector<std::uint32_t> listed_; // a table with rows: its pages with room, lowest first
    std::size_t nextListed_ = 0;
    std::vector<std::uint32_t> free_; // the file's free pages when the first page was needed
    std::size_t nextFree_ = 0;
    bool freeListed_ = false;
    std::uint32_t rows_ = 0;
    std::uint32_t stored_ = 0; // rows the table had before
    bool finished_ = false;
};

} // namespace corvane::jet
