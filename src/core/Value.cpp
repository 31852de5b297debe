#include "core/Value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvane {

std::string Decimal::toString() const {
    // Repeated division of the 96-bit magnitude by ten gives the digits, lowest first.
    std::array<std::uint32_t, 3> m = magnitude;
    std::string digits;
    auto nonZero = [&] { return m[0] != 0 || m[1] != 0 || m[2] != 0; };
    while (nonZero()) {
        std::uint64_t rem = 0;
        for (int i = 2; i >= 0; --i) {
            std::uint64_t cur = (rem << 32) | m[static_cast<std::size_t>(i)];
            m[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(cur / 10);
            rem = cur % 10;
        }
        digits.push_back(static_cast<char>('0' + rem));
    }
    while (digits.size() <= scale) {
        digits.push_back('0');
    }
    std::reverse(digits.begin(), digits.end());
    std::string out;
    if (negative && !isZero()) {
        out.push_back('-');
    }
    std::size_t intLen = digits.size() - scale;
    out.append(digits, 0, intLen);
    if (scale > 0) {
        out.push_back('.');
        out.append(digits, intLen, std::string::npos);
    }
    return out;
}

double Decimal::toDouble() const {
    double v = static_cast<double>(magnitude[2]) * 18446744073709551616.0 +
               static_cast<double>(magnitude[1]) * 4294967296.0 + magnitude[0];
    v /= std::pow(10.0, scale);
    return negative ? -v : v;
}

bool Decimal::operator==(const Decimal& other) const {
    return toString() == other.toString();
}

Value Value::boolean(bool b) { return Value(ValueType::Boolean, b); }
Value Value::byte(std::uint8_t b) { return Value(ValueType::Byte, std::int64_t{b}); }
Value Value::integer(std::int16_t i) { return Value(ValueType::Integer, std::int64_t{i}); }
Value Value::longInt(std::int32_t l) { return Value(ValueType::Long, std::int64_t{l}); }
Value Value::currency(std::int64_t scaled) { return Value(ValueType::Currency, scaled); }
Value Value::single(float f) { return Value(ValueType::Single, f); }
Value Value::real(double d) { return Value(ValueType::Double, d); }
Value Value::date(double days) { return Value(ValueType::Date, days); }
Value Value::text(std::string utf8) { return Value(ValueType::Text, std::move(utf8)); }
Value Value::memo(std::string utf8) { return Value(ValueType::Memo, std::move(utf8)); }
Value Value::binary(std::vector<std::uint8_t> bytes) {
    return Value(ValueType::Binary, std::move(bytes));
}
Value Value::guid(const Guid& g) { return Value(ValueType::Guid, g); }
Value Value::decimal(const Decimal& d) { return Value(ValueType::Decimal, d); }

bool Value::isNumeric() const {
    switch (type_) {
    case ValueType::Boolean:
    case ValueType::Byte:
    case ValueType::Integer:
    case ValueType::Long:
    case ValueType::Currency:
    case ValueType::Single:
    case ValueType::Double:
    case ValueType::Date:
    case ValueType::Decimal:
        return true;
    default:
        return false;
    }
}

std::int64_t Value::asInt() const {
    if (type_ == ValueType::Boolean) {
        return asBool() ? -1 : 0;
    }
    return std::get<std::int64_t>(data_);
}

double Value::asDouble() const {
    switch (type_) {
    case ValueType::Boolean:
        return asBool() ? -1.0 : 0.0;
    case ValueType::Byte:
    case ValueType::Integer:
    case ValueType::Long:
        return static_cast<double>(std::get<std::int64_t>(data_));
    case ValueType::Currency:
        return static_cast<double>(std::get<std::int64_t>(data_)) / 10000.0;
    case ValueType::Single:
        return std::get<float>(data_);
    case ValueType::Double:
    case ValueType::Date:
        return std::get<double>(data_);
    case ValueType::Decimal:
        return std::get<Decimal>(data_).toDouble();
    default:
        throw std::bad_variant_access();
    }
}

bool Value::operator==(const Value& other) const {
    return type_ == other.type_ && data_ == other.data_;
}

std::string Value::debugString() const {
    char buf[64];
    switch (type_) {
    case ValueType::Null:
        return "Null";
    case ValueType::Boolean:
        return asBool() ? "True" : "False";
    case ValueType::Byte:
    case ValueType::Integer:
    case ValueType::Long:
        return std::to_string(asInt());
    case ValueType::Currency:
        std::snprintf(buf, sizeof buf, "%.4f", asDouble());
        return buf;
    case ValueType::Single:
    case ValueType::Double:
        std::snprintf(buf, sizeof buf, "%.17g", asDouble());
        return buf;
    case ValueType::Date:
        std::snprintf(buf, sizeof buf, "#%.10g#", asDouble());
        return buf;
    case ValueType::Text:
    case ValueType::Memo:
        return "'" + asText() + "'";
    case ValueType::Binary:
        return "<" + std::to_string(asBytes().size()) + " bytes>";
    case ValueType::Guid:
        return "<guid>";
    case ValueType::Decimal:
        return asDecimal().toString();
    }
    return "?";
}

} // namespace corvane
