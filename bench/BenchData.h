#pragma once

#include "core/Value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::bench {

// The benchmark's pair of tables, made up from a seed: N records in the older table; the newer
// one has 1% of them changed in one field, 0.5% removed (deleted records) and 0.5% new ones
// (added records). Every record can be made again on its own from its ID, so that a reader of
// the generated data can fetch records at random without keeping them.
//
// Ten columns: ID (Long, the key), Name (Text 50), City (Text 40), Balance (Currency),
// Score (Double), Joined (Date/Time), Active (Yes/No), Notes (Memo), Code (Text 10), Qty (Integer).
class BenchData {
public:
    enum class Side { New, Old };
    enum class Fate { Same, Changed, Deleted, Added };

    BenchData(long rows, std::uint64_t seed) : rows_(rows), seed_(seed) {}

    static const std::vector<std::string>& columnNames();
    // Column types as SQL would declare them, and as the engine's type codes.
    static const std::vector<std::string>& sqlTypes();
    static const std::vector<int>& typeCodes();

    long rows() const { return rows_; }
    long addedCount() const { return rows_ / 200; }
    long lastId() const { return rows_ + addedCount(); }

    // What happens to the record with this ID (1 .. lastId()).
    Fate fate(long id) const;
    // Whether the record exists on that side.
    bool exists(long id, Side side) const;
    // The record's values on that side; the caller checks exists() first.
    std::vector<Value> record(long id, Side side) const;
    // The column a changed record differs in (1 .. 9).
    int changedColumn(long id) const;

    // Expected outcome.
    long expectedChanged() const;
    long expectedDeleted() const;

private:
    std::uint64_t mix(long id, std::uint64_t salt) const;

    long rows_;
    std::uint64_t seed_;
};

} // namespace corvane::bench
