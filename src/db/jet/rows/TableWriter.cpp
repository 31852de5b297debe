/*
 * Inserts, updates, deletes and copies the rows of one Jet table, keeping its pages, usage maps,
 * row count, AutoNumber counter and index observer in step. A change runs through atomically(),
 * which opens a pager transaction and undoes the whole group when something throws. New bytes
 * travel from the encoder to placeRow(), which asks pageWithRoom() for a page; existing rows are
 * found through locate(), which tells the slot an id names from the slot where the bytes lie. The
 * observer has to be set before a table with indexes is changed. The fields current_, countLater_,
 * numbering_ and columnScratch_ carry state between calls, so a writer is not for use by two
 * threads at once.
 */
#include "db/jet/rows/TableWriter.h"

#include "core/DbError.h"
#include "core/Transaction.h"
#include "db/jet/rows/RowWalker.h"
#include "db/jet/schema/TableLayoutFormat.h"
#include "db/jet/schema/TableLayoutParser.h"
#include "db/jet/schema/TableLayoutWriter.h"
#include "db/jet/space/DataPage.h"
#include "db/jet/space/DataPageFormat.h"
#include "db/jet/space/DataPageWriter.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/UsageMapWriter.h"

#include <algorithm>
#include <optional>
#include <random>
#include <stdexcept>

namespace corvane::jet {

namespace {

std::string rowText(RowId id) {
    return "page " + std::to_string(id.page) + ", row " + std::to_string(id.row);
}

[[noreturn]] void noRecord(RowId id) {
    throw DbError(err::NoCurrentRecord, "No current record: the row at " + rowText(id) +
                                            " does not exist or was deleted.");
}

// Reads two bytes, low one first: 0x34 followed by 0x12 gives 0x1234.
std::uint16_t pageU16(const PageBuffer& p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}

// Passes the pointer through, so that the constructor's initializer list can refuse a null one
// with a DbError while storing it.
template <class T> std::shared_ptr<T> present(std::shared_ptr<T> p, const char* what) {
    if (!p) {
        throw DbError(err::ObjectInvalid,
                      std::string("Object invalid or no longer set: no ") + what + " was given.");
    }
    return p;
}

// Whether an update leaves a stored value as it is that the field's Required or
// AllowZeroLength rule would refuse as a new value.
bool keepsRefusedValue(const ColumnDef& c, const Value& before, const Value& after) {
    // A field that was Null and stays Null matters where the column is Required; a change from a
    // value to Null does not count as kept, and the encoder still refuses it.
    if (before.isNull() && after.isNull()) {
        return c.required;
    }
    return c.refusesZeroLength() && before.isText() && after.isText() && before.asText().empty() &&
           after.asText().empty();
}

} // namespace

TableWriter::TableWriter(std::shared_ptr<JetDatabase> db, std::shared_ptr<const TableLayout> table)
    : db_(present(std::move(db), "database")), pager_(db_->pager()),
      table_(present(std::move(table), "table definition")),
      encoder_(*table_, db_->header().format, db_->header().codePage),
      codec_(db_->header().format, db_->header().codePage),
      longReader_(pager_, db_->header().format),
      decoder_(*table_, db_->header().format, codec_, longReader_), longWriter_(pager_) {
    // The row count and the AutoNumber counter are read from this page later on, so a number
    // outside the file is refused here, before a change is begun.
    if (table_->defPage == 0 || table_->defPage >= pager_.pageCount()) {
        throw DbError(err::CorruptDatabase, "The definition of table '" + table_->name +
                                                "' lies outside the file; it may be damaged.");
    }
    if (std::any_of(table_->columns.begin(), table_->columns.end(),
                    [](const ColumnDef& c) { return c.isLongValue(); })) {
        // The long-value columns' usage maps; a definition whose tail cannot be read leaves
        // the writer without them (new long-value pages are then listed nowhere, as before).
        std::vector<std::uint32_t> owned;
        std::vector<std::uint32_t> free;
        try {
            TableLayoutParser parser(pager_, format(), codec_);
            for (const auto& m :
                 TableLayoutWriter::columnMaps(parser.gather(table_->defPage), format())) {
                // Access 97 leaves some columns without a free-space map (row 0).
                if (m.usedPagesRow != 0) {
                    owned.push_back(m.usedPagesRow);
                }
                if (m.freePagesRow != 0) {
                    free.push_back(m.freePagesRow);
                }
            }
        } catch (const DbError&) {
            // The error may come after some entries were pushed; emptying both lists keeps a
            // half-built pair from reaching setColumnMaps().
            owned.clear();
            free.clear();
        }
        longWriter_.setColumnMaps(std::move(owned), std::move(free));
    }
}

TableWriter::~TableWriter() = default;

// Runs `change` in a transaction and commits it only when it returns. The pager undoes pages but
// knows nothing of current_, which is therefore put back by hand: it might otherwise name a page
// that was allocated inside the undone change.
template <class F> auto TableWriter::atomically(F&& change) {
    // The page rows go to next is the one before the change if the change is undone.
    const std::uint32_t current = current_;
    try {
        Transaction<Pager> transaction(pager_);
        // The result is held until after the commit, so `change` must return a value; callers with
        // nothing to report return 0.
        auto result = change();
        transaction.commit();
        return result;
    } catch (...) {
        current_ = current;
        throw;
    }
}

// Called before the transaction opens, so that a table whose indexes nobody would maintain is
// refused with no page touched.
void TableWriter::requireObserver() const {
    if (!table_->realIndexes.empty() && observer_ == nullptr) {
        throw DbError(err::NotSupported,
                      "The indexes of table '" + table_->name +
                          "' would not be kept up to date; nothing was written.");
    }
}

std::uint32_t TableWriter::rowCount() {
    PagePtr def = pager_.read(table_->defPage);
    return getU32(def->data() + TableLayoutFormat::of(format()).rowCountAt);
}

// Decides whether this writer may change page n, with the cheap tests first: the range, then the
// owner written in the page, then the table's used-pages map. Pages 0 and 1 are refused outright.
bool TableWriter::ownDataPage(std::uint32_t n) {
    if (n < 2 || n >= pager_.pageCount()) {
        return false;
    }
    PagePtr page = pager_.read(n);
    if (!RowWalker::holdsRowsOf(*page, table_->defPage)) {
        return false;
    }
    // The owner field alone is not enough: a free page may still carry it (a page given back
    // by an engine that does not clear it, or one a rollback put back as it was).
    return UsageMapWriter(pager_, table_->usedPagesRow).contains(n);
}

// The view points into the page's own buffer, so the caller has to hold its PagePtr for as long as
// it uses the bytes.
ByteView TableWriter::rowBytes(const PagePtr& page, std::uint16_t row) const {
    auto [start, end] = DataPageWriter::rowBounds(*page, row);
    return ByteView(page->data() + start, end - start);
}

// Finds a live row and fills both ends of it: `header` is the slot that `id` names, `data` the
// slot holding the bytes. They are equal unless an update moved the row. Throws NoCurrentRecord
// when the page is not this table's or the lookup finds nothing.
TableWriter::Located TableWriter::locate(RowId id) {
    if (!ownDataPage(id.page)) {
        noRecord(id);
    }
    // The walk's own lookup, moved rows followed as every reader follows them.
    std::optional<DataPage> holder;
    Located l{id, id, false};
    if (!RowWalker::lookup(pager_, format(), pager_.read(id.page), id, holder, &l.data)) {
        noRecord(id);
    }
    l.moved = !(l.data == id);
    // The target of a move comes from four bytes in the file, so its page is checked like the
    // first one; a damaged pointer would otherwise let an update write into another table.
    if (l.moved && !ownDataPage(l.data.page)) {
        ByteView::corrupt("a moved row points to a page of another table");
    }
    return l;
}

std::vector<Value> TableWriter::decode(ByteView row) const {
    std::vector<int> all(table_->columns.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        all[k] = static_cast<int>(k);
    }
    std::vector<Value> out;
    decoder_.decode(row, all, out);
    return out;
}

std::vector<Value> TableWriter::readRow(RowId id) {
    Located l = locate(id);
    PagePtr page = pager_.read(l.data.page);
    return decode(rowBytes(page, l.data.row));
}

namespace {

// Calls `found(k, field)` for each column k of the Jet 4 row that holds a stored long value.
template <typename Found>
void forEachLongValueField(const TableLayout& table, ByteView row, Found found) {
    // Found through the row's offset table (last slot first, before the null mask).
    if (row.size() < 2) {
        ByteView::corrupt("a row is shorter than its column count");
    }
    std::size_t columns = row.u16(0);
    // One bit per column, rounded up to whole bytes: 10 columns take 2 bytes.
    std::size_t maskLen = (columns + 7) / 8;
    // The four extra bytes are the count of variable columns and one offset. A row without them
    // has no offset table, hence no long values.
    if (table.varColumnCount == 0 || !table.rowHasVariablePart(columns) ||
        row.size() < maskLen + 4) {
        return;
    }
    // Read from the row's end backwards: null mask, count of variable columns, offsets. In a
    // 60-byte row of 10 columns the mask starts at 58 and the count at 56; with 3 variable
    // columns, four offsets fill bytes 48 to 55.
    std::size_t varLenAt = row.size() - maskLen - 2;
    std::size_t varLen = row.u16(varLenAt);
    // There is one offset more than there are columns, the last marking where the data ends, so 3
    // columns need 8 bytes in front of the count.
    if (varLenAt < 2 * (varLen + 1)) {
        ByteView::corrupt("a row's offset table is larger than the row");
    }
    ByteView mask = row.sub(row.size() - maskLen, maskLen);
    for (std::size_t k = 0; k < table.columns.size(); ++k) {
        const ColumnDef& c = table.columns[k];
        // The row's own column count decides, not the table's: a column whose number or variable
        // index lies beyond what the row records is not stored in it. A clear mask bit means Null;
        // column number 10 is bit 2 of mask byte 1.
        if (!c.isLongValue() || c.number >= columns || c.varIndex >= varLen ||
            (mask.u8(c.number / 8) & (1u << (c.number % 8))) == 0) {
            continue;
        }
        // A field ends where the next one starts. With the count at byte 56, variable column 0 has
        // its start at 54 and its end at 52.
        std::size_t start = row.u16(varLenAt - 2 * (c.varIndex + 1u));
        std::size_t end = row.u16(varLenAt - 2 * (c.varIndex + 2u));
        if (start > end || end > row.size()) {
            ByteView::corrupt("a variable-length column lies outside its row");
        }
        // Anything shorter than a long-value header cannot be read as one and is passed over.
        if (end - start >= LongValueWriter::kFieldSize) {
            found(k, row.sub(start, end - start));
        }
    }
}

} // namespace

std::vector<ByteView> TableWriter::longValueFields(const TableLayout& table, ByteView row) {
    std::vector<ByteView> out;
    forEachLongValueField(table, row, [&](std::size_t, ByteView field) { out.push_back(field); });
    return out;
}

// Keeps one slot per table column, with an empty view where the row stores no long value, so that
// the result can be indexed like a vector of values. The views point into `row` and end with it.
std::vector<ByteView> TableWriter::longValueFieldsByColumn(const TableLayout& table, ByteView row) {
    std::vector<ByteView> out(table.columns.size());
    forEachLongValueField(table, row, [&](std::size_t k, ByteView field) { out[k] = field; });
    return out;
}

std::vector<ByteView> TableWriter::longValueFields(Pager& pager, Format format,
                                                   const TableLayout& table, ByteView row) {
    std::vector<ByteView> out;
    longValueFields(pager, format, table, row, out);
    return out;
}

// Empties `out` first, so a caller walking many rows can hand in the same vector again.
void TableWriter::longValueFields(Pager& pager, Format format, const TableLayout& table,
                                  ByteView row, std::vector<ByteView>& out) {
    out.clear();
    if (format == Format::Jet4) {
        forEachLongValueField(table, row,
                              [&](std::size_t, ByteView field) { out.push_back(field); });
        return;
    }
    // Jet 3 rows: found through the decoder, which reads their one-byte offsets.
    std::vector<int> columns;
    for (std::size_t k = 0; k < table.columns.size(); ++k) {
        if (table.columns[k].isLongValue()) {
            columns.push_back(static_cast<int>(k));
        }
    }
    if (columns.empty()) {
        return;
    }
    TextCodec codec(format, 0);
    LongValueReader longValues(pager, format);
    RowDecoder decoder(table, format, codec, longValues);
    std::vector<RowDecoder::Cell> cells;
    decoder.locate(row, columns, cells);
    for (const RowDecoder::Cell& cell : cells) {
        if (cell.present && cell.bytes.size() >= LongValueWriter::kFieldSize) {
            out.push_back(cell.bytes);
        }
    }
}

// Gives back what the row's long-value fields refer to. It has to run while the row's bytes are
// still in place, since the fields are read from them.
void TableWriter::releaseLongValues(ByteView row) {
    for (ByteView field : longValueFields(pager_, format(), *table_, row)) {
        longWriter_.release(field);
    }
}

// Makes sure that page n can take a row of `size` bytes, compacting it if that is what it needs.
// False means that the page was left untouched.
bool TableWriter::makeRoom(std::uint32_t n, std::size_t size) {
    {
        // The inner block lets go of the read page before modify() asks for the same one.
        PagePtr page = pager_.read(n);
        const DataPageFormat& f = DataPageFormat::of(format());
        // A row costs its bytes and a two-byte slot, so 100 bytes need 102 free. A page already at
        // kMaxRows fails this test however empty it is and can then pass only through the second
        // one.
        if (pageU16(*page, f.rowCountAt) < DataPageWriter::kMaxRows &&
            size + 2 <= pageU16(*page, f.freeSpaceAt)) {
            return true;
        }
        if (!DataPageWriter::fitsAfterCompact(*page, size)) {
            return false;
        }
    }
    DataPageWriter(pager_.modify(n)).compact();
    return true;
}

// Looks for a page in the order of least work: the one used last, then those in the free-space
// map, then a new one. Whatever it returns is remembered in current_, so a run of inserts fills
// one page without searching again.
std::uint32_t TableWriter::pageWithRoom(std::size_t size) {
    UsageMapWriter free(pager_, table_->freePagesRow);
    if (current_ != 0) {
        if (ownDataPage(current_) && makeRoom(current_, size)) {
            return current_;
        }
        free.remove(current_); // full: it leaves the free-space map
        current_ = 0;
    }
    // The table's pages that its free-space map lists, lowest first. One that cannot take the
    // row is full for rows like it and leaves the map, so that later searches skip it.
    for (std::uint32_t n : free.pages()) {
        if (!ownDataPage(n)) {
            continue; // not a data page of this table: not ours to change
        }
        if (makeRoom(n, size)) {
            current_ = n;
            return n;
        }
        free.remove(n);
    }
    std::uint32_t n = PageAllocator::allocate(pager_);
    // A new page needs its owner field and its place in the used-pages map together, because
    // ownDataPage() asks for both; lacking either, the next row would pass it by and rows on it
    // could not be located.
    DataPageWriter::init(pager_.modify(n), table_->defPage);
    UsageMapWriter(pager_, table_->usedPagesRow).add(n);
    free.add(n);
    current_ = n;
    return n;
}

// Stores the bytes on a page with room and returns the slot they got. `flags` is 0 for an ordinary
// row and kDeleted for the body of a moved one.
RowId TableWriter::placeRow(const std::vector<std::uint8_t>& bytes, std::uint16_t flags) {
    std::uint32_t n = pageWithRoom(bytes.size());
    DataPageWriter w(pager_.modify(n));
    if (w.fits(bytes.size())) {
        return RowId{n, w.addRow(bytes, flags)};
    }
    // makeRoom() may have accepted the page because a dead slot can be taken over rather than a
    // new one added; this is that case. A negative result means the two disagree about the page,
    // which is an internal error and not bad data.
    int row = w.reuseDeadSlot(bytes, flags);
    if (row < 0) {
        throw std::logic_error("TableWriter::placeRow: the page chosen has no room");
    }
    return RowId{n, static_cast<std::uint16_t>(row)};
}

void TableWriter::rowsLeft(std::uint32_t n) {
    // Rows on page n died or shrank. A page with nothing live on it goes back to the file;
    // one that keeps rows has room now and is listed in the free-space map.
    UsageMapWriter free(pager_, table_->freePagesRow);
    if (DataPageWriter::allDead(*pager_.read(n))) {
        // Both maps let go of the page before it returns to the file, and current_ must not keep
        // pointing at it, since the allocator may hand it out for something else.
        free.remove(n);
        UsageMapWriter(pager_, table_->usedPagesRow).remove(n);
        PageAllocator::release(pager_, n);
        if (current_ == n) {
            current_ = 0;
        }
        return;
    }
    if (!free.contains(n)) {
        free.add(n);
    }
}

// Gives a stored row the numbers its AutoNumber columns lack. With 41 as the last number on the
// definition page, a Null column gets 42, and 42 is written back once the update has gone through.
// A row with nothing Null returns unchanged.
RowId TableWriter::numberRow(RowId id) {
    std::vector<Value> values = readRow(id);
    std::uint32_t last =
        getU32(pager_.read(table_->defPage)->data() + TableLayoutFormat::of(format()).autoNumberAt);
    bool any = false;
    for (std::size_t k = 0; k < table_->columns.size(); ++k) {
        const ColumnDef& c = table_->columns[k];
        if ((c.flags & ColumnAutoNumber) != 0 && c.type == dbLong && values[k].isNull()) {
            values[k] = Value::longInt(static_cast<std::int32_t>(++last));
            any = true;
        }
    }
    if (!any) {
        return id;
    }
    // Without this flag writeUpdate() would put the stored Null back, as it does not let an update
    // change a numbered column. It is cleared on both ways out.
    numbering_ = true;
    try {
        RowId out = updateRow(id, std::move(values));
        numbering_ = false;
        putU32(pager_.modify(table_->defPage).data() + TableLayoutFormat::of(format()).autoNumberAt,
               last);
        return out;
    } catch (...) {
        numbering_ = false;
        throw;
    }
}

// Fills the Null AutoNumber and GUID columns in memory. The counter on the definition page is only
// read: a counter of 7 gives the row 8, and adjustCounts() raises it to 8 when the row is written.
// Values the caller supplied are kept.
void TableWriter::assignAutoNumbers(std::vector<Value>& values) {
    PagePtr def = pager_.read(table_->defPage);
    std::uint32_t last = getU32(def->data() + TableLayoutFormat::of(format()).autoNumberAt);
    for (std::size_t k = 0; k < table_->columns.size(); ++k) {
        const ColumnDef& c = table_->columns[k];
        if ((c.flags & ColumnAutoNumber) != 0 && c.type == dbLong && values[k].isNull()) {
            values[k] = Value::longInt(static_cast<std::int32_t>(last + 1));
        } else if ((c.flags & ColumnAutoGuid) != 0 && c.type == dbGUID && values[k].isNull()) {
            // The generator is seeded once per thread and then kept, so threads share no state and
            // a row does not pay for the random device.
            static thread_local std::mt19937_64 random{std::random_device{}()};
            Guid g{};
            for (auto& b : g) {
                b = static_cast<std::uint8_t>(random());
            }
            // The third group of a GUID is stored low byte first, so its version digit is the
            // upper half of byte 7, not of byte 6: 0xAB becomes 0x4B. Byte 8 gets the variant
            // bits, 0xFF becoming 0xBF.
            g[7] = static_cast<std::uint8_t>((g[7] & 0x0F) | 0x40); // version 4
            g[8] = static_cast<std::uint8_t>((g[8] & 0x3F) | 0x80);
            values[k] = Value::guid(g);
        }
    }
}

// Adds `rows`, which may be negative, to the stored row count. With `inserted` given, the
// AutoNumber counter also rises to the largest number that row carries; null leaves the counter
// alone.
void TableWriter::adjustCounts(int rows, const std::vector<Value>* inserted) {
    const TableLayoutFormat& f = TableLayoutFormat::of(format());
    PageBuffer& def = pager_.modify(table_->defPage);
    std::uint32_t count = getU32(def.data() + f.rowCountAt);
    // Worked out in 64 bits so that going below zero shows: a count of 2 less 3 rows is -1 and is
    // reported as damage, where unsigned arithmetic would wrap to a huge count.
    if (rows < 0 && static_cast<std::int64_t>(count) + rows < 0) {
        ByteView::corrupt("the row count of table '" + table_->name + "' is wrong");
    }
    putU32(def.data() + f.rowCountAt,
           static_cast<std::uint32_t>(static_cast<std::int64_t>(count) + rows));
    if (inserted == nullptr) {
        return;
    }
    std::uint32_t last = getU32(def.data() + f.autoNumberAt);
    for (std::size_t k = 0; k < table_->columns.size(); ++k) {
        const ColumnDef& c = table_->columns[k];
        if ((c.flags & ColumnAutoNumber) != 0 && c.type == dbLong && !(*inserted)[k].isNull()) {
            auto v = static_cast<std::int64_t>((*inserted)[k].asInt());
            // The counter never goes down here. With a counter of 7, an explicit 20 moves it to
            // 20, while 5 or a negative number leaves it at 7.
            if (v > 0 && static_cast<std::uint32_t>(v) > last) {
                last = static_cast<std::uint32_t>(v);
            }
        }
    }
    putU32(def.data() + f.autoNumberAt, last);
}

// A wrong number of values is the calling code's mistake and not a database error, hence
// invalid_argument. The loops over columns index the values without checking again.
void TableWriter::requireWidth(const std::vector<Value>& values, const char* what) const {
    if (values.size() != table_->columns.size()) {
        throw std::invalid_argument(std::string("TableWriter::") + what +
                                    ": one value per column is needed");
    }
}

// Lets a group of writes change the definition page once. With `once` set, writeNew() and
// writeDelete() count into a local variable, and the sum is applied at the end: three deletes give
// a single adjustCounts(-3). Otherwise they adjust the count row by row and nothing is left to
// add.
template <class F> void TableWriter::countedOnce(int sign, bool once, F&& write) {
    int counted = 0;
    // The member points at a local variable, so it has to be cleared on the throwing path as well
    // as the normal one; left set, the next write would count into a dead stack slot.
    countLater_ = once ? &counted : nullptr;
    try {
        write();
    } catch (...) {
        countLater_ = nullptr;
        throw;
    }
    countLater_ = nullptr;
    if (counted > 0) {
        adjustCounts(sign * counted, nullptr);
    }
}

// Writes one row inside the caller's transaction. The observer comes last because it needs the
// row's final id; if it throws, for instance over a duplicate key, the row, its long values and
// its count are undone with it.
RowId TableWriter::writeNew(const std::vector<Value>& values) {
    std::vector<std::uint8_t> bytes = encoder_.encode(values, longWriter_);
    RowId id = placeRow(bytes, 0);
    if (countLater_ != nullptr) {
        ++*countLater_;
    } else {
        adjustCounts(+1, &values);
    }
    if (observer_ != nullptr) {
        observer_->rowInserted(*table_, id, values);
    }
    return id;
}

RowId TableWriter::insertRow(std::vector<Value> values) {
    requireWidth(values, "insertRow");
    requireObserver();
    assignAutoNumbers(values);
    // Checked ahead of the transaction, so a refused row costs no rollback, and after the
    // numbering, so that a Required AutoNumber column left Null by the caller passes.
    encoder_.check(values);
    return atomically([&] { return writeNew(values); });
}

void TableWriter::insertRows(const std::vector<std::vector<Value>>& rows) {
    // All widths are checked before the first row is written.
    for (const auto& values : rows) {
        requireWidth(values, "insertRows");
    }
    requireObserver();
    // One group for all: a page the rows share is kept once for a rollback, not once a row.
    const bool numbered =
        std::any_of(table_->columns.begin(), table_->columns.end(), [](const ColumnDef& c) {
            return (c.flags & (ColumnAutoNumber | ColumnAutoGuid)) != 0;
        });
    atomically([&] {
        std::vector<Value> values;
        // Without numbered columns the row count is set once for the group.
        countedOnce(+1, !numbered, [&] {
            for (const auto& row : rows) {
                // encode() refuses what check() would, and a refusal undoes the whole group.
                if (numbered) {
                    values = row;
                    assignAutoNumbers(values);
                    writeNew(values);
                } else {
                    writeNew(row);
                }
            }
        });
        return 0;
    });
}

// Tells whether stored rows of `source` may be taken over byte for byte, which needs the same
// columns at the same places. Just Jet 4 qualifies, as copyStoredRows() finds the long values
// through the Jet 4 offset table.
bool TableWriter::takesStoredRowsOf(const TableLayout& source) const {
    const TableLayout& t = *table_;
    if (format() != Format::Jet4 || source.defPage == t.defPage ||
        source.columns.size() != t.columns.size() || source.maxColumns != t.maxColumns ||
        source.varColumnCount != t.varColumnCount) {
        return false;
    }
    for (std::size_t k = 0; k < t.columns.size(); ++k) {
        const ColumnDef& a = source.columns[k];
        const ColumnDef& b = t.columns[k];
        if (a.type != b.type || a.number != b.number || a.varIndex != b.varIndex ||
            a.fixedOffset != b.fixedOffset || a.length != b.length || a.flags != b.flags ||
            a.precision != b.precision || a.scale != b.scale || a.miscFlags != b.miscFlags) {
            return false;
        }
        // A byte copy goes past the encoder and its checks, so a column with a rule to enforce or
        // a number to assign rules the copy out. A Required Boolean is let through, because a
        // Yes/No field has no Null.
        if ((b.flags & (ColumnAutoNumber | ColumnAutoGuid)) != 0 ||
            (b.required && b.type != dbBoolean) || b.refusesZeroLength()) {
            return false;
        }
    }
    return true;
}

// Copies up to `most` rows from the walker in one transaction and returns how many. It compares no
// layouts itself, so takesStoredRowsOf(source) must have said yes beforehand. Fewer than `most`
// means that the walker has run out.
std::size_t TableWriter::copyStoredRows(const TableLayout& source, RowWalker& rows,
                                        std::size_t most) {
    requireObserver();
    std::vector<int> keyColumns;
    for (std::size_t k = 0; k < table_->columns.size(); ++k) {
        if (indexed(k)) {
            keyColumns.push_back(static_cast<int>(k));
        }
    }
    return atomically([&] {
        std::size_t copied = 0;
        std::vector<std::uint8_t> bytes;
        std::vector<Value> some;
        std::vector<Value> values(table_->columns.size());
        ByteView stored;
        std::uint32_t page = 0;
        std::uint16_t row = 0;
        // The limit is tested first: once it is reached next() is not called, so the walker does
        // not step over a row that the following call should copy.
        while (copied < most && rows.next(stored, page, row)) {
            bytes.assign(stored.data(), stored.data() + stored.size());
            // A long value kept outside the row is stored again for this table; one inside the
            // row comes with its bytes.
            const std::vector<ByteView> fields = longValueFieldsByColumn(source, stored);
            for (const ByteView& field : fields) {
                if (field.empty() || (field.u32(0) & LongValueWriter::kInlineFlag) != 0) {
                    continue;
                }
                const std::vector<std::uint8_t> data = longReader_.read(field);
                const std::vector<std::uint8_t> header = longWriter_.write(data, false);
                // The new header goes to the same offset that the field had in the source row, a
                // field at byte 40 being overwritten from byte 40 on. The row keeps its length, so
                // its offset table still holds.
                std::copy(header.begin(), header.end(),
                          bytes.begin() + (field.data() - stored.data()));
            }
            const RowId id = placeRow(bytes, 0);
            ++copied;
            if (observer_ != nullptr) {
                // The observer is told of the values its indexes use; the others stay Null.
                decoder_.decode(ByteView(bytes), keyColumns, some);
                for (std::size_t i = 0; i < keyColumns.size(); ++i) {
                    values[static_cast<std::size_t>(keyColumns[i])] = std::move(some[i]);
                }
                observer_->rowInserted(*table_, id, values);
            }
        }
        if (copied > 0) {
            // No AutoNumber counter to raise: tables with such columns are not taken by
            // takesStoredRowsOf().
            adjustCounts(static_cast<int>(copied), nullptr);
        }
        return copied;
    });
}

// Replaces the values of a whole row. The id returned is the one given, even when the bytes had to
// move, because the old slot then keeps a pointer to them.
RowId TableWriter::updateRow(RowId id, std::vector<Value> values) {
    requireWidth(values, "updateRow");
    requireObserver();
    return atomically([&] {
        Located l = locate(id);
        std::vector<Value> before = readAt(l);
        writeUpdate(l, id, std::move(before), std::move(values));
        return id;
    });
}

// Applies a few changed columns to each row. The cheap way, patchInPlace(), is tried first; a row
// it turns down is read, merged with its changes and written again by writeUpdate().
void TableWriter::updateRows(const std::vector<std::pair<RowId, FieldChanges>>& rows) {
    requireObserver();
    // One group for all, as insertRows.
    atomically([&] {
        std::vector<int> keyColumns;
        for (std::size_t k = 0; k < table_->columns.size(); ++k) {
            if (indexed(k)) {
                keyColumns.push_back(static_cast<int>(k));
            }
        }
        for (const auto& [id, changes] : rows) {
            Located l = locate(id);
            if (patchInPlace(l, id, changes, keyColumns)) {
                continue;
            }
            // Long values that stay and that no index uses are not read (Null on both sides):
            // their stored fields are kept as they are.
            std::vector<int>& columns = columnScratch_;
            columns.clear();
            for (std::size_t k = 0; k < table_->columns.size(); ++k) {
                const bool changed =
                    std::any_of(changes.begin(), changes.end(),
                                [&](const auto& c) { return c.first == static_cast<int>(k); });
                // A Jet 3 row is read in full, since writeUpdate() frees all its long values and
                // stores them anew from memory.
                if (!table_->columns[k].isLongValue() || changed || indexed(k) ||
                    format() != Format::Jet4) {
                    columns.push_back(static_cast<int>(k));
                }
            }
            std::vector<Value> before = readAt(l, columns);
            std::vector<Value> values = before;
            for (const auto& [column, value] : changes) {
                // patchInPlace() answers false for a column number out of range, so the error is
                // raised here.
                if (column < 0 || static_cast<std::size_t>(column) >= values.size()) {
                    throw DbError(err::ItemNotFound, "Item not found in this collection.");
                }
                values[static_cast<std::size_t>(column)] = value;
            }
            writeUpdate(l, id, std::move(before), std::move(values), &columns);
        }
        return 0;
    });
}

// Fixed-length fields set where the row lies, its other bytes as they are; false when the
// change needs the whole row written again (see RowEncoder::patch), or when it sets an
// AutoNumber field or a Required one to Null, which updateRow() treats on its own.
bool TableWriter::patchInPlace(const Located& l, RowId id, const FieldChanges& changes,
                               const std::vector<int>& keyColumns) {
    for (const auto& [column, value] : changes) {
        if (column < 0 || static_cast<std::size_t>(column) >= table_->columns.size()) {
            return false;
        }
        const ColumnDef& c = table_->columns[static_cast<std::size_t>(column)];
        if ((c.flags & (ColumnAutoNumber | ColumnAutoGuid)) != 0 ||
            (value.isNull() && c.required)) {
            return false;
        }
    }
    std::vector<std::uint8_t> bytes;
    {
        // patch() returns bytes of its own, so the page can be let go before it is modified below.
        // Up to this point nothing has been written, and returning false leaves the row as it was.
        PagePtr page = pager_.read(l.data.page);
        bytes = encoder_.patch(rowBytes(page, l.data.row), changes);
    }
    if (bytes.empty()) {
        return false;
    }
    // The observer is told of the values its indexes use.
    std::vector<Value> before;
    std::vector<Value> after;
    if (observer_ != nullptr) {
        // Has to come before replaceRow(), which overwrites the values that the observer needs to
        // find the old index entries.
        before = readAt(l, keyColumns);
        after = before;
        for (const auto& [column, value] : changes) {
            after[static_cast<std::size_t>(column)] = value;
        }
    }
    if (!DataPageWriter(pager_.modify(l.data.page)).replaceRow(l.data.row, bytes)) {
        throw std::logic_error("TableWriter: a row of the same length does not fit its place");
    }
    if (observer_ != nullptr) {
        observer_->rowUpdated(*table_, id, before, after);
    }
    return true;
}

std::vector<Value> TableWriter::readAt(const Located& l) {
    PagePtr page = pager_.read(l.data.page);
    return decode(rowBytes(page, l.data.row));
}

// Decodes the listed columns alone, yet returns a vector as wide as the table: for columns {0, 3}
// of five, positions 1, 2 and 4 stay Null. Callers can thus index it by column as they would a
// full row.
std::vector<Value> TableWriter::readAt(const Located& l, const std::vector<int>& columns) {
    if (columns.size() == table_->columns.size()) {
        return readAt(l);
    }
    PagePtr page = pager_.read(l.data.page);
    std::vector<Value> some;
    decoder_.decode(rowBytes(page, l.data.row), columns, some);
    std::vector<Value> out(table_->columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        out[static_cast<std::size_t>(columns[i])] = std::move(some[i]);
    }
    return out;
}

bool TableWriter::indexed(std::size_t column) const {
    for (const RealIndexDef& real : table_->realIndexes) {
        for (const IndexColumn& c : real.columns) {
            if (c.column == static_cast<int>(column)) {
                return true;
            }
        }
    }
    return false;
}

// Writes new values over a located row, in place if they fit, after compacting the page if that
// helps, and otherwise on another page. `before` and `values` have one entry per column; `read`
// lists the columns truly read, null standing for all of them.
void TableWriter::writeUpdate(const Located& l, RowId id, std::vector<Value> before,
                              std::vector<Value> values, const std::vector<int>* read) {
    // Values the update keeps are the user's data and are not judged again; new ones are.
    std::optional<TableLayout> kept;
    for (std::size_t k = 0; k < table_->columns.size(); ++k) {
        const ColumnDef& c = table_->columns[k];
        if (((c.flags & ColumnAutoNumber) != 0 && c.type == dbLong) ||
            ((c.flags & ColumnAutoGuid) != 0 && c.type == dbGUID)) {
            // Numbered columns keep their stored value whatever the caller passed; the exception
            // is numberRow() filling one that was Null.
            if (!(numbering_ && before[k].isNull())) {
                values[k] = before[k];
            }
        }
        if (keepsRefusedValue(c, before[k], values[k])) {
            if (!kept) {
                // The table definition is shared and const, so the rules are loosened on a copy,
                // made only when a column needs it and only for that column. It is declared before
                // the encoder built from it and so outlives it.
                kept = *table_;
            }
            kept->columns[k].required = false;
            kept->columns[k].allowZeroLength = true;
        }
    }
    std::optional<RowEncoder> relaxed;
    if (kept) {
        relaxed.emplace(*kept, format(), db_->header().codePage);
    }
    // encode() refuses what check() would; a refusal undoes the caller's group, the old row's
    // long values given back included.
    const RowEncoder& encoder = relaxed ? *relaxed : encoder_;
    std::size_t oldSize = 0;
    std::vector<std::uint8_t> bytes;
    {
        PagePtr page = pager_.read(l.data.page);
        ByteView old = rowBytes(page, l.data.row);
        oldSize = old.size();
        if (format() == Format::Jet4) {
            // A long value the update leaves as it is keeps its stored field and pages.
            std::vector<ByteView> stored = longValueFieldsByColumn(*table_, old);
            if (read != nullptr && read->size() < table_->columns.size()) {
                // A long value left unread without a stored field to keep is read after all.
                for (std::size_t k = 0; k < stored.size(); ++k) {
                    // Null on both sides would make the encoder store Null here, as there is no
                    // field to carry over. Reading the column now puts whatever the row does hold
                    // into both vectors.
                    if (table_->columns[k].isLongValue() && stored[k].empty() &&
                        std::find(read->begin(), read->end(), static_cast<int>(k)) == read->end()) {
                        std::vector<Value> one;
                        decoder_.decode(old, {static_cast<int>(k)}, one);
                        before[k] = one.front();
                        values[k] = std::move(one.front());
                    }
                }
            }
            for (std::size_t k = 0; k < stored.size(); ++k) {
                // An emptied view tells the encoder to store the value afresh. A long value that
                // was not read is Null on both sides, compares equal and so keeps its field and
                // pages.
                if (!stored[k].empty() && !(before[k] == values[k])) {
                    longWriter_.release(stored[k]);
                    stored[k] = ByteView();
                }
            }
            bytes = encoder.encode(values, longWriter_, stored);
        } else {
            // Everything is freed first and written again from `values`, which were read into
            // memory before this call.
            releaseLongValues(old);
            bytes = encoder.encode(values, longWriter_);
        }
    }
    bool done = false;
    {
        DataPageWriter w(pager_.modify(l.data.page));
        done = w.replaceRow(l.data.row, bytes);
        // The page may have enough bytes in total but scattered, so it is compacted and the
        // replacement tried once more.
        if (!done && w.reclaimable() > 0) {
            w.compact();
            done = w.replaceRow(l.data.row, bytes);
        }
    }
    if (done) {
        // A shorter row leaves free bytes behind, so the page is listed as having room again.
        if (bytes.size() < oldSize) {
            rowsLeft(l.data.page);
        }
    } else {
        // Move the row's bytes to a page with room; the header keeps a pointer to them.
        RowId to = placeRow(bytes, DataPageWriter::kDeleted);
        std::vector<std::uint8_t> pointer(4);
        putU32(pointer.data(), to.stored());
        {
            DataPageWriter header(pager_.modify(l.header.page));
            // The slot must take the four-byte pointer in place of the row. If it cannot, the
            // throw makes the caller's transaction undo the copy placed above.
            if (!header.replaceRow(l.header.row, pointer)) {
                throw DbError(err::NotSupported, "The row at " + rowText(l.header) +
                                                     " cannot be moved; nothing was written.");
            }
            header.setFlags(l.header.row, DataPageWriter::kMoved);
        }
        // A row that had moved before leaves its old body dead. The header now points straight at
        // the new place, so a row moved many times is still one step away.
        if (l.moved) {
            DataPageWriter(pager_.modify(l.data.page)).setFlags(l.data.row, DataPageWriter::kDead);
            rowsLeft(l.data.page);
        }
        rowsLeft(l.header.page);
    }
    if (observer_ != nullptr) {
        observer_->rowUpdated(*table_, id, before, values);
    }
}

void TableWriter::deleteRow(RowId id) {
    requireObserver();
    atomically([&] {
        writeDelete(id);
        return 0;
    });
}

// An id listed twice fails on its second turn, when locate() no longer finds the row, and the
// whole group is undone.
void TableWriter::deleteRows(const std::vector<RowId>& rows) {
    requireObserver();
    atomically([&] {
        // The row count is set once for the group.
        countedOnce(-1, true, [&] {
            for (RowId id : rows) {
                writeDelete(id);
            }
        });
        return 0;
    });
}

// Works in a fixed order: values for the observer and long values are taken while the row's bytes
// are intact, then the slots are marked dead, and pages are given back last, when nothing refers
// to them any more.
void TableWriter::writeDelete(RowId id) {
    Located l = locate(id);
    std::vector<Value> before;
    {
        PagePtr page = pager_.read(l.data.page);
        ByteView row = rowBytes(page, l.data.row);
        if (observer_ != nullptr) {
            // The observer is told of the values its indexes use; the others stay Null.
            std::vector<int>& columns = columnScratch_;
            columns.clear();
            for (std::size_t k = 0; k < table_->columns.size(); ++k) {
                if (indexed(k)) {
                    columns.push_back(static_cast<int>(k));
                }
            }
            before = readAt(l, columns);
        }
        releaseLongValues(row);
    }
    // A moved row occupies two slots, its body and the pointer; leaving either alive would keep a
    // page from counting as all dead.
    if (l.moved) {
        DataPageWriter moved(pager_.modify(l.data.page));
        moved.setFlags(l.data.row, DataPageWriter::kDead);
    }
    {
        DataPageWriter header(pager_.modify(l.header.page));
        header.setFlags(l.header.row, DataPageWriter::kDead);
    }
    if (countLater_ != nullptr) {
        ++*countLater_;
    } else {
        adjustCounts(-1, nullptr);
    }
    if (observer_ != nullptr) {
        observer_->rowDeleted(*table_, id, before);
    }
    // With both slots on one page rowsLeft() must run once: the first call may return the page to
    // the file, and a second would then work on a page the table no longer owns.
    if (l.moved && l.data.page != l.header.page) {
        rowsLeft(l.data.page);
    }
    rowsLeft(l.header.page);
}

} // namespace corvane::jet
