#pragma once

#include "engine/CompareDatabase.h"
#include "engine/CompareReporter.h"
#include "engine/MatchOutcome.h"
#include "engine/RunChecks.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::engine {

// What a comparison run did, or why it wrote nothing.
struct RunResult {
    // False when the run was refused: `problems` says why, and no table was changed.
    bool ran = false;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    // The compared fields, in list order, as Table 1 names them.
    std::vector<std::string> fields;
    long changed = 0;
    long added = 0;
    long deleted = 0;
    MatchOutcome outcome;
};

// The comparison itself: reads each table once (only the key, the compared fields and the
// change field), pairs the records in memory, and writes tChange, tChangeField, tHistory and
// tAddDelete in one atomic change: tChange, tChangeField and tAddDelete emptied and refilled
// (the changed records, then the added ones, then the deleted ones), tHistory appended to.
// The rows go to the tables as the matcher finds them, so that none are kept in memory.
// Problems found on the way (a missing field, a key found twice or an empty key) stop it
// before anything is written.
class ComparisonRun {
public:
    // How the result rows reach the tables: the emptied tables filled page by page, each index
    // built once from its entries in key order (jet::TableLoader; tHistory, which keeps its
    // rows, and any table the loader cannot fill, take the inserts); or every row through the
    // engine's ordinary inserts and index upkeep.
    enum class Writing { Bulk, RowByRow };

    // `runDate` is the day written to tHistory (a whole day value).
    static RunResult run(CompareDatabase& db, const RunSetup& setup, double runDate,
                         CompareReporter& reporter, Writing writing = Writing::Bulk);
};

} // namespace corvane::engine
