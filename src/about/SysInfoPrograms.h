#pragma once

#include <string>
#include <vector>

namespace corvane::about {

// The system information programs the About box looks for on PATH, in this order: the first
// one found is started.
class SysInfoPrograms {
public:
    static const std::vector<std::string>& names();
};

} // namespace corvane::about
