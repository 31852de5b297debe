#pragma once

#include "core/Value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::cli {

// Text forms of field values for exports.
class ValueText {
public:
    // The value as a JSON literal: null, true/false, a number, or a quoted string.
    static std::string json(const Value& v);
    // The value as CSV field text before quoting: empty for Null.
    static std::string plain(const Value& v);

    // Days since 1899-12-30 as YYYY-MM-DDTHH:MM:SS: the integer part is the day, the
    // fraction's magnitude the time of day, rounded to the nearest second.
    static std::string date(double days);
    // Scaled by 10,000, with exactly four digits after the point.
    static std::string currency(std::int64_t scaled);
    // Shortest text that reads back as the same double; non-finite values by name.
    static std::string number(double d);
    static std::string base64(const std::vector<std::uint8_t>& bytes);
};

} // namespace corvane::cli
