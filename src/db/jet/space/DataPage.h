#pragma once

#include "db/jet/file/ByteView.h"
#include "db/jet/file/JetHeader.h"
#include "db/jet/file/Pager.h"
#include "db/jet/space/DataPageFormat.h"
#include "db/jet/space/RowId.h"

#include <cstdint>

namespace corvane::jet {

// Page type bytes.
enum PageType : std::uint8_t {
    PageDatabase = 0x00,
    PageData = 0x01,
    PageTableDef = 0x02,
    PageIndexNode = 0x03,
    PageIndexLeaf = 0x04,
    PageUsageMap = 0x05,
};

// A page holding rows (table data, long values, usage maps): its header and row table.
class DataPage {
public:
    struct Row {
        ByteView bytes;
        bool deleted = false;
        bool overflow = false; // the row holds only a pointer to where the row now lives
    };

    // Checks the page type and that the row table fits the page.
    DataPage(PagePtr page, Format format, std::uint32_t pageNumber);

    std::uint32_t pageNumber() const { return number_; }
    // Table definition page that owns the page (the bytes "LVAL" on long-value pages).
    std::uint32_t owner() const { return owner_; }
    std::uint16_t rowCount() const { return rowCount_; }
    // Row n's bytes and flags; throws DbError(CorruptDatabase) for offsets outside the page.
    Row row(std::uint16_t n) const;
    ByteView page() const { return view_; }

    static bool isDataPage(const PageBuffer& page) { return !page.empty() && page[0] == PageData; }
    static constexpr std::uint32_t kLongValueOwner = jet::kLongValueOwner;

private:
    PagePtr page_;
    ByteView view_;
    std::uint32_t number_;
    std::uint32_t owner_ = 0;
    std::uint16_t rowCount_ = 0;
    std::size_t rowTable_ = 0;
};

} // namespace corvane::jet
