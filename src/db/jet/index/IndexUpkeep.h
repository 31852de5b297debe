#pragma once

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexKey.h"
#include "db/jet/index/IndexPage.h"
#include "db/jet/rows/RowObserver.h"
#include "db/jet/schema/SchemaWriter.h"
#include "db/jet/schema/TableLayout.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::jet {

// Keeps the indexes of a Jet file (Access 97 or later) right while its rows change.
//
// Attached to a TableWriter (as its RowObserver) it sees every row change inside the writer's
// transaction. A change that would break a unique index or put a Null into a primary key is
// refused there and then, so the statement fails and leaves no trace: for each unique index of
// a changed table the keys of the current transaction are kept in memory, loaded from the rows
// the first time the table changes. Every changed table is marked; just before the outermost
// commit writes, each marked table's indexes are rebuilt from its rows in key order (the root
// keeps its page, the old pages are used again before new ones are added, pages no longer
// needed are freed), so a thousand inserts in one transaction cost one rebuild. An index whose
// entries come out as they were is left as it is.
//
// Jet's rules: a primary key or a "required" index takes no Null in any of its fields
// (err::IndexNullKey); a unique index refuses a second entry with the same key bytes (text keys
// fold letter case and trailing blanks), but entries whose fields are all Null never clash; an
// "ignore nulls" index has no entry for a row whose fields are all Null. A text the sort order
// cannot encode exactly is refused (err::NotSupported) rather than indexed approximately, and
// so is an index over a type we cannot make keys for.
//
// The rebuild work is enlisted in the Pager's transaction, so it happens even when this object
// is gone before the transaction ends; the object itself must outlive the writers it observes.
class IndexUpkeep : public RowObserver, public SchemaWriter::IndexUpkeep {
public:
    explicit IndexUpkeep(std::shared_ptr<JetDatabase> db);
    ~IndexUpkeep() override;
    IndexUpkeep(const IndexUpkeep&) = delete;
    IndexUpkeep& operator=(const IndexUpkeep&) = delete;

    // RowObserver
    void rowInserted(const TableLayout& table, RowId id, const std::vector<Value>& values) override;
    void rowUpdated(const TableLayout& table, RowId id, const std::vector<Value>& before,
                    const std::vector<Value>& after) override;
    void rowDeleted(const TableLayout& table, RowId id, const std::vector<Value>& before) override;

    // SchemaWriter::IndexUpkeep. rebuild() rebuilds the table's indexes now, inside the open
    // transaction (or in one of its own); DuplicateKey or IndexNullKey when the rows break an
    // index, and nothing is written.
    RowObserver* observer() override { return this; }
    void rebuild(const TableLayout& table) override;

    // How the entries of one physical index are made from a row.
    class EntryMaker {
    public:
        // Throws DbError(NotSupported) for a column type or text sort order we cannot make
        // keys for.
        EntryMaker(const TableLayout& table, std::size_t realIndex, const DatabaseHeader& header);

        // Positions in TableLayout::columns of the index's columns, in index order.
        const std::vector<int>& positions() const { return positions_; }
        bool unique() const { return unique_; }
        bool ignoreNulls() const { return ignoreNulls_; }
        // Primary key or required index: no Null in any field.
        bool noNulls() const { return noNulls_; }

        struct Made {
            std::vector<std::uint8_t> key;
            bool exact = true;
            bool allNull = true;
            bool anyNull = false;
        };
        // `values`: one per index column, in index order.
        Made make(std::span<const Value> values) const;
        // The same into `out`, whose key's room is used again.
        void make(std::span<const Value> values, Made& out) const;

    private:
        std::vector<IndexKeyColumn> columns_;
        std::vector<int> positions_;
        SortOrder textOrder_ = SortOrder::GeneralLegacy;
        bool unique_ = false;
        bool ignoreNulls_ = false;
        bool noNulls_ = false;
    };

    // The entries a table's rows give each of its physical indexes, sorted by key and row.
    // Rows whose index fields are all Null are left out of an "ignore nulls" index. Throws
    // DbError(NotSupported) for a key that cannot be made exactly.
    static std::vector<std::vector<IndexEntry>>
    entriesFromRows(Pager& pager, const DatabaseHeader& header, const TableLayout& table);
    // The same entries kept packed: each index's keys one after the other in one buffer.
    struct PackedEntries {
        struct Entry {
            std::size_t at = 0; // key bytes: keys[at, at + size)
            std::size_t size = 0;
            RowId row;
        };
        std::vector<std::uint8_t> keys;
        std::vector<Entry> entries;
        std::span<const std::uint8_t> key(const Entry& e) const {
            return {keys.data() + e.at, e.size};
        }
    };
    // The makers of every physical index of a table, in order (throws for indexes we cannot
    // make keys for).
    static std::vector<EntryMaker> makersOf(const TableLayout& table, const DatabaseHeader& header);
    static std::vector<PackedEntries>
    packedEntriesFromRows(Pager& pager, const DatabaseHeader& header, const TableLayout& table);
    // The same from the table's entry makers, one per physical index in order (makersOf()).
    static std::vector<PackedEntries> packedEntriesFromRows(Pager& pager,
                                                            const DatabaseHeader& header,
                                                            const TableLayout& table,
                                                            const std::vector<EntryMaker>& makers);

    // The errors, as Jet words them.
    static DbError duplicateKey();
    static DbError nullKey();

private:
    class KeyGuard;  // unique keys and Nulls checked as rows change
    class Rebuilder; // a table's indexes made again from its rows
    struct Work;
    std::shared_ptr<JetDatabase> db_;
    std::shared_ptr<Work> work_;
};

} // namespace corvane::jet
