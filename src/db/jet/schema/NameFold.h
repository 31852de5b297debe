#pragma once

#include <string>
#include <string_view>

namespace corvane::jet {

// Letter-case folding of object names, as the engine matches table, field and index names.
class NameFold {
public:
    // The UTF-16 code units of `utf8` with upper-case letters turned to lower case
    // (Basic Latin, Latin-1, Latin Extended-A, Greek and Cyrillic).
    static std::u16string fold(std::string_view utf8);
    static bool equal(std::string_view a, std::string_view b);
    // Whether `folded` is fold(utf8); a plain ASCII name is matched without making its fold.
    static bool isFoldOf(std::u16string_view folded, std::string_view utf8);
    // <0, 0, >0 comparing the folded names by code unit.
    static int compare(std::string_view a, std::string_view b);
};

} // namespace corvane::jet
