#pragma once

#include "db/jet/file/JetHeader.h"

#include <cstddef>

namespace corvane::jet {

// Where the parts of a stored table definition lie, Jet 3 and Jet 4 side by side. The
// definition's pages are joined (the first whole, every further one from offset 8) into one
// block, laid out as: the header, one count entry per physical index, one entry per column,
// the column names, one entry per physical index, one per logical index, the index names and,
// in Jet 4, the usage maps of the Memo/OLE columns' long-value pages, then 0xFFFF.
//
//   header                 Jet 3  Jet 4
//     next page                4      4   u32 (0: the last)
//     length of the block      8      8   u32
//     row count               12     16   u32
//     last AutoNumber         16     20   u32
//     table kind              20     40   u8 (TableKind)
//     highest column + 1      21     41   u16
//     variable columns        23     43   u16
//     columns                 25     45   u16
//     logical indexes         27     47   u32
//     physical indexes        31     51   u32
//     data pages' map         35     55   u32 (row pointer of the usage map)
//     free pages' map         39     59   u32
//     size                    43     63
//   per physical index count   8     12   the count of distinct keys at 4 (u32)
//   per column                18     25   type 0, number 1/5, variable slot 3/7, precision 11,
//                                         scale 12, sort order 9/11, flags 13/15, Jet 4's
//                                         second flags 16, fixed offset 14/21, length 16/23
//   names                          u8 / u16 length, then the name
//   per physical index        39     52   (Jet 4: 4 bytes first) ten (column u16, order u8)
//                                         pairs, index pages' map 30, first page 34, flags 38
//                                         (Jet 4: 42)
//   per logical index         20     28   (Jet 4: 4 bytes first) number 0, physical index 4,
//                                         related index 9, related table 13, cascades 17/18,
//                                         kind 19 (IndexKind)
struct TableLayoutFormat {
    // The header (after the page type byte and one more: 2 bytes, then the next page).
    std::size_t nextPageAt;
    std::size_t lengthAt; // of the joined block
    std::size_t rowCountAt;
    std::size_t autoNumberAt;
    std::size_t tableKindAt;
    std::size_t maxColumnsAt;
    std::size_t varColumnsAt;
    std::size_t columnCountAt;
    std::size_t indexCountAt;
    std::size_t realIndexCountAt;
    std::size_t usedPagesAt;
    std::size_t freePagesAt;
    std::size_t headerSize;
    // The count entry of a physical index.
    std::size_t realCountSize;
    std::size_t distinctKeysAt;
    // A column entry.
    std::size_t columnSize;
    std::size_t columnTypeAt;
    std::size_t columnNumberAt;
    std::size_t columnVarIndexAt;
    std::size_t columnPrecisionAt;
    std::size_t columnScaleAt;
    std::size_t columnSortOrderAt;
    std::size_t columnFlagsAt;
    std::size_t columnMiscFlagsAt; // Jet 4 only
    std::size_t columnFixedOffsetAt;
    std::size_t columnLengthAt;
    // Names: the size of their length.
    std::size_t nameLengthSize;
    // A physical index entry.
    std::size_t realIndexSize;
    std::size_t realIndexSkip; // bytes before its columns
    std::size_t realColumnsCount;
    std::size_t realUsedPagesAt; // after the skip
    std::size_t realFirstPageAt;
    std::size_t realFlagsAt;
    // A logical index entry.
    std::size_t indexSize;
    std::size_t indexSkip; // bytes before its number
    std::size_t indexNumberAt;
    std::size_t indexRealAt;
    std::size_t indexRelatedAt;
    std::size_t indexRelatedTableAt;
    std::size_t indexCascadeUpdatesAt;
    std::size_t indexCascadeDeletesAt;
    std::size_t indexKindAt;
    // The pages after the first: the bytes before their part of the block.
    std::size_t pageHeaderSize;

    static const TableLayoutFormat& of(Format format);
};

inline constexpr TableLayoutFormat kTableLayoutJet3{
    .nextPageAt = 4,
    .lengthAt = 8,
    .rowCountAt = 12,
    .autoNumberAt = 16,
    .tableKindAt = 20,
    .maxColumnsAt = 21,
    .varColumnsAt = 23,
    .columnCountAt = 25,
    .indexCountAt = 27,
    .realIndexCountAt = 31,
    .usedPagesAt = 35,
    .freePagesAt = 39,
    .headerSize = 43,
    .realCountSize = 8,
    .distinctKeysAt = 4,
    .columnSize = 18,
    .columnTypeAt = 0,
    .columnNumberAt = 1,
    .columnVarIndexAt = 3,
    .columnPrecisionAt = 11,
    .columnScaleAt = 12,
    .columnSortOrderAt = 9,
    .columnFlagsAt = 13,
    .columnMiscFlagsAt = 0,
    .columnFixedOffsetAt = 14,
    .columnLengthAt = 16,
    .nameLengthSize = 1,
    .realIndexSize = 39,
    .realIndexSkip = 0,
    .realColumnsCount = 10,
    .realUsedPagesAt = 30,
    .realFirstPageAt = 34,
    .realFlagsAt = 38,
    .indexSize = 20,
    .indexSkip = 0,
    .indexNumberAt = 0,
    .indexRealAt = 4,
    .indexRelatedAt = 9,
    .indexRelatedTableAt = 13,
    .indexCascadeUpdatesAt = 17,
    .indexCascadeDeletesAt = 18,
    .indexKindAt = 19,
    .pageHeaderSize = 8,
};

inline constexpr TableLayoutFormat kTableLayoutJet4{
    .nextPageAt = 4,
    .lengthAt = 8,
    .rowCountAt = 16,
    .autoNumberAt = 20,
    .tableKindAt = 40,
    .maxColumnsAt = 41,
    .varColumnsAt = 43,
    .columnCountAt = 45,
    .indexCountAt = 47,
    .realIndexCountAt = 51,
    .usedPagesAt = 55,
    .freePagesAt = 59,
    .headerSize = 63,
    .realCountSize = 12,
    .distinctKeysAt = 4,
    .columnSize = 25,
    .columnTypeAt = 0,
    .columnNumberAt = 5,
    .columnVarIndexAt = 7,
    .columnPrecisionAt = 11,
    .columnScaleAt = 12,
    .columnSortOrderAt = 11,
    .columnFlagsAt = 15,
    .columnMiscFlagsAt = 16,
    .columnFixedOffsetAt = 21,
    .columnLengthAt = 23,
    .nameLengthSize = 2,
    .realIndexSize = 52,
    .realIndexSkip = 4,
    .realColumnsCount = 10,
    .realUsedPagesAt = 30,
    .realFirstPageAt = 34,
    .realFlagsAt = 42,
    .indexSize = 28,
    .indexSkip = 4,
    .indexNumberAt = 0,
    .indexRealAt = 4,
    .indexRelatedAt = 9,
    .indexRelatedTableAt = 13,
    .indexCascadeUpdatesAt = 17,
    .indexCascadeDeletesAt = 18,
    .indexKindAt = 19,
    .pageHeaderSize = 8,
};

inline const TableLayoutFormat& TableLayoutFormat::of(Format format) {
    return format == Format::Jet4 ? kTableLayoutJet4 : kTableLayoutJet3;
}

} // namespace corvane::jet
