#include "db/jet/schema/TableLayout.h"

#include "db/jet/schema/NameFold.h"

namespace corvane::jet {

int TableLayout::findColumn(const std::string& wanted) const {
    const std::vector<std::u16string>& folds = columnFolds.get();
    if (!folds.empty() && folds.size() == columns.size()) {
        for (std::size_t k = 0; k < folds.size(); ++k) {
            if (NameFold::isFoldOf(folds[k], wanted)) {
                return static_cast<int>(k);
            }
        }
        return -1;
    }
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (NameFold::equal(columns[k].name, wanted)) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

void TableLayout::indexColumnNames() {
    std::vector<std::u16string> folds;
    folds.reserve(columns.size());
    for (const ColumnDef& c : columns) {
        folds.push_back(NameFold::fold(c.name));
    }
    columnFolds.set(std::move(folds));
}

} // namespace corvane::jet
