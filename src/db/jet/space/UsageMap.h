#pragma once

#include "db/jet/file/JetHeader.h"
#include "db/jet/file/Pager.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::jet {

// A usage map: the set of pages that belong to a table (or have free space), kept either
// inline in one row (a start page and a bitmap) or as a list of bitmap pages.
//
// Stored the same in Jet 3 and Jet 4, read here and written by UsageMapWriter:
//   inline row      kind 0 (u8), the first page the bits stand for (u32), then one bit a page
//   reference row   kind 1 (u8), then one u32 a bitmap page (0: none), each standing for
//                   (page size - 4) * 8 pages in turn
//   bitmap page     page type PageUsageMap (u8), 0x01, two bytes, then one bit a page
class UsageMap {
public:
    enum Kind : std::uint8_t { Inline = 0, Reference = 1 };
    static constexpr std::size_t kInlineBitsAt = 5;     // in an inline row
    static constexpr std::size_t kReferencesAt = 1;     // in a reference row
    static constexpr std::size_t kBitmapPageBitsAt = 4; // in a bitmap page

    // Reads the map held in the row that `rowPointer` (row in the low byte, page above)
    // points to. Pages past the end of the file are left out.
    static UsageMap read(Pager& pager, Format format, std::uint32_t rowPointer);
    // The pagesBeyondEnd() of that map, without listing the pages before the end.
    static std::uint64_t listedBeyondEnd(Pager& pager, Format format, std::uint32_t rowPointer);

    Kind kind() const { return kind_; }
    // The pages whose bit is set, ascending.
    const std::vector<std::uint32_t>& pages() const& { return pages_; }
    // On a temporary map, the pages by value, so that `for (p : read(...).pages())` is safe.
    std::vector<std::uint32_t> pages() && { return std::move(pages_); }
    // How many pages the map lists past the end of the file (left out of pages()).
    std::uint64_t pagesBeyondEnd() const { return beyondEnd_; }

private:
    static UsageMap read(Pager& pager, Format format, std::uint32_t rowPointer, bool listPages);

    Kind kind_ = Inline;
    std::vector<std::uint32_t> pages_;
    std::uint64_t beyondEnd_ = 0;
};

} // namespace corvane::jet
