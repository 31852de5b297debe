#pragma once

#include "core/Value.h"

#include <cstddef>
#include <string>

namespace corvane::engine {

// Field values as the record details show them, in the forms of the key texts (KeyText):
// dates as m/d/yyyy with the time of day when there is one, Currency as a plain decimal, Yes/No
// as True or False. A Null reads "(Null)"; a binary value as its size and its first bytes in
// hex. In a grid cell long texts are cut short and line breaks shown as a mark; the whole text
// is full().
class DetailText {
public:
    // Characters of a text a grid cell shows before it is cut short.
    static constexpr std::size_t kCellChars = 60;
    // Bytes of a binary value shown.
    static constexpr std::size_t kShownBytes = 8;

    static std::string full(const Value& v);
    static std::string cell(const Value& v);
    // True when cell() shows less than full().
    static bool shortened(const Value& v);
};

} // namespace corvane::engine
