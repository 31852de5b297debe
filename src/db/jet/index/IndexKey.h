#pragma once

#include "core/Value.h"
#include "db/jet/index/TextCollation.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::jet {

// One column of an index as the key encoder needs it.
struct IndexKeyColumn {
    std::uint8_t type = 0; // FieldType of the column
    bool ascending = true;
};

// The key of one index entry: for each column a flag byte (0x7F ascending, 0x80 descending,
// 0x00/0xFF for Null) and the value's bytes, arranged so that comparing keys byte by byte
// gives the index order. The entry's row pointer is not part of the key. Supported: Yes/No,
// Byte, Integer, Long, Currency, Single, Double, Date/Time, Text, Memo, Binary, GUID and
// Decimal.
class IndexKey {
public:
    IndexKey() = default;
    explicit IndexKey(SortOrder textOrder) : collation_(textOrder) {}
    // An empty key built in the room of `room` (for many keys in a row).
    IndexKey(SortOrder textOrder, std::vector<std::uint8_t>&& room)
        : collation_(textOrder), bytes_(std::move(room)) {
        bytes_.clear();
        // Most keys fit here, so a new room is not grown a byte at a time.
        bytes_.reserve(32);
    }

    // Appends one column's part. Throws DbError(TypeMismatch) when the value does not fit the
    // column type, DbError(NotSupported) for column types we cannot index.
    void append(const IndexKeyColumn& column, const Value& value);

    // True for the column types whose keys we can build.
    static bool supports(std::uint8_t columnType);

    // The whole key of a row: one value per index column, in index column order.
    static IndexKey build(std::span<const IndexKeyColumn> columns, std::span<const Value> values,
                          SortOrder textOrder);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // The bytes, taken out of the key.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }
    // False when a text part could not be encoded exactly (see TextKey::exact).
    bool exact() const { return exact_; }

    bool operator==(const IndexKey& other) const { return bytes_ == other.bytes_; }

    static constexpr std::uint8_t kAscendingFlag = 0x7F;
    static constexpr std::uint8_t kDescendingFlag = 0x80;
    static constexpr std::uint8_t kAscendingNull = 0x00;
    static constexpr std::uint8_t kDescendingNull = 0xFF;

private:
    void appendValue(const IndexKeyColumn& column, const Value& value);

    TextCollation collation_;
    std::vector<std::uint8_t> bytes_;
    bool exact_ = true;
};

} // namespace corvane::jet
