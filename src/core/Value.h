#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

// The kinds of value a field holds; the engine's type code is in Field/ColumnDef.
enum class ValueType : std::uint8_t {
    Null,
    Boolean,  // Yes/No; True is -1 wherever it is seen as a number
    Byte,     // 0..255
    Integer,  // 16-bit signed
    Long,     // 32-bit signed
    Currency, // 64-bit signed, scaled by 10,000
    Single,
    Double,
    Date, // days since 1899-12-30, time of day as the fraction
    Text,
    Binary,
    Memo,
    Guid,
    Decimal,
};

// A Jet Decimal: 96-bit magnitude, a scale (digits after the point) and a sign.
struct Decimal {
    bool negative = false;
    std::uint8_t precision = 18;
    std::uint8_t scale = 0;
    std::array<std::uint32_t, 3> magnitude{}; // least significant word first

    bool isZero() const { return magnitude[0] == 0 && magnitude[1] == 0 && magnitude[2] == 0; }
    std::string toString() const; // plain decimal digits, '-' for negatives, '.' before the scale
    double toDouble() const;
    bool operator==(const Decimal& other) const;
};

using Guid = std::array<std::uint8_t, 16>;

// One value of one field, of one of the types above.
class Value {
public:
    Value() = default; // Null

    static Value null() { return Value(); }
    static Value boolean(bool b);
    static Value byte(std::uint8_t b);
    static Value integer(std::int16_t i);
    static Value longInt(std::int32_t l);
    static Value currency(std::int64_t scaled); // value * 10,000
    static Value single(float f);
    static Value real(double d);
    static Value date(double days);
    static Value text(std::string utf8);
    static Value memo(std::string utf8);
    static Value binary(std::vector<std::uint8_t> bytes);
    static Value guid(const Guid& g);
    static Value decimal(const Decimal& d);

    ValueType type() const { return type_; }
    bool isNull() const { return type_ == ValueType::Null; }
    bool isNumeric() const; // Boolean .. Date and Decimal
    bool isText() const { return type_ == ValueType::Text || type_ == ValueType::Memo; }

    // Raw access; each throws std::bad_variant_access when the type does not fit.
    bool asBool() const { return std::get<bool>(data_); }
    std::int64_t asInt() const;             // Boolean (-1/0), Byte, Integer, Long
    std::int64_t asCurrencyScaled() const { return std::get<std::int64_t>(data_); }
    double asDouble() const;                // any numeric type, Date as its day value
    const std::string& asText() const { return std::get<std::string>(data_); } // Text, Memo
    const std::vector<std::uint8_t>& asBytes() const {
        return std::get<std::vector<std::uint8_t>>(data_);
    }
    const Guid& asGuid() const { return std::get<Guid>(data_); }
    const Decimal& asDecimal() const { return std::get<Decimal>(data_); }

    // Same type and same stored value (Null equals Null); not the SQL comparison.
    bool operator==(const Value& other) const;

    // Short description for messages and test output.
    std::string debugString() const;

private:
    using Data = std::variant<std::monostate, bool, std::int64_t, float, double, std::string,
                              std::vector<std::uint8_t>, Guid, Decimal>;
    Value(ValueType t, Data d) : type_(t), data_(std::move(d)) {}

    ValueType type_ = ValueType::Null;
    Data data_;
};

} // namespace corvane
