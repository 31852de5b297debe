#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::jet {

// The field a row holds for a Memo or OLE value, the same in Jet 3 and Jet 4, read by
// LongValueReader and written by LongValueWriter:
//   0   u32   the value's length in the low 30 bits, its kind in the top two
//   4   u32   row pointer of the row that holds the value, or the first of a chain
//   8   u32   zero
//   12        an inline value's bytes
// A chain's rows each start with the row pointer of the next (0 in the last).
struct LongValueFormat {
    static constexpr std::size_t kFieldSize = 12;
    static constexpr std::size_t kPointerAt = 4;
    static constexpr std::uint32_t kLengthMask = 0x3FFFFFFFu;
    // The kind, in the top bits of the first word.
    static constexpr std::uint32_t kInline = 0x80000000u;
    static constexpr std::uint32_t kSingleRow = 0x40000000u;
    static constexpr std::uint32_t kKindMask = 0xC0000000u; // neither bit: a chain of rows
    static constexpr std::size_t kChainPointerSize = 4;     // before a chain row's bytes
};

} // namespace corvane::jet
