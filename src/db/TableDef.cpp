#include "db/TableDef.h"

#include "db/NameMatch.h"
#include "core/DbError.h"

namespace corvane::db {

TableDef::TableDef(std::string name, bool system, std::vector<Field> fields,
                   std::vector<Index> indexes)
    : name_(std::move(name)), system_(system), fields_(std::move(fields)),
      indexes_(std::move(indexes)) {}

const Field& TableDef::field(int position) const {
    if (position < 0 || position >= fieldCount()) {
        throw DbError(err::ItemNotFound, "Item not found in this collection.");
    }
    return fields_[static_cast<std::size_t>(position)];
}

const Field& TableDef::field(const std::string& name) const {
    int i = findField(name);
    if (i < 0) {
        throw DbError(err::ItemNotFound, "Item not found in this collection: field '" + name +
                                             "' of table '" + name_ + "'.");
    }
    return fields_[static_cast<std::size_t>(i)];
}

int TableDef::findField(const std::string& name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (NameMatch::equal(fields_[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace corvane::db
