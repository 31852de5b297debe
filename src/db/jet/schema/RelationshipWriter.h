#pragma once

#include "db/jet/JetDatabase.h"
#include "db/jet/schema/SchemaWriter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace corvane::jet {

// An enforced relationship to create: each row of `child` whose `childFields` hold no Null
// needs a row of `parent` with those values in `parentFields` (a unique index of the parent, in
// that order). Fields pair up by position.
struct NewRelationship {
    std::string name;
    std::string parent;
    std::string child;
    std::vector<std::string> parentFields;
    std::vector<std::string> childFields;
    bool cascadeUpdate = false;
    bool cascadeDelete = false;
};

// Creates and removes the enforced relationships of a database as the engine's DDL does, in
// the layout of its format (Access 97 and later lay them out alike):
//
// - one MSysRelationships row per pair of fields (the relationship's name, its flags, the
//   number of pairs and the pair's position, the child table and field, the parent table and
//   field);
// - on the child, a foreign-key index named as the relationship over its fields, sharing the
//   physical index of an index over the same fields where there is one; its entry refers to
//   the parent's definition page and to the parent's entry by number;
// - on the parent, a foreign-key entry named ".rB", ".rC", ... on the parent's unique index,
//   referring back to the child's entry;
// - the relationship's document in the Relationships container of MSysObjects, with the
//   permissions the container hands on.
//
// The flags: 0x100 cascade updates, 0x1000 cascade deletes, 0x1 where the child's fields are
// themselves uniquely indexed (one-to-one). The entries carry the cascades as bytes of 1 or 0.
//
// Every call is checked first and then written as one transaction of the Pager.
class RelationshipWriter {
public:
    static constexpr std::uint32_t kOneToOne = 0x1;
    static constexpr std::uint32_t kCascadeUpdates = 0x100;
    static constexpr std::uint32_t kCascadeDeletes = 0x1000;

    RelationshipWriter(std::shared_ptr<JetDatabase> db, SchemaWriter::IndexUpkeep* upkeep);

    // TableNotFound for a table that is not a user table; ItemNotFound (3409) for a field
    // neither table has; RelationFieldsMismatch when the fields differ in number or type;
    // NoUniqueIndex when the parent has no unique index over its fields; RelationshipExists;
    // IndexExists when the child has an index of the relationship's name. The rows there are
    // not checked here.
    void create(const NewRelationship& relationship);
    // Removes the relationship `name` of table `table` (either side): its catalog rows, both
    // entries, and the child's physical index where no other index shares it. The other
    // entries of both tables are numbered again, and the entries of other tables that refer
    // to them follow. ConstraintNotFound when the table has no relationship of that name.
    void drop(const std::string& table, const std::string& name);

    // The relationships' names as MSysRelationships holds them (one per relationship).
    std::vector<std::string> names();
    // Whether a relationship, enforced or not, names `table` on either side.
    bool involves(const std::string& table);

    // Removes logical index entries (by definition page, their numbers) from their tables, as
    // one step of an open transaction: the others close up, in their own table and where other
    // tables' entries refer to them, and a physical index no entry uses any more goes with its
    // pages.
    void removeEntries(const std::map<std::uint32_t, std::set<std::uint32_t>>& removed);

    // Gives an index just appended to `def` (the definition of `table`: its entry last, and its
    // physical index last when it has one of its own) the place Access gives it when the table
    // takes part in relationships: the plain indexes are numbered first and hold the first
    // physical indexes, the relationships' entries after them. The entries that move, and the
    // entries of other tables that refer to them, are numbered again; the other tables are
    // written here, `def` is left to the caller. One step of an open transaction.
    void placeNewIndex(const TableLayout& table, TableLayoutWriter::Definition& def);

private:
    struct Rows;
    struct Document;
    Format format() const { return db_->header().format; }
    std::vector<Document> documents();
    template <class F> void atomically(F&& change);
    Rows relationshipRows(const std::string& name);
    std::uint32_t containerId(const char* name);
    std::int32_t newObjectId();
    void registerRelationship(const std::string& name);
    void unregisterRelationship(const std::string& name);

    std::shared_ptr<JetDatabase> db_;
    SchemaWriter::IndexUpkeep* upkeep_;
    SchemaWriter schema_;
};

} // namespace corvane::jet
