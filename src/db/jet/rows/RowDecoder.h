#pragma once

#include "core/Value.h"
#include "db/jet/file/ByteView.h"
#include "db/jet/file/JetHeader.h"
#include "db/jet/rows/LongValueReader.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/TableLayout.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::jet {

// Decodes the stored form of one row: the column count, the fixed-length area, the
// variable-length area with its offset table (Jet 3: one-byte offsets and a jump table),
// and the null mask at the end, which also holds the Yes/No values.
class RowDecoder {
public:
    RowDecoder(const TableLayout& table, Format format, const TextCodec& codec,
               const LongValueReader& longValues);

    // Where one column's value lies in a row, before it becomes a Value. For a Yes/No column
    // `present` is the value itself; otherwise false means Null.
    struct Cell {
        const ColumnDef* column = nullptr;
        bool present = false;
        ByteView bytes;
    };

    // Values of the columns at the given positions of table.columns, in that order.
    void decode(ByteView row, const std::vector<int>& columns, std::vector<Value>& out) const;
    // The cells of the same columns, found without turning them into values; the bytes lie in
    // `row`. Checks the row's layout as decode() does.
    void locate(ByteView row, const std::vector<int>& columns, std::vector<Cell>& out) const;
    // The value of a located cell.
    Value value(const Cell& cell) const;

    // The stored size of a fixed-length value of `type` (0 for variable-length types).
    static std::size_t fixedSize(std::uint8_t type);
    // Turns a column's bytes into a value of its type.
    Value convert(const ColumnDef& column, ByteView data) const;
    // The value of a number, date or GUID of this type (Byte, Integer, Long, Currency,
    // Single, Double, Date/Time, GUID) from its stored bytes; nullopt when they are too few.
    static std::optional<Value> fixedValue(std::uint8_t type, ByteView data);

private:
    struct Layout;
    Layout parse(ByteView row) const;
    Cell cell(ByteView row, const Layout& l, int position) const;

    const TableLayout& table_;
    Format format_;
    const TextCodec& codec_;
    const LongValueReader& longValues_;
    // The offsets of the row being decoded, kept between rows to spare an allocation per row;
    // so a decoder serves one thread at a time.
    mutable std::vector<std::size_t> offsets_;
    // The bytes of a Memo value stored outside its row, read there; given up past this size.
    mutable std::vector<std::uint8_t> longScratch_;
    static constexpr std::size_t kLongScratchKept = 64 * 1024;
    // The lowest column number of a variable-length column: a row of fewer columns has no
    // variable-length part.
    std::size_t firstVarNumber_ = SIZE_MAX;
    // Where each column of table.columns lies in a row, worked out once.
    struct Place {
        std::uint32_t number; // column number: its bit in the null mask
        std::uint32_t index;  // fixed: offset in the row; variable: slot in the offsets
        std::uint32_t size;   // fixed: stored size
        bool fixed;
        bool boolean;
    };
    std::vector<Place> places_;
};

} // namespace corvane::jet
