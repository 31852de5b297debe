#pragma once

#include "engine/KeyJoin.h"
#include "engine/MatchOutcome.h"
#include "engine/MatchSink.h"
#include "engine/MatchSource.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::engine {

class WorkerPool;

// How far a comparison has got, for a progress display.
struct MatchProgress {
    enum class Phase { ReadingTable2, ReadingTable1, Listing };
    Phase phase = Phase::ReadingTable2;
    long done = 0;   // records read (or results listed) in this phase so far
    long total = -1; // records to read in this phase, -1 when unknown
};

struct MatchOptions {
    // Number of compared fields; 0 finds added and deleted records only.
    std::size_t comparedCount = 0;
    // Which keys pair up.
    KeyJoin join;
    // Called now and then while the tables are read, never twice within `progressInterval`.
    std::function<void(const MatchProgress&)> progress;
    std::chrono::milliseconds progressInterval{40};
    // Read every paired Table 2 record again and compare it value by value, even when the
    // digests agree (slower; a check on the digests).
    bool confirmEqualDigests = false;
    // Duplicate keys listed by value in the outcome, per table.
    std::size_t maxDuplicatesListed = 10;
    // Reads the noted pairs again and compares them, in place of the fetcher and a comparison
    // of the values it gives; none: those.
    PairComparer comparePairs;
    // Threads that compare the values of the pairs read again side by side; none: the calling
    // thread alone.
    WorkerPool* pool = nullptr;
};

// Pairs the records of Table 1 and Table 2 on their keys and finds changed, added and deleted
// records.
//
// Each table is read once. Table 2 is read first and kept as one small entry per record: the
// key's join form, the row id, the change flag and a 64-bit digest of the compared values
// (equal digests: equal values, see MatchSummary::digest). Table 1 is then read and each
// record looked up by key (by a search when Table 2 came in key order, else through a hash
// table: nothing is sorted); a pair whose digests differ (or may hide a difference) is noted by
// row ids. Once both tables have been read and checked for duplicate and empty keys, the entries
// are given up, the noted pairs are read again through the fetcher, in Table 1's stored order
// and in batches of a few thousand, and compared value by value to name the first differing
// field; the changed ones go to the sink a batch at a time with the keys as just read, then the
// added and deleted keys (in key order), each read again (its key alone) for its spelling,
// or, where the source gives its number keys back from their join forms (a whole-number key
// field), made from the form kept.
//
// Memory: 20 bytes per Table 2 record plus the join forms of text keys that do not fit in the
// entry (most short ones do), and 6 bytes of hash table when Table 2 is not in key order; 20
// bytes per added record and 8 per pair to compare; about 20 MB for a million records with
// numeric keys or short text keys in key order, 26 MB out of key order. Row ids below 2^28.
class RecordMatcher {
public:
    explicit RecordMatcher(MatchOptions options);
    ~RecordMatcher();

    MatchOutcome run(MatchSource& table1, MatchSource& table2, const RecordFetcher& fetch,
                     MatchSink& sink);
    // The same, reading records again in batches (a few thousand at a time).
    MatchOutcome run(MatchSource& table1, MatchSource& table2, const BatchFetcher& fetch,
                     MatchSink& sink);

    // The change flag of a change-field value: No for Null, 0 or False, Yes for anything else
    // that converts to a non-zero 16-bit whole number.
    static bool changeFlag(const Value& v);

private:
    struct Entry;
    class Arena;
    class Throttle;
    class Pass;

    MatchOptions options_;
};

} // namespace corvane::engine
