#pragma once

#include "core/FieldType.h"
#include "core/Value.h"
#include "db/jet/index/TextCollation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sql {

struct ColumnInfo {
    std::string name;
    std::uint8_t type = dbText; // FieldType (core/FieldType.h)
    std::uint16_t size = 0;     // Text and Binary: characters / bytes; 0 for the default
    bool allowZeroLength = false;
    bool required = false;
    bool autoNumber = false;       // Long filled by the engine (COUNTER)
    std::int32_t seed = 1;         // AutoNumber: the first number it gives
    std::uint8_t precision = 0;    // Decimal only
    std::uint8_t scale = 0;        // Decimal only
    bool zeroLengthChecked = true; // false for fields made by CREATE TABLE: they take ""
};

struct IndexColumnInfo {
    std::string column;
    bool descending = false;
};

struct IndexInfo {
    std::string name;
    std::vector<IndexColumnInfo> columns;
    bool primary = false;
    bool unique = false; // a primary index is always unique
    bool ignoreNulls = false;
    bool disallowNulls = false;
};

// An enforced relationship: each row of `child` whose fields `childColumns` hold no Null
// needs a row of `parent` with those values in `parentColumns`. A change of the parent's key
// is carried to its children, and a deleted parent takes its children with it, where the
// relationship says so; otherwise both are refused while children are there.
struct RelationInfo {
    std::string name;
    std::string parent;
    std::string child;
    std::vector<std::string> parentColumns;
    std::vector<std::string> childColumns;
    bool cascadeUpdate = false;
    bool cascadeDelete = false;
};

struct TableInfo {
    std::string name;
    std::vector<ColumnInfo> columns;
    std::vector<IndexInfo> indexes;

    // Position of the column named `name`, letter case ignored; -1 if there is none.
    int findColumn(std::string_view name) const;
};

// Opaque address of a stored row, valid until the row is deleted.
using RowId = std::uint64_t;

// A forward-only walk over the rows of one table.
class RowCursor {
public:
    virtual ~RowCursor() = default;
    // Moves to the next row; false at the end.
    virtual bool next() = 0;
    // Value of the i-th column asked for in Storage::scan.
    virtual const Value& value(std::size_t i) const = 0;
    virtual RowId rowId() const = 0;
};

// What the SQL layer needs of a database. Names of tables and columns are matched without regard
// to letter case. Every failure is a DbError with the engine's number.
class Storage {
public:
    virtual ~Storage() = default;

    virtual std::optional<TableInfo> findTable(std::string_view name) = 0;
    // Number of rows, or an estimate; used to choose the side of a join to hold in memory.
    virtual std::uint64_t rowCount(const std::string& table) = 0;
    // Rows of `table`, decoding the columns at the given positions of TableInfo::columns.
    virtual std::unique_ptr<RowCursor> scan(const std::string& table,
                                            const std::vector<int>& columns) = 0;

    // `row` holds one value per column of the table, already converted to the column's type;
    // Null for an auto-number column lets the storage number it.
    virtual void insertRow(const std::string& table, const std::vector<Value>& row) = 0;
    // Sets the columns at the given positions of one row.
    virtual void updateRow(const std::string& table, RowId row,
                           const std::vector<std::pair<int, Value>>& changes) = 0;
    virtual void deleteRow(const std::string& table, RowId row) = 0;

    // Many rows of one table at once, as the calls above one after another would change them,
    // as one change: a refused row leaves none of them changed. A storage may write them in
    // bulk; by default they go row by row inside a group of their own.
    using RowChanges = std::vector<std::pair<RowId, std::vector<std::pair<int, Value>>>>;
    virtual void insertRows(const std::string& table, const std::vector<std::vector<Value>>& rows);
    virtual void updateRows(const std::string& table, const RowChanges& rows);
    virtual void deleteRows(const std::string& table, const std::vector<RowId>& rows);
    // Every row of `from` into `to` (another table with the same columns) as insertRows()
    // would write the values read from them, but without reading them as values, where the
    // storage can do so; the number of rows copied, or none (nothing written) where it
    // cannot, and the caller inserts the rows itself. None by default.
    virtual std::optional<long long> copyRows(const std::string& from, const std::string& to) {
        (void)from;
        (void)to;
        return std::nullopt;
    }

    virtual void createTable(const TableInfo& table) = 0;
    virtual void dropTable(const std::string& table) = 0;
    virtual void addColumn(const std::string& table, const ColumnInfo& column) = 0;
    virtual void createIndex(const std::string& table, const IndexInfo& index) = 0;
    // Error 3280 when an index uses the column, 3264 when it is the table's only one.
    virtual void dropColumn(const std::string& table, const std::string& column) = 0;
    // Error 3377 when the table has no index of that name.
    virtual void dropIndex(const std::string& table, const std::string& index) = 0;
    // The enforced relationships the database holds; none by default.
    virtual std::vector<RelationInfo> relationships() { return {}; }
    // The rows of `table` whose fields at `columns` (positions in TableInfo::columns) hold
    // `values`, found through an index over exactly those fields, in that order: each row's id
    // and, `withValues`, every value, in table order. Texts are found as the index compares them
    // (letter case and trailing blanks aside). None where there is no such index or these values
    // cannot be sought; the caller reads the rows another way then. None by default.
    virtual std::optional<std::vector<std::pair<RowId, std::vector<Value>>>>
    seekRows(const std::string& table, const std::vector<int>& columns,
             const std::vector<Value>& values, bool withValues = true) {
        (void)table;
        (void)columns;
        (void)values;
        (void)withValues;
        return std::nullopt;
    }
    // Makes an enforced relationship, checked by the caller first (the tables and fields are
    // there and pair up by type, the parent's fields have a unique index, the rows obey it).
    // 3378 when a relationship of that name exists; refused (3251) by default.
    virtual void createRelationship(const RelationInfo& relation);
    // Removes the relationship `name` that `table` takes part in; 3371 when there is none.
    virtual void dropRelationship(const std::string& table, const std::string& name);

    // A statement's changes land whole or not at all.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // The sort order by which texts compare in expressions, joins, Like, ORDER BY, DISTINCT
    // and unique indexes: the one the storage's index keys use, so that `=` finds equal exactly
    // the texts a unique index takes for one key. The default is the Jet 4 General order:
    // letter case and trailing blanks do not count, accents do, ß equals ss.
    virtual const jet::TextCollation& collation() const;

    // -1, 0 or 1 as a sorts before, level with or after b by collation().
    int compareText(std::string_view a, std::string_view b) const;
    // A key that is equal for two texts exactly when compareText finds them equal (for hashing).
    std::string textKey(std::string_view text) const;
    // Appends a key of `v` that is equal for two values exactly when they are the same for
    // joins and DISTINCT: texts by textKey, numbers of any width by value (+0 and -0 alike),
    // Null a key of its own, anything else by its exact form.
    void appendKey(std::string& out, const Value& v) const;
};

} // namespace corvane::sql
