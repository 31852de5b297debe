#include "db/jet/schema/NameRules.h"

#include "core/DbError.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/NameFold.h"

#include <set>

namespace corvane::jet {

namespace {

// The reason `name` is not a valid name, or null when it is one.
const char* broken(std::string_view name) {
    std::u16string units = TextCodec::toUtf16(std::string(name));
    if (units.empty()) {
        return "it is empty";
    }
    // Characters as the user counts them: a surrogate pair is one.
    std::size_t chars = 0;
    for (char16_t u : units) {
        if (u < 0xDC00 || u > 0xDFFF) {
            ++chars;
        }
    }
    if (chars > NameRules::kMaxLength) {
        return "it is longer than 64 characters";
    }
    if (units.front() == u' ') {
        return "it begins with a blank";
    }
    for (char16_t u : units) {
        if (u < 0x20 || u == 0x7F) {
            return "it holds a control character";
        }
        if (u == u'.' || u == u'!' || u == u'[' || u == u']' || u == u'`') {
            return "it holds one of the characters . ! [ ] `";
        }
        if (u == 0xFFFD) {
            return "it is not valid text";
        }
    }
    return nullptr;
}

} // namespace

bool NameRules::valid(std::string_view name) {
    return broken(name) == nullptr;
}

void NameRules::check(std::string_view name, std::string_view what) {
    if (const char* why = broken(name)) {
        throw DbError(err::InvalidName, "'" + std::string(name) + "' is not a valid " +
                                            std::string(what) + " name: " + why + ".");
    }
}

void NameRules::checkDistinct(const std::vector<std::string>& names) {
    std::set<std::u16string> seen;
    for (const auto& n : names) {
        if (!seen.insert(NameFold::fold(n)).second) {
            throw DbError(err::FieldDefinedTwice, "Field '" + n + "' is defined more than once.");
        }
    }
}

} // namespace corvane::jet
