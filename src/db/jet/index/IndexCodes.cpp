/*
 * Turns text tables of sort codes, one character per line, into arrays of CharCode and finds the
 * code of a character in them. parseTable() cuts the text into lines and parseLine() reads each
 * one's kind letter and comma-separated hex fields. A line's place in its table tells which
 * character it is for, so the constructor checks the line counts before a table is used. One order
 * is indexed by 16-bit unit, the other by Windows-1252 byte. The tables are part of the program,
 * so a malformed one throws std::logic_error, not DbError.
 */
#include "db/jet/index/IndexCodes.h"

#include <stdexcept>
#include <string>

namespace corvane::jet {

namespace detail {
// `extern` is needed here: a const pointer at namespace scope would otherwise be private to this
// source file.
extern const char* const kGeneralLegacyCodes;
extern const char* const kGeneralLegacyExtCodes;
extern const char* const kGeneral97Codes;
} // namespace detail

namespace {

// Both ends are included: 0xDFFF - 0xD800 + 1 = 2048 units, which have no lines in the tables.
constexpr std::uint32_t kSurrogateFirst = 0xD800;
constexpr std::uint32_t kSurrogateLast = 0xDFFF;

// Takes both letter cases; -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Hex digits to bytes; an odd count means the leading zero was left out.
template <std::size_t N>
std::uint8_t hexBytes(std::string_view hex, std::array<std::uint8_t, N>& out,
                      std::string_view line) {
    // Rounds up, so "1A2B3" makes three bytes: 01, A2, B3. The count is checked against the array
    // before anything is written, and bytes past it keep their old values. Empty text gives 0
    // bytes, so callers that need some check for that first.
    std::size_t digits = hex.size();
    std::size_t count = (digits + 1) / 2;
    if (count > N) {
        throw std::logic_error("index code line has too many bytes: " + std::string(line));
    }
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int value = 0;
        // With an odd count only the first byte is made from a single digit.
        std::size_t take = (i == 0 && digits % 2 == 1) ? 1 : 2;
        for (std::size_t k = 0; k < take; ++k) {
            int d = hexDigit(hex[pos++]);
            if (d < 0) {
                throw std::logic_error("bad hex digit in index code line: " + std::string(line));
            }
            value = value * 16 + d;
        }
        out[i] = static_cast<std::uint8_t>(value);
    }
    return static_cast<std::uint8_t>(count);
}

// Empty fields are kept, so "0A,,1" gives "0A", "" and "1", and even empty text gives one field.
// The fields are views into the caller's text, not copies.
std::vector<std::string_view> splitFields(std::string_view s) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = s.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(s.substr(start));
            return fields;
        }
        fields.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
}

CharCode parseLine(std::string_view line) {
    if (line.empty()) {
        throw std::logic_error("empty index code line");
    }
    CharCode code;
    // The first character is the kind, the rest its fields. The check above ensures that there is
    // a first character to cut off.
    std::vector<std::string_view> f = splitFields(line.substr(1));
    // Has to run before f[1] or f[2] is used, as the vector holds only the fields the line really
    // has.
    auto expectFields = [&](std::size_t n) {
        if (f.size() != n) {
            throw std::logic_error("wrong field count in index code line: " + std::string(line));
        }
    };
    auto requireBytes = [&](std::string_view hex) {
        if (hex.empty()) {
            throw std::logic_error("missing code bytes in index code line: " + std::string(line));
        }
    };
    // Room for one byte, so a U or P line with more than two digits is refused by hexBytes().
    std::array<std::uint8_t, 1> one{};
    switch (line[0]) {
    // Both kinds have the same single field and differ only in the kind recorded.
    case 'S':
    case 'G':
        expectFields(1);
        requireBytes(f[0]);
        code.kind = line[0] == 'S' ? CharKind::Simple : CharKind::Significant;
        code.inlineLength = hexBytes(f[0], code.inlineBytes, line);
        break;
    case 'I':
        expectFields(2);
        requireBytes(f[0]);
        requireBytes(f[1]);
        code.kind = CharKind::International;
        code.inlineLength = hexBytes(f[0], code.inlineBytes, line);
        code.extraLength = hexBytes(f[1], code.extraBytes, line);
        break;
    case 'U':
        expectFields(1);
        requireBytes(f[0]);
        code.kind = CharKind::Unprintable;
        hexBytes(f[0], one, line);
        code.unprintable = one[0];
        break;
    case 'P':
        expectFields(1);
        requireBytes(f[0]);
        code.kind = CharKind::UnprintableExt;
        hexBytes(f[0], one, line);
        code.modifier = one[0];
        break;
    case 'Z':
        expectFields(3);
        requireBytes(f[0]);
        code.kind = CharKind::InternationalExt;
        code.inlineLength = hexBytes(f[0], code.inlineBytes, line);
        if (!f[1].empty()) {
            code.extraLength = hexBytes(f[1], code.extraBytes, line);
        }
        // The third field marks the characters whose flag is 2; all others carry 3.
        code.crazyFlag = f[2] == "1" ? 2 : 3;
        break;
    // Whatever follows the X is not looked at.
    case 'X':
        code.kind = CharKind::Ignored;
        break;
    default:
        throw std::logic_error("unknown kind in index code line: " + std::string(line));
    }
    return code;
}

// Windows-1252 bytes 0x80-0x9F whose characters lie outside Latin-1.
struct Cp1252Extra {
    char16_t unit;
    std::uint8_t byte;
};
// Searched from front to back, so its order does not affect the result. The euro sign, 0x20AC, is
// byte 0x80.
constexpr Cp1252Extra kCp1252Extras[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};

} // namespace

// The result has one code per line, in line order. A line break at the very end adds no code, but
// an empty line in between throws: skipping it would shift every later code to the wrong
// character.
std::vector<CharCode> IndexCodes::parseTable(std::string_view text) {
    std::vector<CharCode> codes;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        codes.push_back(parseLine(line));
        start = end + 1;
    }
    return codes;
}

IndexCodes::IndexCodes(Order order) : order_(order) {
    if (order == Order::GeneralLegacy) {
        std::vector<CharCode> low = parseTable(detail::kGeneralLegacyCodes);
        std::vector<CharCode> ext = parseTable(detail::kGeneralLegacyExtCodes);
        constexpr std::size_t surrogates = kSurrogateLast - kSurrogateFirst + 1;
        // The second table must have 65536 - 256 - 2048 = 63232 lines. This also keeps `next`
        // within `ext` in the loop below.
        if (low.size() != 0x100 || ext.size() != 0x10000 - 0x100 - surrogates) {
            throw std::logic_error("General sort order code tables have the wrong size");
        }
        // One place for each 16-bit unit, so lookup() can use any char16_t as an index without a
        // range check.
        codes_.resize(0x10000);
        // Counts separately from c because surrogates use up no line: 0xD7FF takes ext[55039], and
        // 0xE000, after the gap, takes ext[55040].
        std::size_t next = 0;
        for (std::uint32_t c = 0; c < 0x10000; ++c) {
            if (c < 0x100) {
                codes_[c] = low[c];
            } else if (c >= kSurrogateFirst && c <= kSurrogateLast) {
                codes_[c].kind = CharKind::Surrogate;
            } else {
                codes_[c] = ext[next++];
            }
        }
    } else {
        // Indexed by Windows-1252 byte, so lookup() has to convert the character first.
        codes_ = parseTable(detail::kGeneral97Codes);
        if (codes_.size() != 0x100) {
            throw std::logic_error("General 97 sort order code table has the wrong size");
        }
    }
}

// The tables are parsed at the first call and shared from then on. C++ guarantees that the static
// is built once even if several threads call at the same time.
const IndexCodes& IndexCodes::generalLegacy() {
    static const IndexCodes codes(Order::GeneralLegacy);
    return codes;
}

const IndexCodes& IndexCodes::general97() {
    static const IndexCodes codes(Order::General97);
    return codes;
}

// ASCII and 0xA0 to 0xFF keep their number, so 0xE9 stays 0xE9. The result is -1 for a character
// without a byte, such as 0x0100, and also for a control such as 0x85, whose byte stands for
// another character.
int IndexCodes::windows1252Byte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return c;
    }
    for (const auto& e : kCp1252Extras) {
        if (e.unit == c) {
            return e.byte;
        }
    }
    // 0x81, 0x8D, 0x8F, 0x90 and 0x9D are unassigned in Windows-1252; decoders pass them
    // through as the C1 control of the same number.
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) {
        return c;
    }
    return -1;
}

// Null only in the 97 order, for a character outside Windows-1252, so callers must check. In the
// other order even a surrogate gets a code, of kind Surrogate. The pointer is into this object's
// table and is good as long as the object lives.
const CharCode* IndexCodes::lookup(char16_t c) const {
    if (order_ == Order::GeneralLegacy) {
        return &codes_[c];
    }
    int b = windows1252Byte(c);
    return b < 0 ? nullptr : &codes_[static_cast<std::size_t>(b)];
}

} // namespace corvane::jet
