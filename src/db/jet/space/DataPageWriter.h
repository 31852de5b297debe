#pragma once

#include "db/jet/file/ByteView.h"
#include "db/jet/file/Pager.h"
#include "db/jet/space/DataPageFormat.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace corvane::jet {

// Edits a page that holds rows (table data, long values, usage maps; Jet 3 or Jet 4, told by
// the page's size) in place: the
// header (type, free space, owner, row count), the row offset table that follows it, and
// the rows, which fill the page from its end towards the table. Row numbers never change:
// a row that grows, shrinks or is emptied keeps its slot, and the rows are laid out again.
class DataPageWriter {
public:
    static constexpr std::size_t kMaxRows = 255;
    static constexpr std::uint16_t kDeleted = RowDeleted;
    static constexpr std::uint16_t kMoved = RowMoved; // the row holds a pointer to its new place
    static constexpr std::uint16_t kOffsetMask = kRowOffsetMask;
    // A dead row: deleted, and no other row points at it. Rows marked only kDeleted can be the
    // new place of a moved row, so their bytes are kept.
    static constexpr std::uint16_t kDead = kDeleted | kMoved;

    explicit DataPageWriter(PageBuffer& page);

    // Makes `page` an empty row page owned by `owner` (a table definition page, or "LVAL").
    static void init(PageBuffer& page, std::uint32_t owner);

    std::uint16_t rowCount() const;
    std::uint16_t freeSpace() const;
    std::uint32_t owner() const;

    // True when a new row of `size` bytes fits (its bytes and its slot in the row table).
    bool fits(std::size_t size) const;
    // Appends a row; returns its number. The caller has checked fits().
    std::uint16_t addRow(std::span<const std::uint8_t> bytes, std::uint16_t flags = 0);

    // Start and end (exclusive) of row n's bytes; DbError(CorruptDatabase) if it is damaged.
    std::pair<std::size_t, std::size_t> bounds(std::uint16_t n) const {
        return rowBounds(page_, n);
    }
    static std::pair<std::size_t, std::size_t> rowBounds(const PageBuffer& page, std::uint16_t n);
    static std::uint16_t rowFlags(const PageBuffer& page, std::uint16_t n);
    std::uint16_t flags(std::uint16_t n) const;
    void setFlags(std::uint16_t n, std::uint16_t flags);

    // Gives row n new bytes (of any size), moving the other rows as needed. False, with the
    // page unchanged, when the page cannot hold them.
    bool replaceRow(std::uint16_t n, std::span<const std::uint8_t> bytes);
    // Bytes that dead rows still occupy (what compact() would win).
    std::size_t reclaimable() const;
    // Empties every dead row (its slot stays, with no bytes).
    void compact();

    // Room a new row of `size` bytes would find once the page is compacted: in a new slot, or
    // in the slot of a dead row, which then takes the new row's number.
    static bool fitsAfterCompact(const PageBuffer& page, std::size_t size);
    // Puts a row in the first dead slot (after compact(), so that the slot holds no bytes);
    // returns its number, or -1 (page unchanged) when there is no dead slot or no room.
    int reuseDeadSlot(std::span<const std::uint8_t> bytes, std::uint16_t flags = 0);
    // True when every row of the page is dead (deleted, and no moved row points at it); also
    // for a page without rows.
    static bool allDead(const PageBuffer& page);

private:
    void layout(const std::vector<std::vector<std::uint8_t>>& rows,
                const std::vector<std::uint16_t>& flags);
    std::uint16_t u16(std::size_t at) const;
    void put16(std::size_t at, std::uint16_t v);

    PageBuffer& page_;
};

} // namespace corvane::jet
