#include "db/sql/TypeConversion.h"

#include "core/DateSerial.h"
#include "core/GuidText.h"
#include "db/sql/SqlErrors.h"
#include "db/sql/TextUtil.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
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

// A number written as text, exactly: value = digits * 10^exponent.
struct ExactNumber {
    bool negative = false;
    std::string digits; // without leading zeros; empty for zero
    int exponent = 0;
};

// Reads [+|-]digits[.digits][E[+|-]digits] with blanks around it; nullopt when it is no number.
std::optional<ExactNumber> exactNumber(std::string_view s) {
    s = trim(s);
    ExactNumber n;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        n.negative = s[i] == '-';
        ++i;
    }
    bool any = false;
    bool point = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            any = true;
            if (!(n.digits.empty() && c == '0')) {
                n.digits.push_back(c);
            }
            if (point) {
                --n.exponent;
            }
        } else {
            break;
        }
    }
    if (!any) {
        return std::nullopt;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negExp = false;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
            negExp = s[i] == '-';
            ++i;
        }
        if (i >= s.size()) {
            return std::nullopt;
        }
        long e = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            e = std::min(e * 10 + (s[i] - '0'), 100000L);
        }
        n.exponent += static_cast<int>(negExp ? -e : e);
    }
    if (i != s.size()) {
        return std::nullopt;
    }
    return n;
}

// The whole number n * 10^scale, rounded where digits are dropped: half away from zero, or half
// to even; the digits of the result without leading zeros.
std::string scaledDigits(const ExactNumber& n, int scale, bool halfEven) {
    if (n.digits.empty()) {
        return "";
    }
    long shift = static_cast<long>(n.exponent) + scale;
    if (shift >= 0) {
        if (n.digits.size() + static_cast<std::size_t>(shift) > 60) {
            throw SqlErrors::numericOverflow();
        }
        return n.digits + std::string(static_cast<std::size_t>(shift), '0');
    }
    std::size_t drop = static_cast<std::size_t>(-shift);
    std::string kept = drop >= n.digits.size() ? "" : n.digits.substr(0, n.digits.size() - drop);
    std::string dropped = drop >= n.digits.size()
                              ? std::string(drop - n.digits.size(), '0') + n.digits
                              : n.digits.substr(n.digits.size() - drop);
    bool up = false;
    if (dropped[0] > '5') {
        up = true;
    } else if (dropped[0] == '5') {
        bool rest = dropped.find_first_not_of('0', 1) != std::string::npos;
        bool odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
        up = !halfEven || rest || odd;
    }
    if (up) {
        std::size_t k = kept.size();
        while (k > 0 && kept[k - 1] == '9') {
            kept[k - 1] = '0';
            --k;
        }
        if (k == 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[k - 1];
        }
    }
    std::size_t first = kept.find_first_not_of('0');
    return first == std::string::npos ? "" : kept.substr(first);
}

// A Decimal of the column's precision and scale, exactly (half away from zero where digits are
// dropped); 3349 when the number has more digits before the point than the column allows.
Decimal exactDecimal(const ExactNumber& n, std::uint8_t precision, std::uint8_t scale) {
    std::string digits = scaledDigits(n, scale, false);
    if (digits.size() > static_cast<std::size_t>(precision)) {
        throw SqlErrors::numericOverflow();
    }
    std::array<std::uint32_t, 3> m{};
    for (char c : digits) {
        std::uint64_t carry = static_cast<std::uint32_t>(c - '0');
        for (auto& w : m) {
            std::uint64_t cur = static_cast<std::uint64_t>(w) * 10 + carry;
            w = static_cast<std::uint32_t>(cur);
            carry = cur >> 32;
        }
        if (carry != 0) {
            throw SqlErrors::numericOverflow();
        }
    }
    Decimal out;
    out.negative = n.negative && !digits.empty();
    out.precision = precision;
    out.scale = scale;
    out.magnitude = m;
    return out;
}

// Currency (ten-thousandths) exactly, half to even; 3349 outside its range.
std::int64_t exactCurrency(const ExactNumber& n) {
    std::string digits = scaledDigits(n, 4, true);
    const std::string limit = n.negative ? "9223372036854775808" : "9223372036854775807";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
        throw SqlErrors::numericOverflow();
    }
    std::uint64_t u = 0;
    for (char c : digits) {
        u = u * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n.negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
}

// The exact digits a value stands for: texts as written, whole numbers, Currency and Decimal as
// they are; a Double by its 15 significant digits and a Single by its 7, as the engine turns
// them into decimal numbers.
ExactNumber exactOf(const Value& v) {
    std::optional<ExactNumber> n;
    switch (v.type()) {
    case ValueType::Text:
    case ValueType::Memo:
        n = exactNumber(v.asText());
        break;
    case ValueType::Single:
    case ValueType::Double:
    case ValueType::Date: {
        double d = v.asDouble();
        if (!std::isfinite(d)) {
            throw SqlErrors::numericOverflow();
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", v.type() == ValueType::Single ? 6 : 14, d);
        n = exactNumber(buf);
        break;
    }
    case ValueType::Boolean:
    case ValueType::Byte:
    case ValueType::Integer:
    case ValueType::Long:
    case ValueType::Currency:
    case ValueType::Decimal:
        n = exactNumber(TypeConversion::toText(v));
        break;
    default:
        break;
    }
    if (!n) {
        throw SqlErrors::typeMismatch();
    }
    return *n;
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
    case dbCurrency:
        if (v.type() == ValueType::Currency) {
            return v;
        }
        if (v.type() == ValueType::Single || v.type() == ValueType::Double ||
            v.type() == ValueType::Date) {
            double d = v.asDouble() * 10000.0;
            if (!(std::fabs(d) < 9.2233720368547758e18)) {
                throw SqlErrors::numericOverflow();
            }
            return Value::currency(static_cast<std::int64_t>(std::nearbyint(d)));
        }
        return Value::currency(exactCurrency(exactOf(v)));
    case dbSingle: {
        if (v.type() == ValueType::Single) {
            return v;
        }
        // Values beyond the largest Single that still round to it are taken, as the engine does.
        // (2^128 - 2^103: from there on a value rounds to infinity.)
        constexpr double kBeyondSingle = 3.4028235677973366e38;
        double d = numberOrMismatch(v);
        if (!(std::fabs(d) < kBeyondSingle)) {
            throw SqlErrors::numericOverflow();
        }
        if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
            return Value::single(d < 0 ? -FLT_MAX : FLT_MAX);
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
        Decimal d = exactDecimal(exactOf(v), precision, scale);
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

std::uint8_t TypeConversion::fieldTypeOf(const Value& v) {
    switch (v.type()) {
    case ValueType::Boolean:
        return dbBoolean;
    case ValueType::Byte:
        return dbByte;
    case ValueType::Integer:
        return dbInteger;
    case ValueType::Long:
        return dbLong;
    case ValueType::Currency:
        return dbCurrency;
    case ValueType::Single:
        return dbSingle;
    case ValueType::Double:
        return dbDouble;
    case ValueType::Date:
        return dbDate;
    case ValueType::Binary:
        return dbBinary;
    case ValueType::Memo:
        return dbMemo;
    case ValueType::Guid:
        return dbGUID;
    case ValueType::Decimal:
        return dbDecimal;
    default:
        return dbText;
    }
}

} // namespace corvane::sql
