/*
 * Spells key values as text, choosing the format by the value's type. of() returns a new string,
 * or nothing for a Null key; into() writes the same text into the caller's string, with shorter
 * paths for integers and texts, and hands the remaining types to of(). Dates outside the supported
 * range are spelled as plain numbers.
 */
#include "engine/KeyText.h"

#include "core/DateSerial.h"
#include "core/GuidText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace corvane::engine {

namespace {

// Drops the zeros after the last significant digit behind the point, and the point itself.
std::string trimFraction(std::string s) {
    // Without a point the zeros are significant, so 100 stays as it is. With one, the loop stops
    // at the point at the latest: 12.3400 becomes 12.34 and 5.0000 becomes 5.
    if (s.find('.') == std::string::npos) {
        return s;
    }
    while (s.back() == '0') {
        s.pop_back();
    }
    if (s.back() == '.') {
        s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

std::string currencyText(std::int64_t scaled) {
    bool negative = scaled < 0;
    // Negating as unsigned also works for the smallest 64-bit value, whose magnitude a signed
    // integer cannot hold. The value counts ten-thousandths: -12500 prints as -1.2500 and is
    // trimmed to -1.25.
    std::uint64_t mag =
        negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "",
                  static_cast<unsigned long long>(mag / 10000),
                  static_cast<unsigned long long>(mag % 10000));
    return trimFraction(buf);
}

constexpr double kFirstDay = -657434.0; // 1/1/100
constexpr double kLastDay = 2958465.0;  // 12/31/9999

} // namespace

std::string KeyText::numberText(double x, int digits) {
    // Catches -0.0 as well, which would otherwise print with a minus sign.
    if (x == 0.0) {
        return "0";
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*G", digits, x);
    return buf;
}

std::string KeyText::dateText(double days) {
    // Written as a negation so that NaN fails it too. The upper bound lets in the times of day on
    // the last date; of() takes the empty result as a sign to print the number.
    if (!(days >= kFirstDay && days < kLastDay + 1.0)) {
        return {};
    }
    // The whole part counts days, the fraction's size is the time of day on either side of 0.
    double whole = std::trunc(days);
    auto day = static_cast<std::int64_t>(whole);
    // Rounded to the nearest second, as a binary fraction seldom hits one exactly; 0.25 gives
    // 21600, which is 6:00:00 AM.
    auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(days - whole) * 86400.0));
    if (seconds >= 86400) {
        seconds -= 86400;
        day += days < 0 ? -1 : 1;
    }
    std::string out;
    // Day 0 shows a time without a date, and midnight is left out after a date: 2.25 gives
    // 1/1/1900 6:00:00 AM, 2.0 only 1/1/1900, and 0.0 gives 12:00:00 AM.
    if (day != 0) {
        const DateSerial::Civil c = DateSerial::civil(day);
        out = std::to_string(c.month) + "/" + std::to_string(c.day) + "/" + std::to_string(c.year);
    }
    if (seconds != 0 || day == 0) {
        auto hour = static_cast<int>(seconds / 3600);
        int hour12 = hour % 12 == 0 ? 12 : hour % 12;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", hour12,
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                      hour < 12 ? "AM" : "PM");
        out += out.empty() ? "" : " ";
        out += buf;
    }
    return out;
}

std::optional<std::string> KeyText::of(const Value& key) {
    switch (key.type()) {
    case ValueType::Null:
        return std::nullopt;
    case ValueType::Boolean:
        return std::string(key.asBool() ? "True" : "False");
    case ValueType::Byte:
    case ValueType::Integer:
    case ValueType::Long:
        return std::to_string(key.asInt());
    case ValueType::Currency:
        return currencyText(key.asCurrencyScaled());
    case ValueType::Decimal:
        return trimFraction(key.asDecimal().toString());
    case ValueType::Single:
        // Seven digits hide the noise of widening a Single: 0.1 becomes about 0.10000000149 as a
        // double, yet prints as 0.1.
        return numberText(key.asDouble(), 7);
    case ValueType::Double:
        return numberText(key.asDouble(), 15);
    case ValueType::Date: {
        std::string s = dateText(key.asDouble());
        return s.empty() ? numberText(key.asDouble(), 15) : s;
    }
    case ValueType::Text:
    case ValueType::Memo:
        return key.asText();
    case ValueType::Guid:
        return GuidText::format(key.asGuid());
    // Two upper-case hex digits for each byte; an empty value gives an empty text, not the missing
    // one of a Null.
    case ValueType::Binary: {
        std::string out;
        char buf[4];
        for (std::uint8_t b : key.asBytes()) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
        }
        return out;
    }
    }
    return std::nullopt;
}

bool KeyText::into(const Value& key, std::string& out) {
    switch (key.type()) {
    case ValueType::Null:
        // The caller's string keeps its old content here, so the result must be checked before
        // using it.
        return false;
    case ValueType::Byte:
    case ValueType::Integer:
    case ValueType::Long: {
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, key.asInt()).ptr;
        out.assign(buf, end);
        return true;
    }
    case ValueType::Text:
    case ValueType::Memo:
        out.assign(key.asText());
        return true;
    default:
        // Null was dealt with above, so of() has a text to dereference for the remaining value
        // types.
        out = *of(key);
        return true;
    }
}

} // namespace corvane::engine
