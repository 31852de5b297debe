#pragma once

#include "db/jet/schema/TableLayoutWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::jet {

// Creates a new, empty Jet 4 (Access 2000) database: the header page with its masked block,
// the global usage map, the engine's system tables (MSysObjects, MSysACEs, MSysQueries,
// MSysRelationships) with their columns, usage maps and indexes, and the catalog rows and
// permissions of a blank database: the containers (Tables, Databases, Relationships and those
// Access keeps its objects in), the database object MSysDb, and the system tables themselves,
// all owned by the default Admin user.
//
// The pages are built from the definitions below and the rows are written through
// TableWriter, with index upkeep building the system tables' indexes from them.
class NewDatabase {
public:
    // A column of a system table as Access lays it out.
    struct SystemColumn {
        const char* name;
        std::uint8_t type;
        std::uint16_t number;
        std::uint16_t length; // bytes
        std::uint8_t flags;
    };
    struct SystemIndex {
        const char* name;
        std::vector<std::uint16_t> columns; // column numbers, ascending
        std::uint8_t flags;                 // 0x01 unique, 0x02 ignore nulls, 0x08 required
        bool primary;
    };
    struct SystemTable {
        const char* name;
        std::uint32_t defPage;
        std::vector<SystemColumn> columns; // in the order Access stores them (by name)
        std::vector<SystemIndex> indexes;  // in the order Access stores them
    };

    // The system tables of a blank database.
    static const std::vector<SystemTable>& systemTables();

    // Creates the file. Throws DbError(DatabaseExists) when `path` exists, and the Pager's
    // errors when it cannot be written. A file left half made by a failure is removed.
    static void create(const std::string& path);

    // The definition of one system table whose usage maps are rows of `mapPage` from
    // `firstMapRow` on, and whose index roots are `roots`.
    static TableLayoutWriter::Definition definition(const SystemTable& table, std::uint32_t mapPage,
                                                    std::uint32_t firstMapRow,
                                                    const std::vector<std::uint32_t>& roots);
};

} // namespace corvane::jet
