#pragma once

#include "db/jet/JetDatabase.h"
#include "db/jet/rows/RowObserver.h"
#include "db/jet/schema/TableLayout.h"
#include "db/jet/schema/TableLayoutWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::jet {

// A field to create: name, type code (1..12, 15 GUID, 16 Decimal), size (characters for Text,
// 0 taking the default of 255; bytes for Binary), and its AllowZeroLength and Required
// properties. An AutoNumber field is a Long numbered by the engine; a Decimal field has a
// precision (1..28) and a scale.
struct NewColumn {
    std::string name;
    std::uint8_t type = 0;
    std::uint16_t size = 0;
    bool allowZeroLength = false;
    bool required = false;
    bool autoNumber = false;
    std::int32_t seed = 1; // AutoNumber: the first number (the table counts on from seed - 1)
    std::uint8_t precision = 0;
    std::uint8_t scale = 0;
    bool zeroLengthChecked = true; // AllowZeroLength written even when false (not by CREATE TABLE)
};

// An index to create over fields named in order, ascending unless `descending` (one flag per
// field; missing flags are ascending) says otherwise. A primary key is unique and takes no
// Null. An index that ignores Nulls leaves out the rows whose fields in it are all Null; a
// required one (WITH DISALLOW NULL) takes no row with a Null in its fields.
struct NewIndex {
    std::string name;
    std::vector<std::string> fields;
    bool primary = false;
    bool unique = false;
    std::vector<bool> descending = {};
    bool ignoreNulls = false;
    bool required = false;

    std::uint8_t flags() const {
        std::uint8_t f = (primary || unique) ? IndexUnique : 0;
        if (primary || required) {
            f |= IndexRequired;
        }
        if (ignoreNulls) {
            f |= IndexIgnoreNulls;
        }
        return f;
    }

    bool ascending(std::size_t k) const { return k >= descending.size() || !descending[k]; }
};

// Changes the tables of a database, Jet 4 or Jet 3 (Access 97): creates a table with its fields and
// indexes and registers it in the catalog (its MSysObjects row with the fields' properties, and
// MSysACEs rows giving it the permissions of the Tables container), drops a table (catalog rows go
// and its pages are freed in the global usage map), appends a field to a table (the definition is
// rewritten; stored rows keep their bytes and read the new field as Null, a new Yes/No field as
// No), creates an index on a table.
//
// Every call is checked in full first (names, existing tables and fields, sizes), so a
// refused call writes nothing; then it is one transaction of the database's Pager (nested in
// the caller's when one is open), undone as a whole if any part fails.
//
// The catalog tables have indexes; rows written to them go through TableWriter with the index
// upkeep attached, which keeps those indexes right. Without it (a null upkeep), creating and
// dropping tables and indexing a table that holds rows are refused with NotSupported; appending
// a field and indexing an empty table need none.
class SchemaWriter {
public:
    // What index upkeep offers: an observer for every table whose rows change, and a rebuild of
    // one table's indexes from its rows (for an index created on a table holding rows).
    class IndexUpkeep {
    public:
        virtual ~IndexUpkeep() = default;
        virtual RowObserver* observer() = 0;
        virtual void rebuild(const TableLayout& table) = 0;
    };

    static constexpr std::uint16_t kDefaultTextSize = 255;
    static constexpr std::uint32_t kFullAccess = 0x000FFEFF; // what Access grants on a new table

    // Throws DbError(ReadOnlyDatabase) for read-only files and ObjectInvalid for a null
    // database.
    SchemaWriter(std::shared_ptr<JetDatabase> db, IndexUpkeep* upkeep);

    // TableExists when a table (or query) of that name exists, InvalidName for a broken name
    // rule, FieldDefinedTwice for two fields of one name, NotSupported for types or sizes that
    // cannot be created, ItemNotFound for an index on a missing field, PrimaryKeyExists for two
    // primary keys, IndexExists for two indexes of one name.
    void createTable(const std::string& name, const std::vector<NewColumn>& fields,
                     const std::vector<NewIndex>& indexes = {});
    // TableNotFound when there is no such user table; NotSupported for system tables;
    // IndexInRelationship for tables in a relationship.
    void dropTable(const std::string& name);
    // TableNotFound, FieldDefinedTwice (a field of that name exists), InvalidName, NotSupported.
    void appendField(const std::string& table, const NewColumn& field);
    // Removes a field as Jet does: its entry leaves the definition and its properties the
    // table's property block, while the stored rows keep their bytes (readers pass over the
    // data of a column the definition no longer has). TableNotFound, ItemNotFound (no such
    // field), FieldInIndex (an index uses it), NoFieldDefined (the table's only field). Its
    // property list leaves the block; the other lists stay byte for byte.
    void dropField(const std::string& table, const std::string& field);
    // TableNotFound, IndexExists, PrimaryKeyExists, ItemNotFound (field), NotSupported (a table
    // holding rows without index upkeep), DuplicateKey (rows break a unique index: nothing is
    // written).
    void createIndex(const std::string& table, const NewIndex& index);
    // Removes a logical index from the table's definition; its physical index goes too, with
    // its pages and usage map, unless another logical index shares it. TableNotFound;
    // NoSuchIndex when the table has no index of that name; IndexInRelationship for an index
    // a relationship uses (its own, or one whose physical index a relationship's entry shares).
    // In a table that takes part in relationships the later entries are numbered again, and so
    // are the other tables' references to them.
    void dropIndex(const std::string& table, const std::string& index);

    // The property block of a table (the MSysObjects LvProp value): each field's Required and,
    // for Text and Memo, AllowZeroLength, where true. Empty when there is nothing to keep.
    // Jet 3 blocks keep their names in the file's code page.
    static std::vector<std::uint8_t> propertyBlock(const std::vector<NewColumn>& fields,
                                                   Format format = Format::Jet4,
                                                   std::uint16_t codePage = 1252);
    // The type of a new field's column and its stored length.
    static TableLayoutWriter::ColumnSpec columnSpec(const NewColumn& field);

private:
    friend class RelationshipWriter;
    struct CatalogRow;
    std::vector<CatalogRow> catalogRows();
    const CatalogRow* findTableRow(const std::vector<CatalogRow>& rows, const std::string& name,
                                   std::uint32_t tablesId) const;
    std::uint32_t tablesContainerId(const std::vector<CatalogRow>& rows) const;
    std::shared_ptr<const TableLayout> userTable(const std::string& name);
    Format format() const { return db_->header().format; }
    TableLayoutWriter::Definition storedDefinition(const TableLayout& table);
    void checkName(const std::string& name, const char* what) const;
    void checkFields(const std::vector<NewColumn>& fields) const;
    void requireUpkeep(const char* what) const;
    template <class F> void atomically(F&& change);
    std::uint32_t newMapPage(std::size_t rows);
    // Row pointers of `rows` new empty usage maps, on as many new pages as they need.
    std::vector<std::uint32_t> newMapRows(std::size_t rows);
    std::vector<std::uint8_t> propertiesWith(const TableLayout& table, const NewColumn& field);
    class PropertyBlock storedProperties(const TableLayout& table);
    std::vector<std::uint8_t> storedPropertyBytes(const TableLayout& table);
    std::vector<NewColumn> propertyFields(const TableLayout& table, const char* what);
    void setProperties(const TableLayout& table, const std::vector<std::uint8_t>& properties);
    void registerTable(const std::string& name, std::uint32_t defPage,
                       const std::vector<std::uint8_t>& properties);
    // Writes a table's changed definition over its pages; the pages it no longer needs go back.
    void rewriteLayout(const TableLayout& table, const TableLayoutWriter::Definition& def);
    void freeTablePages(const TableLayout& table, const TableLayoutWriter::Definition& def);
    void freeIndexPages(const TableLayout& table, const RealIndexDef& real);
    void attach(class TableWriter& writer);

    std::shared_ptr<JetDatabase> db_;
    IndexUpkeep* upkeep_;
};

} // namespace corvane::jet
