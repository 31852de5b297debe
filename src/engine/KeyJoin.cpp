/*
 * Turns key values into byte strings, so that finding out whether two keys join is a plain
 * comparison of bytes. form() picks the encoding by the value's type: numbers go through a double
 * to a 64-bit word that keeps their order, texts through the function given at construction, Guid
 * and Binary values as raw bytes. A leading kind byte keeps one encoding from matching another.
 */
#include "engine/KeyJoin.h"

#include "core/DbError.h"
#include "db/jet/index/TextCollation.h"
#include "db/jet/schema/NameFold.h"
#include "engine/ValueEquality.h"

#include <bit>
#include <cmath>

namespace corvane::engine {

namespace {

std::string_view trimTrailingBlanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

KeyJoin::TextKeyFunction KeyJoin::collationKey(jet::SortOrder order) {
    return [collation = jet::TextCollation(order)](std::string_view utf8, std::string& out) {
        // Texts with characters the sort order has no codes for are told apart by their own
        // characters, as the database does; the leading byte keeps both kinds of form apart.
        out.push_back('\x01');
        // An index, not a pointer, because appendKey() may make the string reallocate; textForm()
        // has already put the kind byte in front.
        const std::size_t kind = out.size() - 1;
        if (!collation.appendKey(utf8, out)) {
            out[kind] = '\x02';
            out.append(trimTrailingBlanks(utf8));
        }
    };
}

KeyJoin::TextKeyFunction KeyJoin::foldedKey() {
    return [](std::string_view utf8, std::string& out) {
        std::u16string folded = jet::NameFold::fold(trimTrailingBlanks(utf8));
        // Two bytes for each UTF-16 unit, high byte first, so different folded texts give
        // different bytes: U+0061 becomes 00 61.
        for (char16_t c : folded) {
            out.push_back(static_cast<char>(c >> 8));
            out.push_back(static_cast<char>(c & 0xFF));
        }
    };
}

KeyJoin::TextKeyFunction KeyJoin::forSortOrder(bool jet4, std::uint16_t sortOrderId,
                                               std::uint16_t version) {
    // Only a DbError leads to the folded fallback; other exceptions reach the caller.
    try {
        return collationKey(jet::TextCollation::sortOrderFor(jet4, sortOrderId, version));
    } catch (const DbError&) {
        return foldedKey();
    }
}

KeyJoin::KeyJoin() : KeyJoin(collationKey(jet::SortOrder::GeneralLegacy)) {}

KeyJoin::KeyJoin(TextKeyFunction textKey) : textKey_(std::move(textKey)) {}

bool KeyJoin::form(const Value& key, std::string& out) const {
    out.clear();
    switch (key.type()) {
    case ValueType::Null:
        return false;
    case ValueType::Text:
    case ValueType::Memo:
        textForm(key.asText(), out);
        return true;
    case ValueType::Guid:
        out.push_back(kGuid);
        out.append(reinterpret_cast<const char*>(key.asGuid().data()), key.asGuid().size());
        return true;
    case ValueType::Binary:
        out.push_back(kBinary);
        out.append(reinterpret_cast<const char*>(key.asBytes().data()), key.asBytes().size());
        return true;
    default:
        numberForm(ValueEquality::toDouble(key), out);
        return true;
    }
}

std::uint64_t KeyJoin::numberBits(double x) {
    // -0.0 passes this test too and becomes +0.0; its sign bit would otherwise give zero a second
    // form.
    if (x == 0.0) {
        x = 0.0;
    }
    // Every NaN gets one pattern. Setting the sign bit of the other non-negative numbers and
    // inverting negative ones makes unsigned order numeric: -2.0 gives 3FFFFFFFFFFFFFFF, -1.0
    // gives 400FFFFFFFFFFFFF, 1.0 gives BFF0000000000000.
    std::uint64_t bits = std::isnan(x) ? 0x7FF8000000000000ull : std::bit_cast<std::uint64_t>(x);
    return (bits & (1ull << 63)) != 0 ? ~bits : bits | (1ull << 63);
}

double KeyJoin::numberOfBits(std::uint64_t bits) {
    return std::bit_cast<double>((bits & (1ull << 63)) != 0 ? bits & ~(1ull << 63) : ~bits);
}

void KeyJoin::numberForm(double x, std::string& out) {
    numberFormOfBits(numberBits(x), out);
}

void KeyJoin::numberFormOfBits(std::uint64_t bits, std::string& out) {
    out.resize(kNumberFormSize);
    out[0] = kNumber;
    // The eight bytes most significant first.
    for (std::size_t i = 1; i < kNumberFormSize; ++i) {
        out[i] = static_cast<char>((bits >> (8 * (kNumberFormSize - 1 - i))) & 0xFF);
    }
}

void KeyJoin::textForm(std::string_view utf8, std::string& out) const {
    out.clear();
    out.push_back(kText);
    textKey_(utf8, out);
}

bool KeyJoin::pairs(const Value& a, const Value& b) const {
    std::string fa;
    std::string fb;
    // form() returns false for a Null on either side, so two Nulls do not pair.
    return form(a, fa) && form(b, fb) && fa == fb;
}

} // namespace corvane::engine
