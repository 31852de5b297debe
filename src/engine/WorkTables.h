#pragma once

#include "db/Field.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::db {
class Database;
} // namespace corvane::db

namespace corvane::engine {

// The six tables Corvane keeps its work in, inside the user's database: their layout, the test
// whether one exists, and the creation of the missing ones.
class WorkTables {
public:
    static constexpr const char* kChange = "tChange";
    static constexpr const char* kAddDelete = "tAddDelete";
    static constexpr const char* kChangeField = "tChangeField";
    static constexpr const char* kHistory = "tHistory";
    static constexpr const char* kCtrl = "tCtrl";
    static constexpr const char* kField = "tField";

    // One field of a work table. A size of 0 takes the engine's default text size.
    struct WorkField {
        std::string name;
        int type = 0; // engine type code
        int size = 0;
        bool allowZeroLength = false;
    };
    struct WorkTable {
        std::string name;
        std::vector<WorkField> fields;
        // The field of the primary key index "PrimaryKey", empty when the table has no index.
        std::string primaryKey;
    };

    // All six, in the order they are tested and created: tChange, tAddDelete, tChangeField,
    // tHistory, tCtrl, tField.
    static const std::vector<WorkTable>& layout();
    // The layout of one of them by its exact name; throws DbError(ItemNotFound) otherwise.
    static const WorkTable& table(std::string_view name);
    // The tables dropped on exit, in their order: every work table but tHistory.
    static const std::vector<std::string>& dropOrder();

    // True when a table of exactly this name (letter case included) exists in the database at
    // `path`. Opens a handle of its own and walks the table definitions in the engine's order,
    // so it sees the tables created through every other handle.
    static bool exists(const std::string& path, const std::string& name);
    // The tests by the names the windows know them, one per work table.
    static bool tableExists(const std::string& path, const std::string& changeTable) {
        return exists(path, changeTable);
    }
    static bool changeFExists(const std::string& path, const std::string& changeFieldTable) {
        return exists(path, changeFieldTable);
    }
    static bool histExists(const std::string& path, const std::string& historyTable) {
        return exists(path, historyTable);
    }
    static bool ctrlExists(const std::string& path, const std::string& controlTable) {
        return exists(path, controlTable);
    }
    static bool fExists(const std::string& path, const std::string& fieldTable) {
        return exists(path, fieldTable);
    }

    // Creates, through `database`, each work table missing from its file, in the layout's
    // order: the definition with its fields (name and type code, size and zero-length flag set
    // before each is appended) is appended, then, for tChange, its primary key. Tables that
    // exist are left as they are, rows and fields alike. Returns the names created.
    static std::vector<std::string> createMissing(db::Database& database);
};

} // namespace corvane::engine
