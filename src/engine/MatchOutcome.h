#pragma once

#include "core/Value.h"
#include "engine/MatchSource.h"

#include <string>
#include <vector>

namespace corvane::engine {

// A key value that occurs more than once in one of the tables.
struct DuplicateKey {
    TableSide side = TableSide::Table1;
    Value key;
    long count = 0;
};

// What a comparison found, or why it stopped before giving anything to its sink.
struct MatchOutcome {
    // False when problems were found; the sink then received nothing.
    bool completed = false;

    long rows1 = 0;
    long rows2 = 0;
    long changed = 0;
    long added = 0;
    long deleted = 0;

    // Keys found more than once: how many distinct keys in each table, and the first few of
    // them with their counts.
    long duplicateKeys1 = 0;
    long duplicateKeys2 = 0;
    std::vector<DuplicateKey> duplicates;

    // Records whose key is an empty text.
    long emptyKeys1 = 0;
    long emptyKeys2 = 0;

    // Records read again through the fetcher.
    long fetches = 0;

    bool hasProblems() const {
        return duplicateKeys1 + duplicateKeys2 + emptyKeys1 + emptyKeys2 > 0;
    }

    // One message per problem, for the user, naming the tables and the key field.
    std::vector<std::string> problemMessages(const std::string& table1, const std::string& table2,
                                             const std::string& keyField) const;
};

} // namespace corvane::engine
