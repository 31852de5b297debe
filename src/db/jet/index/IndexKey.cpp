#include "db/jet/index/IndexKey.h"

#include "core/DbError.h"
#include "db/jet/schema/TableLayout.h"

#include <bit>
#include <cmath>
#include <string>
#include <utility>

namespace corvane::jet {

namespace {

void putBigEndian(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void invertFrom(std::vector<std::uint8_t>& out, std::size_t from) {
    for (std::size_t i = from; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(~out[i]);
    }
}

// Two's complement integers: big-endian with the sign bit flipped, so that negatives sort first.
void putSigned(std::vector<std::uint8_t>& out, std::int64_t v, int bytes, bool ascending) {
    std::size_t start = out.size();
    putBigEndian(out, static_cast<std::uint64_t>(v), bytes);
    out[start] ^= 0x80;
    if (!ascending) {
        invertFrom(out, start);
    }
}

// IEEE floating point: big-endian; positives get the sign bit flipped, negatives every bit.
void putFloating(std::vector<std::uint8_t>& out, std::uint64_t bits, int bytes, bool ascending) {
    std::size_t start = out.size();
    putBigEndian(out, bits, bytes);
    bool negative = (out[start] & 0x80) != 0;
    if (!negative) {
        out[start] ^= 0x80;
    }
    if (negative == ascending) {
        invertFrom(out, start);
    }
}

// Binary data in 8-byte segments, each followed by a count byte: 9 when more data follows,
// else the number of bytes used in the zero-padded last segment. Descending inverts the data
// and the final count, not the 9s in between.
void putSegmented(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t length,
                  bool ascending) {
    std::size_t pos = 0;
    while (length - pos > 8) {
        for (std::size_t i = 0; i < 8; ++i) {
            out.push_back(ascending ? data[pos + i] : static_cast<std::uint8_t>(~data[pos + i]));
        }
        out.push_back(9);
        pos += 8;
    }
    if (pos < length) {
        std::size_t start = out.size();
        out.insert(out.end(), data + pos, data + length);
        out.resize(start + 8, 0);
        out.push_back(static_cast<std::uint8_t>(length - pos));
        if (!ascending) {
            invertFrom(out, start);
        }
    }
}

[[noreturn]] void mismatch(const IndexKeyColumn& column, const Value& value) {
    throw DbError(err::TypeMismatch, "Index key: value " + value.debugString() +
                                         " does not fit a column of type " +
                                         std::to_string(column.type) + ".");
}

std::int64_t integral(const IndexKeyColumn& column, const Value& value, std::int64_t lo,
                      std::int64_t hi) {
    std::int64_t v = 0;
    switch (value.type()) {
    case ValueType::Boolean:
    case ValueType::Byte:
    case ValueType::Integer:
    case ValueType::Long:
        v = value.asInt();
        break;
    default:
        mismatch(column, value);
    }
    if (v < lo || v > hi) {
        mismatch(column, value);
    }
    return v;
}

double floating(const IndexKeyColumn& column, const Value& value) {
    switch (value.type()) {
    case ValueType::Byte:
    case ValueType::Integer:
    case ValueType::Long:
    case ValueType::Single:
    case ValueType::Double:
    case ValueType::Date:
        return value.asDouble();
    default:
        mismatch(column, value);
    }
}

} // namespace

void IndexKey::append(const IndexKeyColumn& column, const Value& value) {
    const bool asc = column.ascending;
    if (column.type == dbBoolean) {
        // Yes/No has no Null: a missing value is No. The flag byte is followed by 00 for Yes.
        bool yes = false;
        if (value.type() == ValueType::Boolean) {
            yes = value.asBool();
        } else if (!value.isNull()) {
            yes = integral(column, value, INT32_MIN, INT32_MAX) != 0;
        }
        bytes_.push_back(asc ? kAscendingFlag : kDescendingFlag);
        bytes_.push_back((yes == asc) ? 0x00 : 0xFF);
        return;
    }
    if (value.isNull()) {
        bytes_.push_back(asc ? kAscendingNull : kDescendingNull);
        return;
    }
    const std::size_t flagAt = bytes_.size();
    try {
        appendValue(column, value);
    } catch (...) {
        bytes_.resize(flagAt); // leave the key as it was
        throw;
    }
}

void IndexKey::appendValue(const IndexKeyColumn& column, const Value& value) {
    const bool asc = column.ascending;
    bytes_.push_back(asc ? kAscendingFlag : kDescendingFlag);
    switch (column.type) {
    case dbByte: {
        auto b = static_cast<std::uint8_t>(integral(column, value, 0, 255));
        bytes_.push_back(asc ? b : static_cast<std::uint8_t>(~b));
        break;
    }
    case dbInteger:
        putSigned(bytes_, integral(column, value, INT16_MIN, INT16_MAX), 2, asc);
        break;
    case dbLong:
        putSigned(bytes_, integral(column, value, INT32_MIN, INT32_MAX), 4, asc);
        break;
    case dbCurrency:
        if (value.type() != ValueType::Currency) {
            mismatch(column, value);
        }
        putSigned(bytes_, value.asCurrencyScaled(), 8, asc);
        break;
    case dbSingle: {
        auto f = static_cast<float>(floating(column, value));
        putFloating(bytes_, std::bit_cast<std::uint32_t>(f), 4, asc);
        break;
    }
    case dbDouble:
    case dbDate:
        putFloating(bytes_, std::bit_cast<std::uint64_t>(floating(column, value)), 8, asc);
        break;
    case dbDecimal: {
        // A sign byte and the value unscaled as 16 bytes big-endian (the value is kept at the
        // column's scale). In the order Jet 4 files have (the 2000-2003 one): the sign byte
        // FF for positive values and 00 for negative ones, set after the other bytes are
        // inverted where the value's sign and the direction agree (negative ascending,
        // positive descending), so that descending indexes list negative values first.
        if (value.type() != ValueType::Decimal) {
            mismatch(column, value);
        }
        const Decimal& d = value.asDecimal();
        const bool negative = d.negative && !d.isZero();
        std::uint8_t b[17] = {};
        for (int w = 0; w < 3; ++w) {
            const std::uint32_t word = d.magnitude[static_cast<std::size_t>(2 - w)];
            for (int k = 0; k < 4; ++k) {
                b[5 + 4 * w + k] = static_cast<std::uint8_t>(word >> (24 - 8 * k));
            }
        }
        if (negative == asc) {
            for (auto& x : b) {
                x = static_cast<std::uint8_t>(~x);
            }
        }
        b[0] = negative ? 0x00 : 0xFF;
        bytes_.insert(bytes_.end(), b, b + 17);
        break;
    }
    case dbText:
    case dbMemo: {
        if (!value.isText()) {
            mismatch(column, value);
        }
        if (asc) {
            // The same bytes as indexKey() gives, made without a conversion for the usual
            // plain texts.
            thread_local std::string key;
            key.clear();
            const bool exact = collation_.appendKey(value.asText(), key);
            bytes_.insert(bytes_.end(), key.begin(), key.end());
            exact_ = exact_ && exact;
            break;
        }
        TextKey key = collation_.indexKey(value.asText(), asc);
        bytes_.insert(bytes_.end(), key.bytes.begin(), key.bytes.end());
        exact_ = exact_ && key.exact;
        break;
    }
    case dbBinary:
        if (value.type() != ValueType::Binary) {
            mismatch(column, value);
        }
        putSegmented(bytes_, value.asBytes().data(), value.asBytes().size(), asc);
        break;
    case dbGUID:
        if (value.type() != ValueType::Guid) {
            mismatch(column, value);
        }
        {
            // Rows store the first three fields little-endian; the key has them big-endian, so
            // that keys sort as the GUID's text does.
            Guid g = value.asGuid();
            std::swap(g[0], g[3]);
            std::swap(g[1], g[2]);
            std::swap(g[4], g[5]);
            std::swap(g[6], g[7]);
            putSegmented(bytes_, g.data(), g.size(), asc);
            break;
        }
    default:
        throw DbError(err::NotSupported, "Index keys over columns of type " +
                                             std::to_string(column.type) + " are not supported.");
    }
}

bool IndexKey::supports(std::uint8_t columnType) {
    switch (columnType) {
    case dbBoolean:
    case dbByte:
    case dbInteger:
    case dbLong:
    case dbCurrency:
    case dbSingle:
    case dbDouble:
    case dbDate:
    case dbText:
    case dbMemo:
    case dbBinary:
    case dbGUID:
    case dbDecimal:
        return true;
    default:
        return false;
    }
}

IndexKey IndexKey::build(std::span<const IndexKeyColumn> columns, std::span<const Value> values,
                         SortOrder textOrder) {
    if (columns.size() != values.size()) {
        throw DbError(err::TypeMismatch, "Index key: " + std::to_string(values.size()) +
                                             " values for " + std::to_string(columns.size()) +
                                             " columns.");
    }
    IndexKey key(textOrder);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        key.append(columns[i], values[i]);
    }
    return key;
}

} // namespace corvane::jet
