#pragma once

#include <cstdint>

namespace corvane::jet {

// Where a row lives: a data page and the row's number in the page's row table.
struct RowId {
    std::uint32_t page = 0;
    std::uint16_t row = 0;
    bool operator==(const RowId&) const = default;

    // The 4-byte pointer the file stores (long values, moved rows, usage maps, index pages'
    // rows): the row number in the low byte, the page in the upper three.
    std::uint32_t stored() const { return (page << 8) | (row & 0xFFu); }
    // The stored pointer of row `row` on `page`.
    static std::uint32_t pointer(std::uint32_t page, std::uint32_t row) {
        return RowId{page, static_cast<std::uint16_t>(row)}.stored();
    }
    static RowId fromStored(std::uint32_t raw) {
        return RowId{raw >> 8, static_cast<std::uint16_t>(raw & 0xFFu)};
    }

    // One 64-bit number for the layers above (the statements' row ids, the comparison's
    // record ids), ordered as the rows are stored.
    std::uint64_t handle() const { return (std::uint64_t{page} << 16) | row; }
    static RowId fromHandle(std::uint64_t handle) {
        return RowId{static_cast<std::uint32_t>(handle >> 16),
                     static_cast<std::uint16_t>(handle & 0xFFFFu)};
    }
};

} // namespace corvane::jet
