#pragma once

#include "core/Value.h"
#include "db/sql/Storage.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::sql {

// The engine's conversions between values and field types.
class TypeConversion {
public:
    // A value for a column of `column`'s type and size. Throws DbError: 3464 when the value
    // cannot be read as the type, 3349 when a number is out of the type's range, 3163 when a text
    // or binary value is longer than the column.
    static Value toColumn(const Value& v, const ColumnInfo& column);
    // The same without a size check; Null stays Null.
    static Value toType(const Value& v, std::uint8_t fieldType);

    // The engine's text form of a value: whole numbers as digits, Yes/No as -1/0, dates as
    // m/d/yyyy with the time of day when there is one.
    static std::string toText(const Value& v);
    // A number read from text (blanks around it allowed); nullopt when the text is no number.
    static std::optional<double> parseNumber(std::string_view text);
    // A date read the way the engine reads one written in a statement: numeric dates in
    // month/day/year order, or year-month-day; an optional time h:mm[:ss] [AM|PM]. Days since
    // 30 December 1899, the time of day as the fraction.
    static std::optional<double> parseDate(std::string_view text);
    // Days since 30 December 1899 for a calendar date.
    static double serialDate(int year, int month, int day);
    // The field type a value is kept in (Text for Null and texts, Binary for binary values).
    static std::uint8_t fieldTypeOf(const Value& v);
    // A numeric value as a double (Yes/No as -1/0); nullopt for text, binary and Null.
    static std::optional<double> numeric(const Value& v);
};

} // namespace corvane::sql
