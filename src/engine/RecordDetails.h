#pragma once

#include "core/Value.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::db {
class Database;
} // namespace corvane::db

namespace corvane::engine {

class CompareDatabase;

// The result list a key is listed in.
enum class ResultList { Changed, Added, Deleted };

// One field of a record's details: its value in each table (Null where the record has no side
// in that table) and whether the two differ.
struct DetailField {
    std::string name;
    Value table1;
    Value table2;
    bool differs = false;
};

// What changed in one listed record.
struct RecordDetail {
    std::string key; // as the result list spells it
    ResultList list = ResultList::Changed;
    // A changed record: the field tChangeField names, the first that differs.
    std::string firstField;
    // False when the record is no longer where the run found it (the table changed since).
    bool found = false;
    // A changed record: every compared field, in list order. An added record: every field of
    // Table 1 (the values in table1); a deleted one: every field of Table 2 (in table2).
    std::vector<DetailField> fields;

    // The compared fields whose values differ, in list order.
    std::vector<DetailField> differences() const;
};

// The details of the records the last comparison run listed, computed from the two tables as
// they are now, for the tables, key and marked fields of the control record in tCtrl and
// tField. Nothing is written.
//
// A record is found by its key: through an index of the key field where the table has one and
// the keys are few, otherwise in one pass over the table (its key field alone, in the
// comparison's worker threads) that picks every wanted key at once; the records found are then
// read by their row pointers. Two values differ when the comparison's equality says so
// (ValueEquality).
class RecordDetails {
public:
    // Reads the set-up; throws DbError when there is no control record, a table is missing or
    // the set-up no longer fits the tables (the text says why).
    explicit RecordDetails(std::shared_ptr<db::Database> database);
    ~RecordDetails();
    RecordDetails(const RecordDetails&) = delete;
    RecordDetails& operator=(const RecordDetails&) = delete;

    const std::string& table1() const;
    const std::string& table2() const;
    const std::string& keyField() const;
    // The compared fields, in list order, as Table 1 names them.
    const std::vector<std::string>& comparedFields() const;

    // The list that holds exactly this key text (changed first, then added, then deleted);
    // none when no list holds it.
    std::optional<ResultList> listOf(const std::string& key);

    // Which fields of a changed record a detail keeps: every compared one, or only those that
    // differ (less to hold for many records).
    enum class Fields { All, Differing };

    // The details of one listed key. A key the list does not hold gives found = false.
    RecordDetail of(const std::string& key, ResultList list);
    // The details of many keys of one list, read in bulk, in the order given.
    std::vector<RecordDetail> of(const std::vector<std::string>& keys, ResultList list,
                                 Fields fields = Fields::All);
    // Every changed record, in the order of tChangeField.
    std::vector<RecordDetail> changed(Fields fields = Fields::All);

    // Up to this many keys are sought one by one through an index; more are picked in a pass.
    static constexpr std::size_t kSeekLimit = 64;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace corvane::engine
