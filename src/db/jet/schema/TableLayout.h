#pragma once

#include "core/FieldType.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::jet {

// Column flag bits of a table definition.
enum ColumnFlag : std::uint8_t {
    ColumnFixedLength = 0x01,
    ColumnCanBeNull = 0x02,
    ColumnAutoNumber = 0x04,
    ColumnReplication = 0x10,
    ColumnAutoGuid = 0x40,
    ColumnHyperlink = 0x80,
};

// Flag bits of a physical index.
enum IndexFlag : std::uint8_t {
    IndexUnique = 0x01,
    IndexIgnoreNulls = 0x02,
    IndexRequired = 0x08,
};

// The kind of a logical index.
enum IndexKind : std::uint8_t {
    IndexPlain = 0,
    IndexPrimaryKey = 1,
    IndexForeignKey = 2, // the other side of a relationship
};

// The kind of a table, as its definition stores it.
enum TableKind : std::uint8_t {
    UserTableKind = 0x4E,
    SystemTableKind = 0x53,
};

struct ColumnDef {
    std::string name;
    std::uint8_t type = 0;         // FieldType
    std::uint16_t number = 0;      // column number, as rows refer to it
    std::uint16_t varIndex = 0;    // slot among the variable-length columns
    std::uint16_t fixedOffset = 0; // offset among the fixed-length columns
    std::uint16_t length = 0;      // stored size in bytes (Text: bytes, 2 per character in Jet 4)
    std::uint8_t flags = 0;        // ColumnFlag bits
    std::uint8_t precision = 0;    // Numeric only
    std::uint8_t scale = 0;        // Numeric only
    std::uint16_t sortOrder = 0;   // Text/Memo: the column's sort order (Jet 4) or code page
    std::uint16_t miscFlags = 0;   // second flag byte (Jet 4: compressed text and others)
    // The column's Required and AllowZeroLength properties (kept in the catalog's property
    // block, not in the definition); absent properties mean false, as the engine takes them.
    // A zero-length text is refused only where the AllowZeroLength property is present and
    // false: fields made by CREATE TABLE have none, and the engine takes "" into them.
    bool required = false;
    bool allowZeroLength = false;
    bool zeroLengthChecked = true; // the AllowZeroLength property is present
    bool refusesZeroLength() const { return zeroLengthChecked && !allowZeroLength; }

    bool isFixed() const { return (flags & ColumnFixedLength) != 0; }
    bool isLongValue() const { return type == dbMemo || type == dbLongBinary; }
    // Characters a Text column holds (its size as the user sees it).
    std::uint16_t textSize(bool jet4) const { return jet4 ? length / 2 : length; }
};

struct IndexColumn {
    int column = -1; // position in TableLayout::columns
    bool ascending = true;
};

// A physical index (the "real index" of the definition), shared by one or more logical indexes.
struct RealIndexDef {
    std::vector<IndexColumn> columns;
    std::uint32_t firstPage = 0;    // root page of the index tree
    std::uint32_t usedPagesRow = 0; // usage map reference of the index's pages (row/page packed)
    std::uint8_t flags = 0;         // IndexFlag bits

    bool unique() const { return (flags & IndexUnique) != 0; }
    bool ignoreNulls() const { return (flags & IndexIgnoreNulls) != 0; }
    bool required() const { return (flags & IndexRequired) != 0; }
};

// A logical index, as the engine lists it.
struct IndexDef {
    std::string name;
    int number = 0;
    int realIndex = 0;                   // position in TableLayout::realIndexes
    std::uint8_t indexType = IndexPlain; // IndexKind
    std::int32_t relatedIndex = -1;      // foreign keys: the index number in the other table
    std::uint32_t relatedTablePage = 0;  // foreign keys: the other table's definition page
    std::uint8_t cascadeUpdates = 0;
    std::uint8_t cascadeDeletes = 0;
    bool primary() const { return indexType == IndexPrimaryKey; }
    bool foreign() const { return indexType == IndexForeignKey; }
};

// What is made from a layout that no longer changes (the ones JetDatabase keeps) and held by it,
// so that it goes with it. A copy or a moved-to layout starts without it, since it may be changed.
template <class T> class HeldWhileUnchanged {
public:
    HeldWhileUnchanged() = default;
    HeldWhileUnchanged(const HeldWhileUnchanged&) {}
    HeldWhileUnchanged(HeldWhileUnchanged&&) noexcept {}
    HeldWhileUnchanged& operator=(const HeldWhileUnchanged&) {
        value_ = T();
        return *this;
    }
    HeldWhileUnchanged& operator=(HeldWhileUnchanged&&) noexcept {
        value_ = T();
        return *this;
    }
    ~HeldWhileUnchanged() = default;

    const T& get() const { return value_; }
    void set(T value) const { value_ = std::move(value); }

private:
    mutable T value_{};
};

struct TableLayout {
    std::string name;
    std::uint32_t defPage = 0;
    std::vector<std::uint32_t> defPages; // every page of the definition, first one first
    std::uint32_t rowCount = 0;
    std::uint32_t nextAutoNumber = 0;
    std::uint8_t tableType = 0;       // TableKind
    std::uint16_t maxColumns = 0;     // highest column number + 1 ever used
    std::uint16_t varColumnCount = 0; // variable column slots, deleted ones included

    // Whether a row written with `rowColumns` columns has a variable-length part: the engine
    // leaves it out of rows written while the table had only fixed-length columns, and such
    // rows stay so when a Text, Memo or Binary column is added later (it reads as Null there).
    bool rowHasVariablePart(std::size_t rowColumns) const {
        for (const ColumnDef& c : columns) {
            if (!c.isFixed() && c.type != dbBoolean && c.number < rowColumns) {
                return true;
            }
        }
        return false;
    }
    std::uint32_t usedPagesRow = 0; // usage map reference of the data pages
    std::uint32_t freePagesRow = 0; // usage map reference of pages with free space
    std::vector<ColumnDef> columns; // in the order the engine lists the fields
    std::vector<RealIndexDef> realIndexes;
    std::vector<IndexDef> indexes;

    // Position of the column named `name`, matched without regard to letter case; -1 if none.
    int findColumn(const std::string& name) const;
    // Folds the column names once, for findColumn; only for a layout that no longer changes.
    void indexColumnNames();
    // The letter-case folds of the column names, in column order (indexColumnNames).
    HeldWhileUnchanged<std::vector<std::u16string>> columnFolds;
    // Only the db layer's TableDef (Database.cpp) is held here.
    HeldWhileUnchanged<std::shared_ptr<const void>> attachment;
    bool unique(const IndexDef& index) const { return realIndexes.at(index.realIndex).unique(); }
    bool ignoreNulls(const IndexDef& index) const {
        return realIndexes.at(index.realIndex).ignoreNulls();
    }
    bool required(const IndexDef& index) const {
        return realIndexes.at(index.realIndex).required();
    }
};

} // namespace corvane::jet
