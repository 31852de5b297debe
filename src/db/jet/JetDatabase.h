#pragma once

#include "core/Value.h"
#include "db/jet/file/JetHeader.h"
#include "db/jet/file/Pager.h"
#include "db/jet/schema/TableLayout.h"
#include "db/jet/space/RowId.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::jet {

// One row of the catalog that describes a table.
struct CatalogEntry {
    std::string name;
    std::int32_t id = 0;
    std::int32_t parentId = 0;
    std::uint16_t type = 0; // 1 local table, 4/6 linked
    std::uint32_t flags = 0;
    std::uint32_t defPage = 0; // page of the table definition
    bool system = false;       // flagged as the engine's own (0x80000000) or hidden (0x2)
    RowId catalogRow;          // where the catalog row lives
    // The row's property block (LvProp), empty when it has none; `propertiesUnreadable` when
    // the value could not be read (its long value is damaged).
    std::vector<std::uint8_t> properties;
    bool propertiesUnreadable = false;
};

class JetDatabase;

// Walks the rows of one table in stored order, decoding only the columns asked for.
class TableScanner {
public:
    TableScanner(std::shared_ptr<JetDatabase> db, std::shared_ptr<const TableLayout> table,
                 std::vector<int> columns);
    ~TableScanner();
    TableScanner(TableScanner&&) noexcept;
    TableScanner& operator=(TableScanner&&) noexcept;

    // Moves to the next live row; false at the end.
    bool next();
    // Value of the i-th requested column of the current row.
    const Value& value(std::size_t i) const;
    RowId rowId() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// An open Jet file: header, catalog, table definitions and rows.
class JetDatabase : public std::enable_shared_from_this<JetDatabase> {
public:
    // Opens and checks the header; throws DbError for missing, damaged, ACE or encrypted files.
    static std::shared_ptr<JetDatabase> open(const std::string& path,
                                             Pager::Mode mode = Pager::Mode::ReadOnly);
    ~JetDatabase();

    const DatabaseHeader& header() const;
    Pager& pager();
    bool jet4() const { return header().format == Format::Jet4; }

    // Every table of the catalog, system tables included, in the engine's order.
    const std::vector<CatalogEntry>& tables();
    // Table definition by name, matched without regard to letter case; null when absent.
    std::shared_ptr<const TableLayout> findTable(std::string_view name);
    std::shared_ptr<const TableLayout> tableDef(const CatalogEntry& entry);

    // A scan over `table` decoding the columns at the given positions of TableLayout::columns.
    TableScanner scan(std::shared_ptr<const TableLayout> table, std::vector<int> columns);
    // A scan decoding every column, in table order.
    TableScanner scan(std::shared_ptr<const TableLayout> table);

    // Forgets cached pages, the catalog and table definitions (after the file changed).
    void reload();

private:
    JetDatabase();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend class TableScanner;
};

} // namespace corvane::jet
