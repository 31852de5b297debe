#pragma once

#include <string>

namespace corvane::setup {

// The order in which Table Names refuses empty names: Table 1, Table 2, then the key field. A
// name of blanks is a name.
class TableNamesCheck {
public:
    enum class Missing { None, Table1, Table2, KeyField };

    static Missing firstMissing(const std::string& table1, const std::string& table2,
                                const std::string& keyField);
};

} // namespace corvane::setup
