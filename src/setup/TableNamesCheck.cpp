/*
 * Tests the three names in a fixed order and returns at the first empty one, so with both table
 * names empty the answer is Table1.
 */
#include "setup/TableNamesCheck.h"

namespace corvane::setup {

TableNamesCheck::Missing TableNamesCheck::firstMissing(const std::string& table1,
                                                       const std::string& table2,
                                                       const std::string& keyField) {
    if (table1.empty()) {
        return Missing::Table1;
    }
    if (table2.empty()) {
        return Missing::Table2;
    }
    if (keyField.empty()) {
        return Missing::KeyField;
    }
    return Missing::None;
}

} // namespace corvane::setup
