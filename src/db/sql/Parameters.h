#pragma once

#include "core/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::sql {

// Values for the parameters of a statement, given by name (letter case ignored) or by
// position. A statement's parameters are those its PARAMETERS clause declares, in that order,
// then every other name that is no field, in the order of first use. A value is only ever a
// value: it never becomes part of the statement's text.
class Parameters {
public:
    Parameters& set(std::string name, Value value);
    Parameters& add(Value value); // the next position

    // The value for the parameter at `position` named `name`, if one was given.
    std::optional<Value> find(std::string_view name, std::size_t position) const;

private:
    std::vector<std::pair<std::string, Value>> named_;
    std::vector<Value> positional_;
};

} // namespace corvane::sql
