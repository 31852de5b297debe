#include "db/sql/TypeConversion.h"

#include "core/DateSerial.h"
#include "core/GuidText.h"
#include "db/sql/SqlErrors.h"
#include "db/sql/TextUtil.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace corvane::sql {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

bool equalsWord(std::string_view a, std::string_view upper) {
    if (a.size() != upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != upper[i]) {
            return false;
        }
    }
    return true;
}

// Whole-number conversion with the engine's rounding (half to even) and range check.
std::int64_t wholeNumber(double d, double lo, double hi) {
    if (std::isnan(d)) {
        throw SqlErrors::numericOverflow();
    }
    double r = std::nearbyint(d);
    if (r < lo || r > hi) {
        throw SqlErrors::numericOverflow();
    }
    return static_cast<std::int64_t>(r);
}

std::string formatDouble(double d, int digits) {
    if (d == 0) {
        return "0";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, d);
    std::string s = buf;
    auto e = s.find('e');
    if (e != std::string::npos) {
        // 1.5e+20 -> 1.5E+20, as the engine writes large numbers
        std::string mant = s.substr(0, e);
        std::string ex = s.substr(e + 1);
        char sign = ex[0];
        ex = ex.substr(1);
        while (ex.size() > 1 && ex[0] == '0') {
            ex.erase(0, 1);
        }
        s = mant + "E" + sign + ex;
    }
    return s;
}

std::string formatDate(double serial) {
    double days = std::trunc(serial);
    double frac = std::fabs(serial - days);
    long long seconds = std::llround(frac * 86400.0);
    if (seconds >= 86400) {
        seconds = 0;
        days += serial < 0 ? -1 : 1;
    }
    std::string out;
    if (days != 0 || seconds == 0) {
        const DateSerial::Civil c = DateSerial::civil(static_cast<std::int64_t>(days));
        out = std::to_string(c.month) + "/" + std::to_string(c.day) + "/" + std::to_string(c.year);
    }
    if (seconds != 0) {
        long long h = seconds / 3600;
        long long mi = (seconds / 60) % 60;
        long long se = seconds % 60;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld %s", h % 12 == 0 ? 12 : h % 12, mi, se,
                      h < 12 ? "AM" : "PM");
        if (!out.empty()) {
            out += " ";
        }
        out += buf;
    }
    return out;
}

// Digits and scale of a decimal number written as text; false when it is no number.
bool parseDecimalText(std::string_view s, Decimal& out, std::uint8_t precision,
                      std::uint8_t scale) {
    s = trim(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    std::string intPart, fracPart;
    bool seenPoint = false;
    for (char c : s) {
        if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else if (c >= '0' && c <= '9') {
            (seenPoint ? fracPart : intPart).push_back(c);
        } else {
            return false;
        }
    }
    if (intPart.empty() && fracPart.empty()) {
        return false;
    }
    bool roundUp = fracPart.size() > scale && fracPart[scale] >= '5';
    fracPart.resize(scale, '0');
    std::string digits = intPart + fracPart;
    // magnitude = digits as a 96-bit number
    std::array<std::uint32_t, 3> m{};
    auto mulAdd = [&](std::uint32_t mul, std::uint32_t add) {
        std::uint64_t carry = add;
        for (auto& w : m) {
            std::uint64_t cur = static_cast<std::uint64_t>(w) * mul + carry;
            w = static_cast<std::uint32_t>(cur);
            carry = cur >> 32;
        }
        if (carry != 0) {
            throw SqlErrors::numericOverflow();
        }
    };
    for (char c : digits) {
        mulAdd(10, static_cast<std::uint32_t>(c - '0'));
    }
    if (roundUp) {
        mulAdd(1, 1);
    }
    out.negative = negative;
    out.precision = precision;
    out.scale = scale;
    out.magnitude = m;
    // Digits before the point may not exceed precision - scale.
    std::string text = out.toString();
    std::size_t intDigits = text.find('.') == std::string::npos ? text.size() : text.find('.');
    if (!text.empty() && text[0] == '-') {
        --intDigits;
    }
    std::string ip = text.substr(text[0] == '-' ? 1 : 0, intDigits);
    while (ip.size() > 1 && ip[0] == '0') {
        ip.erase(0, 1);
    }
    if (ip != "0" && ip.size() > static_cast<std::size_t>(precision - scale)) {
        throw SqlErrors::numericOverflow();
    }
    return true;
}

double numberOrMismatch(const Value& v) {
    if (auto d = TypeConversion::numeric(v)) {
        return *d;
    }
    if (v.isText()) {
        if (auto d = TypeConversion::parseNumber(v.asText())) {
            return *d;
        }
    }
    throw SqlErrors::typeMismatch();
}

} // namespace

std::optional<double> TypeConversion::numeric(const Value& v) {
    if (v.isNumeric()) {
        return v.asDouble();
    }
    return std::nullopt;
}

std::optional<double> TypeConversion::parseNumber(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty()) {
        return std::nullopt;
    }
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-') {
        ++i;
    }
    bool digits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        ++i;
        digits = true;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            digits = true;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            ++j;
        }
        if (j >= s.size() || !std::isdigit(static_cast<unsigned char>(s[j]))) {
            return std::nullopt;
        }
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            ++j;
        }
        i = j;
    }
    if (i != s.size()) {
        return std::nullopt;
    }
    return std::strtod(std::string(s).c_str(), nullptr);
}

double TypeConversion::serialDate(int year, int month, int day) {
    return static_cast<double>(DateSerial::dayNumber(year, month, day));
}

std::optional<double> TypeConversion::parseDate(std::string_view text) {
    std::string_view s = trim(text);
    std::vector<long> nums;
    std::string ampm;
    std::size_t i = 0;
    // Split into numbers and separators; collect AM/PM.
    while (i < s.size()) {
        char c = s[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            long v = 0;
            int len = 0;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                if (++len > 6) {
                    return std::nullopt;
                }
                v = v * 10 + (s[i] - '0');
                ++i;
            }
            nums.push_back(v);
        } else if (c == '/' || c == '-' || c == ':' || c == ' ' || c == '.') {
            // separator
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            std::string w;
            while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) {
                w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))));
                ++i;
            }
            if ((w == "AM" || w == "PM") && ampm.empty()) {
                ampm = w;
            } else {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    // Numbers next to a ':' belong to the time of day, the others to the date.
    std::vector<long> datePart, timePart;
    std::size_t numIndex = 0;
    bool inTime = false;
    for (std::size_t k = 0; k < s.size();) {
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) {
            ++k;
            continue;
        }
        std::size_t start = k;
        while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
            ++k;
        }
        bool colonNext = k < s.size() && s[k] == ':';
        bool colonBefore = start > 0 && s[start - 1] == ':';
        if (colonNext || colonBefore) {
            inTime = true;
        }
        (inTime ? timePart : datePart).push_back(nums[numIndex++]);
        if (!colonNext) {
            inTime = false;
        }
    }
    if (datePart.empty() && timePart.empty()) {
        return std::nullopt;
    }
    double serial = 0;
    if (!datePart.empty()) {
        int y = 0, m = 0, d = 0;
        if (datePart.size() == 3) {
            if (datePart[0] > 31) { // year-month-day
                y = static_cast<int>(datePart[0]);
                m = static_cast<int>(datePart[1]);
                d = static_cast<int>(datePart[2]);
            } else {
                m = static_cast<int>(datePart[0]);
                d = static_cast<int>(datePart[1]);
                y = static_cast<int>(datePart[2]);
                if (m > 12 && d <= 12) { // 14/3/1998 reads as day/month when it must
                    std::swap(m, d);
                }
            }
        } else if (datePart.size() == 2) {
            return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (y < 100) {
            y += y < 30 ? 2000 : 1900;
        }
        if (y < 100 || y > 9999 || !DateSerial::isDate(y, m, d)) {
            return std::nullopt;
        }
        serial = serialDate(y, m, d);
    }
    double fraction = 0;
    if (!timePart.empty()) {
        if (timePart.size() < 2 || timePart.size() > 3) {
            return std::nullopt;
        }
        long h = timePart[0], mi = timePart[1], se = timePart.size() == 3 ? timePart[2] : 0;
        if (!ampm.empty()) {
            if (h < 1 || h > 12) {
                return std::nullopt;
            }
            h = (h % 12) + (ampm == "PM" ? 12 : 0);
        }
        if (h > 23 || mi > 59 || se > 59) {
            return std::nullopt;
        }
        fraction = static_cast<double>(h * 3600 + mi * 60 + se) / 86400.0;
    } else if (!ampm.empty()) {
        return std::nullopt;
    }
    // Before 1899-12-30 the time still counts forward from midnight of the (negative) day.
    return serial < 0 ? serial - fraction : serial + fraction;
}

std::string TypeConversion::toText(const Value& v) {
    switch (v.type()) {
    case ValueType::Null:
        return "";
    case ValueType::Boolean:
    case ValueType::Byte:
    case ValueType::Integer:
    case ValueType::Long:
        return std::to_string(v.asInt());
    case ValueType::Currency: {
        std::int64_t s = v.asCurrencyScaled();
        std::string out = s < 0 ? "-" : "";
        std::uint64_t a = s < 0 ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s);
        out += std::to_string(a / 10000);
        std::uint64_t frac = a % 10000;
        if (frac != 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
            std::string f = buf;
            while (!f.empty() && f.back() == '0') {
                f.pop_back();
            }
            out += "." + f;
        }
        return out;
    }
    case ValueType::Single:
        return formatDouble(v.asDouble(), 7);
    case ValueType::Double:
        return formatDouble(v.asDouble(), 15);
    case ValueType::Date:
        return formatDate(v.asDouble());
    case ValueType::Text:
    case ValueType::Memo:
        return v.asText();
    case ValueType::Guid:
        return GuidText::format(v.asGuid());
    case ValueType::Decimal:
        return v.asDecimal().toString();
    case ValueType::Binary:
        break;
    }
    throw SqlErrors::typeMismatch();
}

Value TypeConversion::toType(const Value& v, std::uint8_t type) {
    if (v.isNull()) {
        return v;
    }
    switch (type) {
    case dbBoolean:
        if (v.type() == ValueType::Boolean) {
            return v;
        }
        if (v.isText()) {
            std::string_view t = trim(v.asText());
            if (equalsWord(t, "TRUE") || equalsWord(t, "YES") || equalsWord(t, "ON")) {
                return Value::boolean(true);
            }
            if (equalsWord(t, "FALSE") || equalsWord(t, "NO") || equalsWord(t, "OFF")) {
                return Value::boolean(false);
            }
        }
        return Value::boolean(numberOrMismatch(v) != 0);
    case dbByte:
        return Value::byte(static_cast<std::uint8_t>(wholeNumber(numberOrMismatch(v), 0, 255)));
    case dbInteger:
        return Value::integer(
            static_cast<std::int16_t>(wholeNumber(numberOrMismatch(v), -32768, 32767)));
    case dbLong:
        return Value::longInt(static_cast<std::int32_t>(
            wholeNumber(numberOrMismatch(v), -2147483648.0, 2147483647.0)));
    case dbCurrency: {
        if (v.type() == ValueType::Currency) {
            return v;
        }
        if (v.isNumeric() && v.type() != ValueType::Decimal && v.type() != ValueType::Single &&
            v.type() != ValueType::Double && v.type() != ValueType::Date) {
            return Value::currency(v.asInt() * 10000);
        }
        double d = numberOrMismatch(v) * 10000.0;
        if (!(std::fabs(d) < 9.2233720368547e18)) {
            throw SqlErrors::numericOverflow();
        }
        return Value::currency(static_cast<std::int64_t>(std::nearbyint(d)));
    }
    case dbSingle: {
        double d = numberOrMismatch(v);
        if (std::fabs(d) > 3.402823466e38) {
            throw SqlErrors::numericOverflow();
        }
        return Value::single(static_cast<float>(d));
    }
    case dbDouble:
        return Value::real(numberOrMismatch(v));
    case dbDate:
        if (v.type() == ValueType::Date) {
            return v;
        }
        if (v.isText()) {
            if (auto d = parseDate(v.asText())) {
                return Value::date(*d);
            }
            if (auto n = parseNumber(v.asText())) {
                return Value::date(*n);
            }
            throw SqlErrors::typeMismatch();
        }
        return Value::date(numberOrMismatch(v));
    case dbText:
        if (v.type() == ValueType::Text) {
            return v;
        }
        return Value::text(toText(v));
    case dbMemo:
        if (v.type() == ValueType::Memo) {
            return v;
        }
        return Value::memo(toText(v));
    case dbBinary:
    case dbLongBinary:
        if (v.type() == ValueType::Binary) {
            return v;
        }
        if (v.isText()) {
            // Text goes into binary fields as its UTF-16 code units, as the engine stores it.
            std::vector<std::uint8_t> bytes;
            for (char32_t cp : TextUtil::decode(v.asText())) {
                if (cp >= 0x10000) {
                    char32_t x = cp - 0x10000;
                    char16_t hi = static_cast<char16_t>(0xD800 + (x >> 10));
                    char16_t lo = static_cast<char16_t>(0xDC00 + (x & 0x3FF));
                    bytes.push_back(static_cast<std::uint8_t>(hi & 0xFF));
                    bytes.push_back(static_cast<std::uint8_t>(hi >> 8));
                    bytes.push_back(static_cast<std::uint8_t>(lo & 0xFF));
                    bytes.push_back(static_cast<std::uint8_t>(lo >> 8));
                } else {
                    bytes.push_back(static_cast<std::uint8_t>(cp & 0xFF));
                    bytes.push_back(static_cast<std::uint8_t>(cp >> 8));
                }
            }
            return Value::binary(std::move(bytes));
        }
        throw SqlErrors::typeMismatch();
    case dbGUID:
        if (v.type() == ValueType::Guid) {
            return v;
        }
        if (v.isText()) {
            if (auto g = GuidText::parse(trim(v.asText()))) {
                return Value::guid(*g);
            }
        }
        throw SqlErrors::typeMismatch();
    case dbDecimal:
        break;
    default:
        throw SqlErrors::typeMismatch();
    }
    // Decimal with the widest scale the type allows; toColumn narrows it to the column's.
    ColumnInfo c;
    c.type = dbDecimal;
    c.precision = 28;
    c.scale = 10;
    return toColumn(v, c);
}

Value TypeConversion::toColumn(const Value& v, const ColumnInfo& column) {
    if (v.isNull()) {
        return v;
    }
    if (column.type == dbDecimal) {
        std::uint8_t precision = column.precision == 0 ? 18 : column.precision;
        std::uint8_t scale = column.scale;
        std::string text;
        if (v.type() == ValueType::Decimal || v.type() == ValueType::Currency ||
            v.type() == ValueType::Byte || v.type() == ValueType::Integer ||
            v.type() == ValueType::Long || v.type() == ValueType::Boolean) {
            text = toText(v);
        } else if (v.isNumeric()) {
            char buf[512];
            std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(scale) + 1, v.asDouble());
            text = buf;
        } else if (v.isText()) {
            auto n = parseNumber(v.asText());
            if (!n) {
                throw SqlErrors::typeMismatch();
            }
            text = v.asText();
            if (text.find_first_of("eE") != std::string::npos) {
                char buf[512];
                std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(scale) + 1, *n);
                text = buf;
            }
        } else {
            throw SqlErrors::typeMismatch();
        }
        Decimal d;
        if (!parseDecimalText(text, d, precision, scale)) {
            throw SqlErrors::typeMismatch();
        }
        return Value::decimal(d);
    }
    Value out = toType(v, column.type);
    if (column.type == dbText) {
        std::size_t limit = column.size == 0 ? 255 : column.size;
        if (TextUtil::length(out.asText()) > limit) {
            throw SqlErrors::fieldTooSmall();
        }
    } else if (column.type == dbBinary) {
        std::size_t limit = column.size == 0 ? 510 : column.size;
        if (out.asBytes().size() > limit) {
            throw SqlErrors::fieldTooSmall();
        }
    }
    return out;
}

} // namespace corvane::sql
