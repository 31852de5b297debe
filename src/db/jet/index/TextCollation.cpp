#include "db/jet/index/TextCollation.h"

#include "core/DbError.h"
#include "db/jet/index/IndexCodes.h"
#include "db/jet/rows/TextCodec.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace corvane::jet {

namespace {

constexpr std::uint8_t kEndText = 0x01;
constexpr std::uint8_t kEndExtra = 0x00;
constexpr std::uint8_t kExtraPlaceholder = 0x02;
constexpr std::uint8_t kUnprintableMidfix = 0x06;
constexpr std::uint8_t kCrazyStart = 0x80;
constexpr std::uint8_t kCrazyTrailing = 3;
constexpr std::uint8_t kCrazySuffix[] = {0xFF, 0x02, 0x80, 0xFF, 0x80};
constexpr std::uint8_t kCrazyBeforeUnprintable = 0xFF;
constexpr std::uint16_t kGeneralSortOrderId = 1033;

// The characters an index key is made of: at most 255, trailing blanks removed.
std::u16string keyCharacters(std::string_view utf8, bool& valid) {
    std::u16string units = TextCodec::toUtf16(utf8, &valid);
    if (units.size() > TextCollation::kMaxKeyCharacters) {
        units.resize(TextCollation::kMaxKeyCharacters);
    }
    while (!units.empty() && units.back() == u' ') {
        units.pop_back();
    }
    return units;
}

void invert(std::vector<std::uint8_t>& bytes) {
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(~b);
    }
}

// Code bytes Jackcess computes for the halves of a surrogate pair; Access has not been seen to
// confirm them, so a key holding them is never exact.
void surrogateCode(char16_t c, CharCode& code) {
    int value;
    if (c < 0xDC00) {
        value = c - 10238;
    } else {
        int inBlock = (c - 0xDC00) % 1024;
        int shift = inBlock < 8     ? 9992
                    : inBlock < 262 ? 9990
                    : inBlock < 516 ? 9988
                    : inBlock < 770 ? 9986
                                    : 9984;
        value = c - shift;
    }
    code.kind = CharKind::International;
    code.inlineLength = 2;
    code.inlineBytes = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value), 0,
                        0};
    code.extraLength = 1;
    code.extraBytes = {0x3F, 0};
}

// Appends `n` code bytes to a key being built (a byte vector or a string).
template <class Out> void appendBytes(Out& out, const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<typename Out::value_type>(bytes[i]));
    }
}

template <class Out> void appendBytes(Out& out, std::basic_string_view<std::uint8_t> run) {
    appendBytes(out, run.data(), run.size());
}

template <class Out> void pushByte(Out& out, std::uint8_t b) {
    out.push_back(static_cast<typename Out::value_type>(b));
}

// Jet 4 General (legacy), ascending: the main run of codes, then the accent bytes, the "crazy"
// flags of the extended characters and the positioned codes of unprintable characters. The
// units are UTF-16 code units (any unsigned type holding them); the key is appended to `out`.
// Sets `exact` to false when a unit has no exact code.
template <class Unit, class Out>
void appendLegacyKey(std::basic_string_view<Unit> units, bool& exact, Out& out) {
    const IndexCodes& table = IndexCodes::generalLegacy();

    std::vector<std::uint8_t> extra;       // accent bytes, one or more per position
    std::size_t extraPositions = 0;        // main-run positions the accent bytes account for
    std::size_t extraLeadingModifier = 0;  // 1 if the accent bytes start with a bare modifier
    std::vector<std::uint8_t> unprintable; // position, midfix and code of each unprintable
    std::vector<std::uint8_t> crazy;       // one flag (2 or 3) per extended character
    std::size_t position = 0;              // characters with main-run codes so far

    for (Unit unit : units) {
        CharCode surrogate;
        const CharCode* code = table.lookup(static_cast<char16_t>(unit));
        if (code->kind == CharKind::Surrogate) {
            exact = false;
            surrogateCode(static_cast<char16_t>(unit), surrogate);
            code = &surrogate;
        }
        std::size_t here = position;
        if (code->inlineLength > 0) {
            appendBytes(out, code->inlineCodes());
            ++position;
        }
        if (code->kind == CharKind::Simple || code->kind == CharKind::Ignored) {
            continue;
        }
        if (code->extraLength > 0 || code->modifier != 0) {
            if (extraPositions < here) {
                extra.insert(extra.end(), here - extraPositions, kExtraPlaceholder);
                extraPositions = here;
            }
            if (code->extraLength > 0) {
                auto acc = code->extraCodes();
                extra.insert(extra.end(), acc.begin(), acc.end());
                ++extraPositions;
            } else if (!extra.empty()) {
                extra.back() = static_cast<std::uint8_t>(extra.back() + code->modifier);
            } else {
                extra.push_back(code->modifier);
                extraLeadingModifier = 1;
            }
        }
        if (code->kind == CharKind::Unprintable) {
            // The position counts accent bytes, including the placeholders not yet written,
            // once any accent has been seen.
            std::size_t pos = here;
            if (!extra.empty()) {
                pos = extra.size() + (here - extraPositions) - extraLeadingModifier;
            }
            auto value = static_cast<std::uint16_t>((7 + 4 * pos) | 0x8000);
            unprintable.push_back(static_cast<std::uint8_t>(value >> 8));
            unprintable.push_back(static_cast<std::uint8_t>(value));
            unprintable.push_back(kUnprintableMidfix);
            unprintable.push_back(code->unprintable);
        }
        if (code->crazyFlag != 0) {
            crazy.push_back(code->crazyFlag);
        }
    }

    pushByte(out, kEndText);
    while (!extra.empty() && extra.back() <= kExtraPlaceholder) {
        extra.pop_back();
    }
    bool hasUnprintable = !unprintable.empty();
    bool hasCrazy = !crazy.empty();
    appendBytes(out, extra.data(), extra.size());
    if (hasCrazy || hasUnprintable) {
        pushByte(out, kEndText);
        pushByte(out, kEndText);
        if (hasCrazy) {
            while (!crazy.empty() && crazy.back() == kCrazyTrailing) {
                crazy.pop_back();
            }
            // Three two-bit flags to a byte, after a common top bit.
            for (std::size_t i = 0; i < crazy.size(); i += 3) {
                std::uint8_t b = kCrazyStart;
                for (std::size_t k = 0; k < 3 && i + k < crazy.size(); ++k) {
                    b = static_cast<std::uint8_t>(b | (crazy[i + k] << (2 * (2 - k))));
                }
                pushByte(out, b);
            }
            appendBytes(out, kCrazySuffix, sizeof kCrazySuffix);
            if (hasUnprintable) {
                pushByte(out, kCrazyBeforeUnprintable);
            }
        }
        if (hasUnprintable) {
            pushByte(out, kEndText);
            appendBytes(out, unprintable.data(), unprintable.size());
        }
    }
}

// Jet 3 General 97, ascending: the main run of codes, then the accents as a run of nibbles.
template <class Unit, class Out>
void appendGeneral97Key(std::basic_string_view<Unit> units, bool& exact, Out& out) {
    const IndexCodes& table = IndexCodes::general97();

    std::vector<std::uint8_t> nibbles; // accent nibbles, framed by a 0 nibble at each end
    std::size_t significant = 0;       // accentable letters since the last accent

    for (Unit unit : units) {
        const CharCode* code = table.lookup(static_cast<char16_t>(unit));
        if (code == nullptr) {
            exact = false;
            continue;
        }
        appendBytes(out, code->inlineCodes());
        if (code->kind == CharKind::Significant) {
            ++significant;
        } else if (code->kind == CharKind::International && code->extraLength > 0) {
            if (nibbles.empty()) {
                nibbles.push_back(0);
            }
            nibbles.insert(nibbles.end(), significant, kExtraPlaceholder);
            significant = 0;
            nibbles.push_back(code->extraBytes[0] & 0x0F);
        }
    }
    if (nibbles.empty()) {
        pushByte(out, kEndExtra);
    } else {
        nibbles.push_back(0);
        for (std::size_t i = 0; i < nibbles.size(); i += 2) {
            std::uint8_t lo = i + 1 < nibbles.size() ? nibbles[i + 1] : 0;
            pushByte(out, static_cast<std::uint8_t>((nibbles[i] << 4) | lo));
        }
    }
}

// The characters of a text that take part in its key, as keyCharacters() keeps them: at most
// 255, trailing blanks removed.
template <class Unit> std::basic_string_view<Unit> keyPart(std::basic_string_view<Unit> units) {
    if (units.size() > TextCollation::kMaxKeyCharacters) {
        units = units.substr(0, TextCollation::kMaxKeyCharacters);
    }
    while (!units.empty() && units.back() == Unit{' '}) {
        units.remove_suffix(1);
    }
    return units;
}

// The legacy order's codes of the ASCII characters that leave nothing but their main-run
// bytes (or nothing at all) in a key: a text of those alone has the key of its codes, then
// the end of the text and the end of the key.
class PlainAsciiCodes {
public:
    PlainAsciiCodes() {
        const IndexCodes& table = IndexCodes::generalLegacy();
        for (char16_t c = 0; c < 0x80; ++c) {
            const CharCode* code = table.lookup(c);
            Entry& e = entries_[c];
            e.plain = code->kind == CharKind::Simple || code->kind == CharKind::Ignored;
            e.length = code->inlineLength;
            e.bytes = code->inlineBytes;
        }
    }

    // Appends the key of a text cut and trimmed as keyPart() does, when it holds ASCII
    // characters of those codes alone; false (and `out` as it was) for any other.
    bool append(std::basic_string_view<unsigned char> units, std::string& out) const {
        // Four bytes at most per character, and the two end bytes.
        std::array<char, TextCollation::kMaxKeyCharacters * 4 + 2> key;
        std::size_t n = 0;
        for (unsigned char c : units) {
            const Entry& e = entries_[c];
            if (!e.plain) {
                return false;
            }
            std::memcpy(key.data() + n, e.bytes.data(), e.bytes.size());
            n += e.length;
        }
        key[n++] = static_cast<char>(kEndText);
        key[n++] = static_cast<char>(kEndExtra);
        out.append(key.data(), n);
        return true;
    }

private:
    struct Entry {
        bool plain = false;
        std::uint8_t length = 0;
        std::array<std::uint8_t, 4> bytes{};
    };
    std::array<Entry, 0x100> entries_{}; // not plain from 0x80 on
};

bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// The key of either order, ascending, appended to `out`.
template <class Unit, class Out>
void buildKey(SortOrder order, std::basic_string_view<Unit> units, bool& exact, Out& out) {
    units = keyPart(units);
    if (order == SortOrder::General97) {
        appendGeneral97Key(units, exact, out);
    } else {
        appendLegacyKey(units, exact, out);
        pushByte(out, kEndExtra);
    }
}

TextKey orderedKey(SortOrder order, std::string_view utf8, bool ascending) {
    TextKey key;
    std::u16string units = TextCodec::toUtf16(utf8, &key.exact);
    buildKey(order, std::u16string_view(units), key.exact, key.bytes);
    if (!ascending) {
        // Every byte inverted; the legacy order ends in one more end byte, not inverted.
        invert(key.bytes);
        if (order != SortOrder::General97) {
            key.bytes.push_back(kEndExtra);
        }
    }
    return key;
}

// Key bytes, then (for inexact keys) the code units, so that unknown characters stay apart.
int compareBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    auto r = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

} // namespace

SortOrder TextCollation::sortOrderFor(bool jet4, std::uint16_t sortOrderId, std::uint16_t version) {
    bool general = sortOrderId == kGeneralSortOrderId || sortOrderId == 0;
    if (general && !jet4) {
        return SortOrder::General97;
    }
    if (general && version == 0) {
        return SortOrder::GeneralLegacy;
    }
    throw DbError(err::NotSupported, "Text sort order " + std::to_string(sortOrderId) +
                                         " (version " + std::to_string(version) +
                                         ") is not supported for index keys.");
}

TextKey TextCollation::indexKey(std::string_view utf8, bool ascending) const {
    return orderedKey(order_, utf8, ascending);
}

bool TextCollation::appendKey(std::string_view utf8, std::string& out) const {
    bool exact = true;
    // An ASCII text: each byte is its own code unit, no conversion needed. The bytes of the
    // key's part are checked as they are looked up, the rest here.
    const std::basic_string_view<unsigned char> units(
        reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
    const bool asciiRest =
        utf8.size() <= kMaxKeyCharacters || isAscii(utf8.substr(kMaxKeyCharacters));
    if (order_ == SortOrder::GeneralLegacy && asciiRest) {
        static const PlainAsciiCodes plain;
        if (plain.append(keyPart(units), out)) {
            return true;
        }
    }
    if (isAscii(utf8)) {
        buildKey(order_, units, exact, out);
        return exact;
    }
    const std::u16string wide = TextCodec::toUtf16(utf8, &exact);
    buildKey(order_, std::u16string_view(wide), exact, out);
    return exact;
}

std::vector<std::uint8_t> TextCollation::sortKey(std::string_view utf8) const {
    TextKey key = indexKey(utf8, true);
    if (!key.exact) {
        throw DbError(err::NotSupported,
                      "The text holds characters the database's sort order cannot encode.");
    }
    return std::move(key.bytes);
}

int TextCollation::compare(std::string_view a, std::string_view b) const {
    TextKey ka = indexKey(a, true);
    TextKey kb = indexKey(b, true);
    int r = compareBytes(ka.bytes, kb.bytes);
    if (r != 0 || (ka.exact && kb.exact)) {
        return r;
    }
    bool valid = true;
    std::u16string ua = keyCharacters(a, valid);
    std::u16string ub = keyCharacters(b, valid);
    return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

} // namespace corvane::jet
