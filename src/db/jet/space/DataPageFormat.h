#pragma once

#include "db/jet/file/JetHeader.h"

#include <cstddef>
#include <cstdint>

namespace corvane::jet {

// Where the parts of a page of rows (table rows, long values, usage maps) lie, Jet 3 and
// Jet 4 side by side. The rows fill the page from its end towards the row table; a row ends
// where the one before it in the table starts (row 0 at the end of the page).
//
//                     Jet 3  Jet 4
//   page type             0      0   u8, PageData (0x01)
//   free space            2      2   u16
//   owner                 4      4   u32: the table's definition page, "LVAL" for long values
//   row count             8     12   u16
//   row table            10     14   u16 per row: the row's offset, RowFlag bits on top
struct DataPageFormat {
    std::size_t freeSpaceAt;
    std::size_t ownerAt;
    std::size_t rowCountAt;
    std::size_t rowTableAt;

    static const DataPageFormat& of(Format format);
    // The format a page belongs to, told by its size: Jet 3 pages hold 2,048 bytes, Jet 4
    // pages 4,096.
    static const DataPageFormat& ofPageSize(std::size_t pageSize);
};

inline constexpr DataPageFormat kDataPageJet3{
    .freeSpaceAt = 2, .ownerAt = 4, .rowCountAt = 8, .rowTableAt = 10};
inline constexpr DataPageFormat kDataPageJet4{
    .freeSpaceAt = 2, .ownerAt = 4, .rowCountAt = 12, .rowTableAt = 14};

inline const DataPageFormat& DataPageFormat::of(Format format) {
    return format == Format::Jet4 ? kDataPageJet4 : kDataPageJet3;
}

inline const DataPageFormat& DataPageFormat::ofPageSize(std::size_t pageSize) {
    return pageSize <= 2048 ? kDataPageJet3 : kDataPageJet4;
}

// The flags on top of a row's offset in the row table.
enum RowFlag : std::uint16_t {
    RowDeleted = 0x8000,
    RowMoved = 0x4000, // the row holds a pointer to its new place
};
inline constexpr std::uint16_t kRowOffsetMask = 0x1FFF;

// The owner of long-value pages: the bytes "LVAL".
inline constexpr std::uint32_t kLongValueOwner = 0x4C41564C;

} // namespace corvane::jet
