#pragma once

#include "core/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::engine {

// Whether two field values count as equal in a comparison run, and a hash that agrees with it.
//
// - Null equals Null and nothing else; an empty text is not Null.
// - Numbers (Yes/No as -1/0, Byte, Integer, Long, Currency, Single, Double, Date/Time by its
//   day value, Decimal) are equal when numerically equal, whatever their types. Values of the
//   exact kinds (whole numbers, Currency, Decimal) are compared exactly with one another; as soon
//   as one side is a floating type (Single, Double, Date/Time) both are compared as doubles.
//   +0.0 equals -0.0; a NaN equals a NaN.
// - Texts (Text and Memo alike) are equal only when identical character for character.
// - Binary values (Binary, Long Binary) are equal when identical byte for byte; GUIDs likewise.
// - Values of different kinds (a number and a text, a text and a binary) are never equal.
class ValueEquality {
public:
    static bool equal(const Value& a, const Value& b);

    // Equal values hash equally, whatever their types: numbers hash by their double value.
    static std::uint64_t hash(const Value& v);
    // hash() of a Text or Memo value holding these UTF-8 bytes, and of a Binary value holding
    // these bytes, for callers that have the bytes but no Value.
    static std::uint64_t hashText(std::string_view utf8);
    static std::uint64_t hashBinary(std::string_view bytes);
    // A text hashes by its UTF-16 code units: as one byte each when all of them are below
    // 0x100, else as little-endian pairs. These give hashText() of a text from its units, for
    // callers that hold them already: `latin1` one byte per unit; `utf16` pairs of bytes, of
    // which none is a surrogate (a buffer of the caller's, which the call may overwrite).
    static std::uint64_t hashNarrowText(std::string_view latin1);
    static std::uint64_t hashUtf16Text(std::string& utf16);
    // hash() of a number whose double value is `x`.
    static std::uint64_t hashNumber(double x);
    // hash() of a Currency value of `scaled` ten-thousandths; sets `coarse` when
    // hashIsCoarse() would.
    static std::uint64_t hashCurrency(std::int64_t scaled, bool& coarse);

    // True when the hash of this value may also be the hash of a different exact number of
    // nearly the same size (very large Currency or Decimal values, where doubles grow coarser
    // than the exact steps). Equal hashes of such values must be confirmed with equal().
    static bool hashIsCoarse(const Value& v);

    // The double a number is compared as (correctly rounded); 0.0 for non-numbers.
    static double toDouble(const Value& v);
};

} // namespace corvane::engine
