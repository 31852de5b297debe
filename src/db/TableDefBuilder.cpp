#include "db/TableDefBuilder.h"

#include "db/NameMatch.h"
#include "core/DbError.h"

namespace corvane::db {

FieldSpec TableDefBuilder::createField(std::string name, int type, int size) {
    FieldSpec f;
    f.name = std::move(name);
    f.type = type;
    f.size = size;
    return f;
}

void TableDefBuilder::appendField(const FieldSpec& field) {
    for (const FieldSpec& f : fields_) {
        if (NameMatch::equal(f.name, field.name)) {
            throw DbError(err::FieldDefinedTwice, "Field '" + field.name + "' is defined twice.");
        }
    }
    fields_.push_back(field);
}

void TableDefBuilder::appendIndex(const IndexSpec& index) {
    for (const IndexSpec& ix : indexes_) {
        if (NameMatch::equal(ix.name, index.name)) {
            throw DbError(err::IndexExists,
                          "Index '" + index.name + "' already exists on table '" + name_ + "'.");
        }
        if (ix.primary && index.primary) {
            throw DbError(err::PrimaryKeyExists, "Primary key already exists.");
        }
    }
    indexes_.push_back(index);
}

sql::ColumnInfo TableDefBuilder::toColumnInfo(const FieldSpec& field) {
    if (field.type < 1 || field.type > 255 || field.size < 0 || field.size > 0xFFFF) {
        throw DbError(err::NotSupported, "Operation is not supported: field '" + field.name +
                                             "' has an invalid type or size.");
    }
    sql::ColumnInfo c;
    c.name = field.name;
    c.type = static_cast<std::uint8_t>(field.type);
    if (field.type == dbText || field.type == dbBinary) {
        c.size = static_cast<std::uint16_t>(field.size);
    }
    c.allowZeroLength = field.allowZeroLength;
    c.required = field.required;
    return c;
}

sql::IndexInfo TableDefBuilder::toIndexInfo(const IndexSpec& index) {
    if (index.fields.empty()) {
        throw DbError(err::NoFieldDefined,
                      "No field defined--cannot append TableDef or Index '" + index.name + "'.");
    }
    sql::IndexInfo info;
    info.name = index.name;
    info.primary = index.primary;
    info.unique = index.primary || index.unique;
    info.disallowNulls = index.primary;
    for (const std::string& f : index.fields) {
        info.columns.push_back({f, false});
    }
    return info;
}

sql::TableInfo TableDefBuilder::toTableInfo() const {
    if (fields_.empty()) {
        throw DbError(err::NoFieldDefined,
                      "No field defined--cannot append TableDef or Index '" + name_ + "'.");
    }
    sql::TableInfo info;
    info.name = name_;
    for (const FieldSpec& f : fields_) {
        info.columns.push_back(toColumnInfo(f));
    }
    for (const IndexSpec& ix : indexes_) {
        info.indexes.push_back(toIndexInfo(ix));
    }
    return info;
}

} // namespace corvane::db
