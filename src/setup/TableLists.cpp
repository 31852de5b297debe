#include "setup/TableLists.h"

#include <array>

namespace corvane::setup {

bool TableLists::offered(const std::string& tableName) {
    static constexpr std::array<const char*, 6> kSkipped = {"MSys", "tAdd", "tCha",
                                                            "tCtr", "tFie", "tHis"};
    // The prefixes are four ASCII letters: the first four bytes equal one of them exactly when
    // the first four characters do.
    for (const char* prefix : kSkipped) {
        if (tableName.compare(0, 4, prefix) == 0) {
            return false;
        }
    }
    return true;
}

TableLists TableLists::of(const std::vector<db::TableDef>& tableDefs) {
    TableLists lists;
    for (const db::TableDef& table : tableDefs) {
        if (!offered(table.name())) {
            continue;
        }
        lists.tables.push_back(table.name());
        for (const db::Field& field : table.fields()) {
            lists.fields.push_back(field.name);
        }
    }
    return lists;
}

} // namespace corvane::setup
