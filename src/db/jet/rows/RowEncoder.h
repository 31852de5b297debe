#pragma once

#include "core/Value.h"
#include "db/jet/rows/LongValueWriter.h"
#include "db/jet/schema/TableLayout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::jet {

// Builds the stored form of a Jet 4 row from one value per column (in the order of
// TableLayout::columns): the column count, the fixed-length area, the variable-length values,
// the end-of-data offset, the offset table (last slot first) and its count, then the null
// mask, which also holds the Yes/No values. Values are checked against their columns first
// (type, range, size, Required, AllowZeroLength), so a refused row writes nothing.
class RowEncoder {
public:
    static constexpr std::size_t kMaxRowSize = 4060;

    explicit RowEncoder(const TableLayout& table);

    // Throws the DbError the values would give (FieldTooSmall, FieldRequired,
    // ZeroLengthNotAllowed, TypeMismatch, NumericOverflow, RecordTooLarge, NotSupported).
    void check(const std::vector<Value>& values) const;
    // The row's bytes, padded with zeros to at least `minSize`; long values that do not stay
    // inline are stored through `longValues`.
    std::vector<std::uint8_t> encode(const std::vector<Value>& values, LongValueWriter& longValues,
                                     std::size_t minSize = 0) const;

    // Whether a column's values can be written at all (known types).
    static bool writable(const ColumnDef& column);

private:
    struct Prepared {
        bool present = false;            // null mask bit (the value itself for Yes/No)
        std::vector<std::uint8_t> bytes; // the stored value (long values: their data)
    };
    std::vector<Prepared> prepare(const std::vector<Value>& values) const;
    Prepared prepareOne(const ColumnDef& c, const Value& v) const;
    std::size_t fixedAreaSize() const;
    std::vector<std::uint8_t> assemble(const std::vector<Prepared>& prepared,
                                       LongValueWriter* longValues, std::size_t minSize) const;
    [[noreturn]] void mismatch(const ColumnDef& c, const Value& v) const;
    std::string fieldName(const ColumnDef& c) const;

    const TableLayout& table_;
};

} // namespace corvane::jet
