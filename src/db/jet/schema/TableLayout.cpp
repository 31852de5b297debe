#include "db/jet/schema/TableLayout.h"

#include "db/jet/schema/NameFold.h"

namespace corvane::jet {

int TableLayout::findColumn(const std::string& wanted) const {
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (NameFold::equal(columns[k].name, wanted)) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

} // namespace corvane::jet
