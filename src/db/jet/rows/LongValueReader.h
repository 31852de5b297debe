#pragma once

#include "db/jet/file/ByteView.h"
#include "db/jet/file/JetHeader.h"
#include "db/jet/file/Pager.h"
#include "db/jet/rows/LongValueFormat.h"

#include <cstdint>
#include <vector>

namespace corvane::jet {

// Reads Memo and OLE values. A row holds a 12-byte long-value header: length and kind in
// the first 4 bytes, then a row pointer. The value follows the header (inline), fills one
// row of a long-value page, or runs through a chain of such rows.
class LongValueReader {
public:
    static constexpr std::size_t kHeaderSize = LongValueFormat::kFieldSize;

    LongValueReader(Pager& pager, Format format) : pager_(pager), format_(format) {}

    // Keeps the page last read and reads it again from memory, for a reader that walks the
    // values of one table in a single pass while nothing changes the file (the long values of
    // neighbouring rows mostly share a page). Pages are then read past the Pager's cache.
    // Off unless asked for.
    void keepLastPage(bool keep) {
        keep_ = keep;
        last_.reset();
    }

    // Pages the caller holds already, pages[i] being page first + i (null where it holds
    // none): looked at before any read, until called again (null: none). They must stay valid
    // as long as they are named here.
    void lookAside(std::uint32_t first, const std::vector<PagePtr>* pages) {
        asideFirst_ = first;
        aside_ = pages;
    }

    // The whole value described by `field` (the column's bytes in the row).
    std::vector<std::uint8_t> read(ByteView field) const;
    // The same value without a copy where it is stored in the row itself (a view into `field`)
    // or in one row of a page this reader holds (looked aside at, or kept as the last page:
    // valid until the next call); otherwise read into `scratch`, whose storage is reused, and
    // viewed there.
    ByteView view(ByteView field, std::vector<std::uint8_t>& scratch) const;

private:
    // Reads a value kept outside the row into `out`.
    void readOutside(ByteView field, std::vector<std::uint8_t>& out) const;
    PagePtr page(std::uint32_t n) const;
    bool asidePage(std::uint32_t n) const; // the page is among those looked aside at

    Pager& pager_;
    Format format_;
    bool keep_ = false;
    mutable PagePtr last_;
    mutable std::uint32_t lastNumber_ = 0;
    mutable Pager::StretchBuffers buffers_;
    mutable std::vector<PagePtr> stretch_;
    std::uint32_t asideFirst_ = 0;
    const std::vector<PagePtr>* aside_ = nullptr;
};

} // namespace corvane::jet
