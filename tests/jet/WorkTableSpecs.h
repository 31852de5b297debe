#pragma once

// The six work tables of a comparison run as the file-format layer creates them, in the order
// they are made.

#include "db/jet/schema/SchemaWriter.h"

#include <string>
#include <vector>

namespace corvane::jet {

struct WorkTableSpec {
    std::string name;
    std::vector<NewColumn> fields;
    std::vector<NewIndex> indexes;
};

inline std::vector<WorkTableSpec> workTableSpecs() {
    auto text = [](const char* n, std::uint16_t size, bool zero) {
        return NewColumn{n, dbText, size, zero, false};
    };
    auto yesNo = [](const char* n) { return NewColumn{n, dbBoolean, 0, false, false}; };
    return {
        {"tChange",
         {text("KeyValue", 0, false), yesNo("Changed"), yesNo("ChangeFlag")},
         {{"PrimaryKey", {"KeyValue"}, true, true}}},
        {"tAddDelete", {text("KeyValue", 0, true), yesNo("Deleted")}, {}},
        {"tChangeField", {text("KeyValue", 0, true), text("FieldName", 0, true)}, {}},
        {"tHistory",
         {text("KeyValue", 0, true), text("FieldName", 0, true),
          NewColumn{"hDate", dbDate, 0, false, false}},
         {}},
        {"tCtrl",
         {text("Table1Name", 0, true), text("Table2Name", 0, true), yesNo("AddDelete"),
          yesNo("Fields"), text("KeyField", 0, true), text("ChgField", 0, true)},
         {}},
        {"tField",
         {text("Field1", 40, true), text("Type1", 5, true), text("Length1", 5, false),
          text("Desc1", 40, true), yesNo("Compare"), text("Field2", 40, true),
          text("Type2", 5, true), text("Length2", 5, false), text("Desc2", 40, true),
          yesNo("Change"), yesNo("KeyField")},
         {}},
    };
}

// Those a run drops on exit and makes again the next time: all but tHistory.
inline std::vector<WorkTableSpec> workTableSpecsDroppedOnExit() {
    std::vector<WorkTableSpec> out;
    for (auto& t : workTableSpecs()) {
        if (t.name != "tHistory") {
            out.push_back(std::move(t));
        }
    }
    return out;
}

} // namespace corvane::jet
