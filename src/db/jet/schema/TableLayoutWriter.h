#pragma once

#include "db/jet/file/Pager.h"
#include "db/jet/schema/TableLayout.h"
#include "db/jet/schema/TableLayoutFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::jet {

// Writes table definitions, Jet 4 and Jet 3 (Access 97) alike.
//
// A definition is kept as its stored parts, every byte of each block preserved, so that a
// definition read from a file can be changed (a column or an index added) and written back
// without losing anything this engine does not interpret: the row count statistics of the
// indexes, column ids, the residue Access leaves in unused fields. New blocks are made the
// way Access makes them.
//
// Layout of the joined definition (the first page whole, every further page from offset 8):
// the header (page header, length, counts, usage map references), one count entry per
// physical index, one entry per column, the column names, one entry per physical index, one
// per logical index, the index names, 10 bytes per Memo/OLE column that has usage maps of its
// own, 0xFFFF. TableLayoutFormat gives the sizes and offsets of each format; Jet 4 names are
// UCS-2 with a 2-byte length, Jet 3 names the file's code page with a 1-byte length. Jet 3
// pages carry "VC" where Jet 4 pages keep their free space.
class TableLayoutWriter {
public:
    static constexpr std::size_t kHeaderSize = kTableLayoutJet4.headerSize;
    static constexpr std::size_t kRealCountSize = kTableLayoutJet4.realCountSize;
    static constexpr std::size_t kColumnSize = kTableLayoutJet4.columnSize;
    static constexpr std::size_t kRealIndexSize = kTableLayoutJet4.realIndexSize;
    static constexpr std::size_t kIndexSize = kTableLayoutJet4.indexSize;
    static constexpr std::size_t kPageHeaderSize = kTableLayoutJet4.pageHeaderSize;
    static constexpr std::size_t kColumnIdAt = 9;     // in a Jet 4 column entry
    static constexpr std::size_t kJet3ColumnIdAt = 5; // in a Jet 3 column entry
    static constexpr std::uint32_t kTableTag = 1625;
    static constexpr std::uint32_t kIndexColumnsTag = 1923;
    static constexpr std::uint16_t kGeneralSortOrder = 0x0409;

    struct Column {
        Format format = Format::Jet4;
        std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kColumnSize);
        std::string name;                  // UTF-8
        std::vector<std::uint8_t> rawName; // as stored, without the length; empty for new ones

        const TableLayoutFormat& layout() const { return TableLayoutFormat::of(format); }
        std::uint8_t type() const { return bytes[layout().columnTypeAt]; }
        std::uint16_t number() const { return get16(layout().columnNumberAt); }
        std::uint16_t varIndex() const { return get16(layout().columnVarIndexAt); }
        std::uint16_t columnId() const {
            return get16(format == Format::Jet4 ? kColumnIdAt : kJet3ColumnIdAt);
        }
        std::uint8_t flags() const { return bytes[layout().columnFlagsAt]; }
        std::uint8_t extFlags() const {
            return format == Format::Jet4 ? bytes[layout().columnMiscFlagsAt] : 0;
        }
        std::uint16_t fixedOffset() const { return get16(layout().columnFixedOffsetAt); }
        std::uint16_t length() const { return get16(layout().columnLengthAt); }
        bool fixed() const { return (flags() & ColumnFixedLength) != 0; }
        bool longValue() const { return type() == dbLongBinary || type() == dbMemo; }

    private:
        std::uint16_t get16(std::size_t at) const {
            return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        }
    };

    struct RealIndex {
        std::vector<std::uint8_t> counts = std::vector<std::uint8_t>(kRealCountSize);
        std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kRealIndexSize);
    };

    struct Index {
        std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kIndexSize);
        std::string name;                  // UTF-8
        std::vector<std::uint8_t> rawName; // as stored, without the length; empty for new ones
    };

    // The usage maps of a Memo/OLE column's long-value pages.
    struct ColumnMaps {
        std::uint16_t column = 0; // column number
        std::uint32_t usedPagesRow = 0;
        std::uint32_t freePagesRow = 0;
    };

    struct Definition {
        Format format = Format::Jet4;
        std::uint16_t codePage = 1252; // of new Jet 3 names
        std::vector<std::uint8_t> header = std::vector<std::uint8_t>(kHeaderSize);
        std::vector<Column> columns; // in stored order
        std::vector<RealIndex> realIndexes;
        std::vector<Index> indexes;
        std::vector<ColumnMaps> columnMaps;

        const TableLayoutFormat& layout() const { return TableLayoutFormat::of(format); }
        std::uint32_t rowCount() const { return get32(layout().rowCountAt); }
        std::uint8_t tableType() const { return header[layout().tableKindAt]; }
        std::uint16_t maxColumns() const {
            return static_cast<std::uint16_t>(get32(layout().maxColumnsAt) & 0xFFFF);
        }
        std::uint16_t varColumns() const {
            return static_cast<std::uint16_t>(get32(layout().varColumnsAt) & 0xFFFF);
        }
        std::uint32_t usedPagesRow() const { return get32(layout().usedPagesAt); }
        std::uint32_t freePagesRow() const { return get32(layout().freePagesAt); }
        void setMaxColumns(std::uint16_t n) { put16(layout().maxColumnsAt, n); }
        void setVarColumns(std::uint16_t n) { put16(layout().varColumnsAt, n); }
        void setUsedPagesRow(std::uint32_t r) { put32(layout().usedPagesAt, r); }
        void setFreePagesRow(std::uint32_t r) { put32(layout().freePagesAt, r); }
        // The physical index a logical one stands on, and that number changed.
        std::uint32_t realIndexOf(const Index& x) const;
        void setRealIndexOf(Index& x, std::uint32_t real) const;
        void setIndexNumber(Index& x, std::uint32_t number) const;

        std::uint32_t get32(std::size_t at) const;
        void put16(std::size_t at, std::uint16_t v);
        void put32(std::size_t at, std::uint32_t v);
    };

    // What a new column needs. `size` is in characters for Text, bytes for Binary, ignored for
    // other types. An AutoNumber column is a Long the engine numbers; precision (1..28) and
    // scale (0..precision) belong to a Decimal column.
    struct ColumnSpec {
        std::string name;
        std::uint8_t type = 0;
        std::uint16_t size = 0;
        bool autoNumber = false;
        std::uint8_t precision = 0;
        std::uint8_t scale = 0;
    };

    // What a new physical index needs: column numbers and their order.
    struct IndexColumnSpec {
        std::uint16_t column = 0;
        bool ascending = true;
    };

    // Splits a joined definition block into its parts; `format` and `codePage` are the file's
    // (Jet 3 names are read in its code page). Throws DbError(UnsupportedWrite) when the block
    // does not have exactly the layout above (so it cannot be rewritten safely) and
    // DbError(CorruptDatabase) when it is cut short.
    static Definition decode(const std::vector<std::uint8_t>& block, Format format = Format::Jet4,
                             std::uint16_t codePage = 1252);
    // Only the long-value columns' usage maps of decode(), with the same checks, without
    // copying the other parts or reading the names.
    static std::vector<ColumnMaps> columnMaps(const std::vector<std::uint8_t>& block,
                                              Format format);

    // The joined block of `def`, with its length and counts set, exactly as long as it says.
    static std::vector<std::uint8_t> encode(const Definition& def);

    // Pages needed to hold a joined block of `size` bytes.
    static std::size_t pagesNeeded(std::size_t size, std::uint32_t pageSize);

    // The pages of a joined block: the first page starts with the block itself, every further
    // page has its own 8-byte header; each page links to the next one in `pageNumbers` and
    // carries its free space (Jet 4) or "VC" (Jet 3). `pageNumbers.size()` must be
    // pagesNeeded(block.size()).
    static std::vector<PageBuffer> paginate(const std::vector<std::uint8_t>& block,
                                            std::uint32_t pageSize,
                                            const std::vector<std::uint32_t>& pageNumbers,
                                            Format format = Format::Jet4);

    // Writes `def` into an open transaction of `pager`: onto `pages` (the pages the definition
    // has now, the first one first), allocating more (marked in use in the global usage map) when
    // it grew. Pages it no longer needs are returned through `released` (the caller frees them).
    // Returns the pages now used.
    static std::vector<std::uint32_t> write(Pager& pager, const Definition& def,
                                            const std::vector<std::uint32_t>& pages,
                                            std::vector<std::uint32_t>* released = nullptr);

    // A new, empty user table definition: no columns, no indexes, given usage map rows.
    static Definition newTable(std::uint32_t usedPagesRow, std::uint32_t freePagesRow,
                               std::uint8_t tableType = UserTableKind, Format format = Format::Jet4,
                               std::uint16_t codePage = 1252);

    // Appends a column the way Access adds one: the next column number and id, the next
    // variable slot or the next fixed offset after every fixed column ever stored. A Text
    // field's length is 2 bytes a character in Jet 4, 1 in Jet 3; Jet 3 has no Decimal fields
    // (NotSupported). Memo/OLE columns also need their usage maps (addColumnMaps). Returns the
    // new column's position.
    static std::size_t addColumn(Definition& def, const ColumnSpec& spec);
    static void addColumnMaps(Definition& def, const ColumnMaps& maps);
    // A column block with every field given (for definitions laid out as Access lays out its
    // own tables); names are UTF-8.
    static Column makeColumn(const std::string& name, std::uint8_t type, std::uint16_t number,
                             std::uint16_t varIndex, std::uint16_t columnId,
                             std::uint16_t fixedOffset, std::uint16_t length, std::uint8_t flags,
                             std::uint8_t extFlags, Format format = Format::Jet4,
                             std::uint16_t codePage = 1252);

    // Appends a physical index over `columns` with its flags (IndexFlag bits), root page and
    // usage map row; returns its number.
    static std::uint32_t addRealIndex(Definition& def, const std::vector<IndexColumnSpec>& columns,
                                      std::uint8_t flags, std::uint32_t firstPage,
                                      std::uint32_t usedPagesRow);
    // Appends a logical index on physical index `realIndex` (type 1 primary key, 0 plain).
    static void addIndex(Definition& def, const std::string& name, std::uint32_t realIndex,
                         std::uint8_t indexType);

    // Stored size of a fixed-length column of `type` (0 for variable-length types).
    static std::uint16_t fixedSize(std::uint8_t type);
    // The names of the definition as stored: UCS-2 with a 2-byte length.
    static std::vector<std::uint8_t> encodeName(const std::string& utf8);
    // A name as `format` stores it, its length first: in Jet 3 the code page's bytes with a
    // 1-byte length. Throws DbError(InvalidName) for a Jet 3 name the code page cannot hold or
    // longer than 255 bytes there.
    static std::vector<std::uint8_t> encodeName(const std::string& utf8, Format format,
                                                std::uint16_t codePage);
};

} // namespace corvane::jet
