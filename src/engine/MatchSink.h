#pragma once

#include "core/Value.h"
#include "engine/MatchSource.h"

#include <cstddef>
#include <functional>
#include <span>

namespace corvane::engine {

// Receives the outcome of a comparison, record by record. Nothing reaches it when the tables
// fail the checks the matcher makes while reading them (a key found twice, an empty key).
class MatchSink {
public:
    virtual ~MatchSink() = default;

    // A pair of records with equal keys whose compared field `field` (0-based, in list order) is
    // the first to differ. `key1` is spelled as in Table 1, `key2` as in Table 2; `changeFlag`
    // is the change field of the table that has one (false for 0 or Null, true for any other
    // value; true when either record's is set should both tables give one).
    virtual void changed(const Value& key1, const Value& key2, std::size_t field,
                         bool changeFlag) = 0;

    // A key found in Table 1 only (an added record), spelled as there; may be Null.
    virtual void added(const Value& key) = 0;

    // A key found in Table 2 only (a deleted record), spelled as there; may be Null.
    virtual void deleted(const Value& key) = 0;

    // Several of the same at once, in order, so that a sink may work on them side by side;
    // each of these calls the one-at-a-time form for each unless a sink does better. The
    // records' keys only count for added and deleted ones.
    struct Change {
        const Value* key1;
        const Value* key2;
        std::size_t field;
        bool changeFlag;
    };
    virtual void changedMany(std::span<const Change> changes);
    virtual void addedMany(std::span<const MatchRecord> records);
    virtual void deletedMany(std::span<const MatchRecord> records);

    // Runs `work`, which reads records again and hands them on through the calls above; a
    // sink that can go on writing what it was given before while `work` runs in another
    // thread may do so (the calls then come from that thread). By default `work` simply runs.
    virtual void whileWriting(const std::function<void()>& work);
};

} // namespace corvane::engine
