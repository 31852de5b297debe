#include "db/sql/Storage.h"

#include "core/Transaction.h"
#include "db/sql/SqlErrors.h"
#include "db/sql/TextUtil.h"

#include <cstring>

namespace corvane::sql {

int TableInfo::findColumn(std::string_view columnName) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (TextUtil::equalNames(columns[i].name, columnName)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Storage::createRelationship(const RelationInfo&) {
    throw SqlErrors::notSupported("relationships in this storage");
}

void Storage::dropRelationship(const std::string&, const std::string&) {
    throw SqlErrors::constraintNotFound();
}

void Storage::insertRows(const std::string& table, const std::vector<std::vector<Value>>& rows) {
    Transaction<Storage> transaction(*this);
    for (const auto& row : rows) {
        insertRow(table, row);
    }
    transaction.commit();
}

void Storage::updateRows(const std::string& table, const RowChanges& rows) {
    Transaction<Storage> transaction(*this);
    for (const auto& [id, changes] : rows) {
        updateRow(table, id, changes);
    }
    transaction.commit();
}

void Storage::deleteRows(const std::string& table, const std::vector<RowId>& rows) {
    Transaction<Storage> transaction(*this);
    for (RowId id : rows) {
        deleteRow(table, id);
    }
    transaction.commit();
}

const jet::TextCollation& Storage::collation() const {
    static const jet::TextCollation general(jet::SortOrder::GeneralLegacy);
    return general;
}

int Storage::compareText(std::string_view a, std::string_view b) const {
    return collation().compare(a, b);
}

std::string Storage::textKey(std::string_view text) const {
    jet::TextKey key = collation().indexKey(text);
    std::string out(key.bytes.begin(), key.bytes.end());
    if (!key.exact) {
        // Texts the sort order cannot encode exactly are equal only to themselves.
        out.push_back('\xFF');
        out.append(text);
    }
    return out;
}

void Storage::appendKey(std::string& out, const Value& v) const {
    if (v.isNull()) {
        out.push_back('0');
    } else if (v.isText()) {
        out.push_back('T');
        out += textKey(v.asText());
    } else if (v.isNumeric()) {
        double d = v.asDouble();
        if (d == 0) {
            d = 0; // +0 and -0 are the same key
        }
        char bytes[sizeof d];
        std::memcpy(bytes, &d, sizeof d);
        out.push_back('N');
        out.append(bytes, sizeof bytes);
    } else {
        out.push_back('X');
        out += v.debugString();
    }
    out.push_back('\0');
}

} // namespace corvane::sql
