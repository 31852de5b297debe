#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::jet {

// The engine's rules for the names of tables, fields and indexes: 1 to 64 characters; none of
// . ! [ ] or the backquote; no control character; no leading blank. Names are matched without
// regard to letter case.
class NameRules {
public:
    static constexpr std::size_t kMaxLength = 64;

    // Throws DbError(InvalidName) naming the rule `name` breaks; `what` is "table", "field"
    // or "index", for the message.
    static void check(std::string_view name, std::string_view what);
    static bool valid(std::string_view name);

    // Throws DbError(FieldDefinedTwice) when two of `names` are equal without regard to case.
    static void checkDistinct(const std::vector<std::string>& names);
};

} // namespace corvane::jet
