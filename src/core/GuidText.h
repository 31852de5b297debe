#pragma once

#include "core/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// A GUID as text: {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} in upper-case hex digits. The first
// three groups are stored low byte first.
class GuidText {
public:
    static std::string format(const Guid& g);
    // The braces may be left out; anything else is nullopt.
    static std::optional<Guid> parse(std::string_view s);
};

} // namespace corvane
