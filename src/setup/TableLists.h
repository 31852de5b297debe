#pragma once

#include "db/TableDef.h"

#include <string>
#include <vector>

namespace corvane::setup {

// What the lists of Table Names offer: every table but the engine's system tables and the work
// tables (told by the first four letters of the name, letter case counting), in the engine's
// order, and every field of those tables, table after table.
class TableLists {
public:
    std::vector<std::string> tables;
    std::vector<std::string> fields;

    static bool offered(const std::string& tableName);
    static TableLists of(const std::vector<db::TableDef>& tableDefs);
};

} // namespace corvane::setup
