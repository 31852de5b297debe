#pragma once

#include "core/Value.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace corvane::engine {

class KeyJoin;

enum class TableSide : std::uint8_t { Table1 = 1, Table2 = 2 };

// Identifies a record of a table for reading it again (for a Jet table, its stored row
// pointer). Must stay below 2^28.
using RowId = std::uint64_t;

// What the matcher keeps of a record when it first reads it.
struct MatchSummary {
    RowId row = 0;
    bool nullKey = false;    // a Null key: the record pairs with nothing
    bool emptyKey = false;   // the key is an empty text
    bool changeFlag = false; // RecordMatcher::changeFlag of the change field's value
    bool coarse = false;     // a compared value's hash may hide a difference (hashIsCoarse)
    // The hashes (ValueEquality::hash) of the compared values added to one Digest::List in
    // list order; 0 without compared values. Two sources may agree on a digest of their own
    // instead, as long as records with equal digests have equal compared values (pairs with
    // other digests are compared value by value).
    std::uint64_t digest = 0;
    std::string form; // the key's join form; empty for a Null key
    // FormHash::of(form) and PackedForm::pack(form) (0 when it does not pack), when the source
    // has worked them out (hasFormHash).
    std::uint64_t formHash = 0;
    std::uint64_t packedForm = 0;
    bool hasFormHash = false;
};

// The records of one table as the comparison reads them: a single forward pass in any order,
// each record with its key, the compared values (in the order of the compared-field list) and
// the change field's value.
class MatchSource {
public:
    virtual ~MatchSource() = default;

    // Moves to the next record; false at the end.
    virtual bool next() = 0;

    virtual RowId rowId() const = 0;
    virtual const Value& key() const = 0;
    // Compared value i, 0-based.
    virtual const Value& value(std::size_t i) const = 0;
    // The change field's value; Null when this table has no change field.
    virtual const Value& change() const = 0;

    // Records in the table when known beforehand (-1 when not); used for progress and to size
    // the matcher's tables in one go.
    virtual long knownCount() const { return -1; }

    // Moves to the next record, as next() does, and sums it up for the matcher with the first
    // `compared` values; false at the end. key(), value() and change() give the record
    // afterwards. This one works from those three; a source may do the same faster as long as
    // the summary is the same.
    virtual bool nextSummary(const KeyJoin& join, std::size_t compared, MatchSummary& out);

    // The matcher is about to hand control to its caller (a progress report). A source that
    // reads ahead in other threads stops them here until it is called again.
    virtual void pause() {}

    // Whether every key of this table whose join form is a number's comes back exactly, value
    // and type, from that form's word (KeyJoin::numberBits) through numberKey(), as a
    // whole-number key field's do: the records without a partner are then listed without being
    // read again for their keys.
    virtual bool restoresNumberKeys() const { return false; }
    // The key whose join form's word is `bits`; only when restoresNumberKeys().
    virtual Value numberKey(std::uint64_t bits) const;
};

// One record read again by its row id.
struct MatchRecord {
    Value key;
    std::vector<Value> values; // as many as there are compared fields
    Value change;
};

// Reads a record of either table again by row id; throws DbError when it cannot.
using RecordFetcher = std::function<void(TableSide side, RowId id, MatchRecord& out)>;

// Reads records of one table again: out[i] for ids[i]. With `keyOnly` only the keys are
// needed (the values and change may be left as they are). Throws DbError when it cannot.
using BatchFetcher = std::function<void(TableSide side, std::span<const RowId> ids, bool keyOnly,
                                        std::span<MatchRecord> out)>;

// Reads pairs of records again, ids1[i] of Table 1 with ids2[i] of Table 2, and finds in each
// the first of the first `compared` values that differ (as ValueEquality has it): differs[i],
// `compared` when none does. For a pair that differs, out1[i] gets the Table 1 record's key and
// change value, out2[i] the Table 2 record's key; the values may be left as they are. For a
// source that can compare the stored values without decoding them all. Throws DbError when it
// cannot read a record.
using PairComparer = std::function<void(std::span<const RowId> ids1, std::span<const RowId> ids2,
                                        std::size_t compared, std::span<std::size_t> differs,
                                        std::span<MatchRecord> out1, std::span<MatchRecord> out2)>;

} // namespace corvane::engine
