#pragma once

#include "db/jet/file/JetHeader.h"
#include "db/jet/file/Pager.h"

#include <cstdint>
#include <vector>

namespace corvane::jet {

// A usage map: the set of pages that belong to a table (or have free space), kept either
// inline in one row (a start page and a bitmap) or as a list of bitmap pages.
class UsageMap {
public:
    enum Kind : std::uint8_t { Inline = 0, Reference = 1 };

    // Reads the map held in the row that `rowPointer` (row in the low byte, page above)
    // points to. Pages past the end of the file are left out.
    static UsageMap read(Pager& pager, Format format, std::uint32_t rowPointer);

    Kind kind() const { return kind_; }
    // The pages whose bit is set, ascending.
    const std::vector<std::uint32_t>& pages() const& { return pages_; }
    // On a temporary map, the pages by value, so that `for (p : read(...).pages())` is safe.
    std::vector<std::uint32_t> pages() && { return std::move(pages_); }
    // How many pages the map lists past the end of the file (left out of pages()).
    std::uint64_t pagesBeyondEnd() const { return beyondEnd_; }

private:
    Kind kind_ = Inline;
    std::vector<std::uint32_t> pages_;
    std::uint64_t beyondEnd_ = 0;
};

} // namespace corvane::jet
