#pragma once

#include "core/Value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::bench {

// The benchmark's pair of tables, made up from a seed: N records in the older table; the newer
// one has some of them changed in one field, some removed (deleted records) and some new ones
// (added records), as its Shape says (by default 1% changed, 0.5% deleted, 0.5% added). Every
// record can be made again on its own from its ID, so that a reader of the generated data can
// fetch records at random without keeping them.
//
// Ten columns: ID (Long, the key; or Text 20 holding "K" and the number), Name (Text 50),
// City (Text 40), Balance (Currency), Score (Double), Joined (Date/Time), Active (Yes/No),
// Notes (Memo), Code (Text 10), Qty (Integer).
class BenchData {
public:
    enum class Side { New, Old };
    enum class Fate { Same, Changed, Deleted, Added };

    // Shares of the older table's records, in tenths of a percent, and the kind of key.
    struct Shape {
        int changed = 10;
        int deleted = 5;
        int added = 5; // new records, as a share of N
        bool textKey = false;
    };

    BenchData(long rows, std::uint64_t seed) : BenchData(rows, seed, Shape{}) {}
    BenchData(long rows, std::uint64_t seed, Shape shape);

    static const std::vector<std::string>& columnNames();
    // Column types as SQL would declare them, and as the engine's type codes, for a Long key.
    static const std::vector<std::string>& sqlTypes();
    static const std::vector<int>& typeCodes();
    // The same for this data's key.
    std::vector<std::string> sqlTypesOfShape() const;
    std::vector<int> typeCodesOfShape() const;
    const Shape& shape() const { return shape_; }
    // The key of the record with this ID as this data spells it.
    Value key(long id) const;

    long rows() const { return rows_; }
    long addedCount() const { return rows_ * shape_.added / 1000; }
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
    Shape shape_;
};

} // namespace corvane::bench
