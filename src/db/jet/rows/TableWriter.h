#pragma once

#include "db/jet/JetDatabase.h"
#include "db/jet/rows/LongValueReader.h"
#include "db/jet/rows/LongValueWriter.h"
#include "db/jet/rows/RowDecoder.h"
#include "db/jet/rows/RowEncoder.h"
#include "db/jet/rows/RowObserver.h"
#include "db/jet/rows/TextCodec.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace corvane::jet {

class RowWalker;

// Inserts, updates and deletes the rows of one table of a Jet file (Access 97 or later). Each call
// is one atomic change (a transaction of its own, nested in the caller's when one is open), so a
// refused or failed call leaves no trace; values are checked before anything is written.
//
// Space. A new row goes to the page the writer used last while that page has room, so a run
// of inserts does not look through the usage maps again for every row. When that page is
// full it leaves the table's free-space map, and the next page is sought among the pages that
// map lists (pages of this table only, lowest first): a page whose dead rows would make room
// is compacted, and a dead row's slot is taken again when the page has no free slot left.
// Only when no listed page has room is a page added: a free page of the file if the global
// map has one (see PageAllocator), else a new one at the end. A page that gains room (a row
// deleted or shrunk) joins the free-space map again. A page whose rows are all dead (nothing
// live on it, no moved row pointing into it) is given back at once: zeroed, taken out of both
// of the table's maps and marked free, so emptying a table returns all its pages.
//
// A row that outgrows its page moves to another and leaves a pointer behind, so its RowId
// stays valid. The row count (and the next AutoNumber) in the definition follow every change.
//
// A table with indexes is written only with a RowObserver attached, which keeps them right.
class TableWriter {
public:
    // Writes Jet 3 and Jet 4 rows. Throws DbError(ObjectInvalid) when the database or the
    // table is missing (null).
    TableWriter(std::shared_ptr<JetDatabase> db, std::shared_ptr<const TableLayout> table);
    ~TableWriter();
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    const TableLayout& table() const { return *table_; }
    void setObserver(RowObserver* observer) { observer_ = observer; }

    // `values` holds one value per column, in the order of TableLayout::columns. A Null in an
    // AutoNumber column takes the next number.
    RowId insertRow(std::vector<Value> values);
    // Many rows, as insertRow() would write them one after the other, in one atomic change:
    // a refused row leaves none of them written.
    void insertRows(const std::vector<std::vector<Value>>& rows);
    // Replaces every value of the row; AutoNumber columns keep their value. Only the values
    // that change are checked against Required and AllowZeroLength: a stored value the update
    // leaves as it is stays, even one those rules would refuse today.
    RowId updateRow(RowId id, std::vector<Value> values);

    // Whether the rows stored in `source` (another table of this file) can be copied into
    // this table as they are: the same columns laid out the same way (a Jet 4 row finds its
    // fields by column number, offset and slot), and no rule of this table's that a stored
    // value might break (Required, a refused zero-length text, numbered columns).
    bool takesStoredRowsOf(const TableLayout& source) const;
    // Copies the next `most` rows of the walk (over the rows of `source`, a table that
    // takesStoredRowsOf() accepts) into this table as their bytes are, their long values
    // stored again, as one atomic change; how many it copied (fewer: the walk is over).
    std::size_t copyStoredRows(const TableLayout& source, RowWalker& rows, std::size_t most);
    // Changes of some fields of one row: (position in TableLayout::columns, new value).
    using FieldChanges = std::vector<std::pair<int, Value>>;
    // Many rows' fields changed, as updateRow() would change them one after the other, in one
    // atomic change: a refused row leaves none of them changed. DbError(ItemNotFound) for a
    // position outside the table.
    void updateRows(const std::vector<std::pair<RowId, FieldChanges>>& rows);
    // Gives the row's AutoNumber columns that hold Null (rows stored before the column was
    // added) the next numbers, as the engine numbers the rows of a table that gains one.
    RowId numberRow(RowId id);
    void deleteRow(RowId id);
    // Many rows, as deleteRow() one after the other, in one atomic change.
    void deleteRows(const std::vector<RowId>& rows);

    // The row's current values (every column, in table order).
    std::vector<Value> readRow(RowId id);
    // The row count kept in the definition.
    std::uint32_t rowCount();

    // The stored fields (12-byte header and what follows) of the row's Memo and OLE values
    // that are present; DbError(CorruptDatabase) when the row's offsets are damaged.
    static std::vector<ByteView> longValueFields(const TableLayout& table, ByteView row);
    // The same for a Jet 4 row, one per column of the table (empty where none is stored).
    static std::vector<ByteView> longValueFieldsByColumn(const TableLayout& table, ByteView row);
    // The same for a row of either version (Jet 3 rows are read with the decoder).
    static std::vector<ByteView> longValueFields(Pager& pager, Format format,
                                                 const TableLayout& table, ByteView row);
    // The same into a buffer the caller keeps from row to row.
    static void longValueFields(Pager& pager, Format format, const TableLayout& table, ByteView row,
                                std::vector<ByteView>& out);

private:
    struct Located {
        RowId header;
        RowId data; // where the bytes are (the header itself unless the row was moved)
        bool moved = false;
    };
    Located locate(RowId id);
    ByteView rowBytes(const PagePtr& page, std::uint16_t row) const;
    std::vector<Value> decode(ByteView row) const;
    void releaseLongValues(ByteView row);
    Format format() const { return db_->header().format; }
    RowId placeRow(const std::vector<std::uint8_t>& bytes, std::uint16_t flags);
    std::uint32_t pageWithRoom(std::size_t size);
    bool makeRoom(std::uint32_t n, std::size_t size);
    void rowsLeft(std::uint32_t n);
    bool ownDataPage(std::uint32_t n);
    void requireObserver() const;
    // std::invalid_argument unless there is one value per column; `what` names the call.
    void requireWidth(const std::vector<Value>& values, const char* what) const;
    // Writes a new row whose values are checked and numbered: its bytes, its place, the
    // counts, the observer.
    RowId writeNew(const std::vector<Value>& values);
    void adjustCounts(int rows, const std::vector<Value>* inserted);
    std::vector<Value> readAt(const Located& l);
    // Only the columns at the given positions read, the others Null.
    std::vector<Value> readAt(const Located& l, const std::vector<int>& columns);
    bool patchInPlace(const Located& l, RowId id, const FieldChanges& changes,
                      const std::vector<int>& keyColumns);
    // Whether an index of the table uses the column at this position.
    bool indexed(std::size_t column) const;
    // The work of updateRow() and deleteRow() inside the caller's group.
    // `read`: the columns read into `before` when not all were (see updateRows).
    void writeUpdate(const Located& l, RowId id, std::vector<Value> before,
                     std::vector<Value> values, const std::vector<int>* read = nullptr);
    void writeDelete(RowId id);
    void assignAutoNumbers(std::vector<Value>& values);
    template <class F> auto atomically(F&& change);

    std::shared_ptr<JetDatabase> db_;
    Pager& pager_;
    std::shared_ptr<const TableLayout> table_;
    RowEncoder encoder_;
    TextCodec codec_;
    LongValueReader longReader_;
    RowDecoder decoder_;
    LongValueWriter longWriter_;
    RowObserver* observer_ = nullptr;
    bool numbering_ = false;    // numberRow(): an AutoNumber column's Null takes the given number
    std::uint32_t current_ = 0; // data page new rows go to; 0: look through the free-space map
    std::vector<int> columnScratch_;
    // Runs `write` with the rows it writes or deletes counted (when `once`), then sets the
    // definition's row count once, by `sign` times their number; else each row counts at once.
    template <class F> void countedOnce(int sign, bool once, F&& write);
    // While set, rows written or deleted are counted here and the definition's row count is
    // set once at the end of the group (insertRows, deleteRows).
    int* countLater_ = nullptr;
};

} // namespace corvane::jet
