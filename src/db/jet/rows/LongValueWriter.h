#pragma once

#include "db/jet/file/ByteView.h"
#include "db/jet/file/Pager.h"
#include "db/jet/rows/LongValueFormat.h"
#include "db/jet/space/RowId.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::jet {

// Stores Memo and OLE values: the 12-byte field a row holds (length and kind, a row pointer,
// and four zero bytes), with the value inline after it, in one row of a long-value page
// ("LVAL" in place of the owner), or in a chain of such rows, each starting with the pointer
// to the next. A page with room is kept for the next value, so many values share pages; a
// writer starts on the most recent of the table's long-value pages that has room, so values
// written by one statement after another share pages too. A page whose values were released
// in part joins the first column's free-space map, and later values fill it first.
//
// Access lists a table's long-value pages in the usage maps of its Memo and OLE columns. Given
// those maps (setColumnMaps), a new page joins the first column's map, and a page whose rows
// are all released is given back to the file and leaves every map that lists it. A page that
// no map of the table lists was written by an engine that kept no maps; it is given back too
// once nothing on it is live, since no row points into it any more.
class LongValueWriter {
public:
    static constexpr std::size_t kFieldSize = LongValueFormat::kFieldSize;
    static constexpr std::size_t kMaxInline = 64;
    static constexpr std::size_t kMaxLength = LongValueFormat::kLengthMask;
    static constexpr std::uint32_t kInlineFlag = LongValueFormat::kInline;
    static constexpr std::uint32_t kSingleRowFlag = LongValueFormat::kSingleRow;

    explicit LongValueWriter(Pager& pager);

    // The longest row on a fresh page (4,076 bytes on Jet 4 pages, 2,036 on Jet 3 ones).
    std::size_t maxRow() const { return maxRow_; }

    // The usage map rows (owned pages, pages with room) of the table's Memo and OLE columns.
    void setColumnMaps(std::vector<std::uint32_t> ownedRows, std::vector<std::uint32_t> freeRows);

    // The field for `data`, kept inline when `inlineAllowed` and the value is short.
    std::vector<std::uint8_t> write(std::span<const std::uint8_t> data, bool inlineAllowed);
    // Marks the rows a stored field uses as dead (their space can be taken again).
    void release(ByteView field);
    // The rows (4-byte row pointers) a stored field's value lives in, first piece first; none
    // for an inline value. DbError(CorruptDatabase) for a pointer to a page that holds no long
    // values, a chain that loops, or a chain row too short for its pointer.
    static std::vector<std::uint32_t> rowsOf(Pager& pager, ByteView field);
    // The same into a buffer the caller keeps.
    static void rowsOf(Pager& pager, ByteView field, std::vector<std::uint32_t>& rows);

private:
    RowId store(std::span<const std::uint8_t> row, bool chainPiece);
    static bool lastRowDead(const PageBuffer& page);
    // `skipOwned`: only the free-space maps are looked through.
    std::uint32_t pageWithRoomFor(std::size_t size, bool skipOwned);
    bool usable(std::uint32_t n) const;
    static bool longValuePage(const PageBuffer& page);

    void giveBack(std::uint32_t n);

    Pager& pager_;
    std::size_t maxRow_;
    std::vector<std::uint32_t> ownedRows_;
    std::vector<std::uint32_t> freeRows_;
    std::uint32_t listed_ = 0;  // the page release() put in the first free-space map last
    std::uint32_t current_ = 0; // long-value page with room, 0 when none
    bool currentAdded_ = false; // current_ is a page this writer added
};

} // namespace corvane::jet
