#include "engine/RecordMatcher.h"

#include "core/DbError.h"
#include "engine/Digest.h"
#include "engine/ValueEquality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace corvane::engine {

// One record as the matcher keeps it. `key` holds a number's ordered bits, or where the join
// form of any other key lies in the arena (block, position, length).
struct RecordMatcher::Entry {
    std::uint64_t key = 0;
    std::uint64_t rowAndFlags = 0;
    std::uint64_t digest = 0;

    static constexpr std::uint64_t kRowMask = (std::uint64_t{1} << 56) - 1;
    static constexpr std::uint64_t kInArena = std::uint64_t{1} << 56;
    static constexpr std::uint64_t kMatched = std::uint64_t{1} << 57;
    static constexpr std::uint64_t kChangeFlag = std::uint64_t{1} << 58;
    static constexpr std::uint64_t kCoarse = std::uint64_t{1} << 59;

    RowId row() const { return rowAndFlags & kRowMask; }
    bool has(std::uint64_t flag) const { return (rowAndFlags & flag) != 0; }
    void set(std::uint64_t flag) { rowAndFlags |= flag; }
};

// Join forms of non-numeric keys, packed into blocks that are never moved.
class RecordMatcher::Arena {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;

    std::uint64_t store(std::string_view bytes) {
        if (bytes.size() >= (std::size_t{1} << 24)) {
            throw DbError(err::NotSupported, "A key value is too long to compare records on.");
        }
        if (blocks_.empty() || used_ + bytes.size() > kBlock) {
            std::size_t size = std::max(kBlock, bytes.size());
            blocks_.push_back(std::make_unique<char[]>(size));
            used_ = 0;
        }
        std::memcpy(blocks_.back().get() + used_, bytes.data(), bytes.size());
        std::uint64_t ref = (static_cast<std::uint64_t>(blocks_.size() - 1) << 44) |
                            (static_cast<std::uint64_t>(used_) << 24) | bytes.size();
        used_ += bytes.size();
        return ref;
    }

    std::string_view view(std::uint64_t ref) const {
        return {blocks_[ref >> 44].get() + ((ref >> 24) & 0xFFFFF), ref & 0xFFFFFF};
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
};

// Calls the progress callback at most once per interval, looking at the clock only now and then.
class RecordMatcher::Throttle {
public:
    Throttle(const MatchOptions& options) : options_(options) {}

    // `source` is the table being read, if any: it is paused before the callback runs.
    void tick(MatchProgress::Phase phase, long done, long total, MatchSource* source = nullptr) {
        if (!options_.progress || (++calls_ & 255) != 0) {
            return;
        }
        auto now = std::chrono::steady_clock::now();
        if (started_ && now - last_ < options_.progressInterval) {
            return;
        }
        started_ = true;
        last_ = now;
        if (source != nullptr) {
            source->pause();
        }
        options_.progress(MatchProgress{phase, done, total});
    }

private:
    const MatchOptions& options_;
    std::uint64_t calls_ = 0;
    bool started_ = false;
    std::chrono::steady_clock::time_point last_;
};

namespace {

std::uint64_t numberBits(const std::string& form) {
    std::uint64_t bits = 0;
    for (std::size_t i = 1; i < KeyJoin::kNumberFormSize; ++i) {
        bits = (bits << 8) | static_cast<unsigned char>(form[i]);
    }
    return bits;
}

// A key being looked up: a number's bits, or its join form.
struct Probe {
    bool number = false;
    std::uint64_t bits = 0;
    std::string_view form;
};

int compareViews(std::string_view a, std::string_view b) {
    int r = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (r != 0) {
        return r;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace

RecordMatcher::RecordMatcher(MatchOptions options) : options_(std::move(options)) {}

RecordMatcher::~RecordMatcher() = default;

bool RecordMatcher::changeFlag(const Value& v) {
    if (v.isNull()) {
        return false;
    }
    if (v.type() == ValueType::Boolean) {
        return v.asBool();
    }
    double x = 0.0;
    if (v.isNumeric()) {
        x = ValueEquality::toDouble(v);
    } else if (v.isText()) {
        const std::string& s = v.asText();
        char* end = nullptr;
        x = std::strtod(s.c_str(), &end);
        if (end == s.c_str()) {
            return false;
        }
    } else {
        return false;
    }
    // A whole number as Basic rounds it: halves go to the even neighbour.
    return std::nearbyint(x) != 0.0;
}

MatchOutcome RecordMatcher::run(MatchSource& table1, MatchSource& table2,
                                const RecordFetcher& fetch, MatchSink& sink) {
    BatchFetcher many = [&fetch](TableSide side, std::span<const RowId> ids, bool,
                                 std::span<MatchRecord> out) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            fetch(side, ids[i], out[i]);
        }
    };
    return run(table1, table2, many, sink);
}

MatchOutcome RecordMatcher::run(MatchSource& table1, MatchSource& table2, const BatchFetcher& fetch,
                                MatchSink& sink) {
    using Phase = MatchProgress::Phase;
    const std::size_t n = options_.comparedCount;
    MatchOutcome out;
    Arena arena;
    Throttle throttle(options_);

    auto checkedRow = [](RowId id) {
        if (id > Entry::kRowMask) {
            throw DbError(err::NotSupported, "A record's row id is too large to compare on.");
        }
        return id;
    };
    // Fills `e.key` from the join form in `form`.
    auto placeKey = [&arena](const std::string& f, Entry& e) {
        if (f[0] == KeyJoin::kNumber) {
            e.key = numberBits(f);
        } else {
            e.key = arena.store(f);
            e.set(Entry::kInArena);
        }
    };
    auto less = [&arena](const Entry& a, const Entry& b) {
        bool na = !a.has(Entry::kInArena);
        bool nb = !b.has(Entry::kInArena);
        if (na != nb) {
            return na;
        }
        int r = na ? (a.key < b.key ? -1 : (a.key > b.key ? 1 : 0))
                   : compareViews(arena.view(a.key), arena.view(b.key));
        // Equal keys stay in the order they were read, so that a repeated key is spelled as
        // its first record has it.
        return r != 0 ? r < 0 : a.row() < b.row();
    };
    auto same = [&arena](const Entry& a, const Entry& b) {
        if (a.has(Entry::kInArena) != b.has(Entry::kInArena)) {
            return false;
        }
        return !a.has(Entry::kInArena) ? a.key == b.key : arena.view(a.key) == arena.view(b.key);
    };
    auto probeLess = [&arena](const Entry& e, const Probe& p) {
        bool ne = !e.has(Entry::kInArena);
        if (ne != p.number) {
            return ne;
        }
        return ne ? e.key < p.bits : compareViews(arena.view(e.key), p.form) < 0;
    };
    auto probeHits = [&arena](const Entry& e, const Probe& p) {
        bool ne = !e.has(Entry::kInArena);
        return ne == p.number && (ne ? e.key == p.bits : arena.view(e.key) == p.form);
    };

    // Records read again, a batch at a time; every one has n values afterwards.
    auto fetchInto = [&](TableSide side, const std::vector<RowId>& ids, bool keyOnly,
                         std::vector<MatchRecord>& records) {
        records.resize(ids.size());
        for (MatchRecord& r : records) {
            r.values.clear();
        }
        fetch(side, ids, keyOnly, records);
        out.fetches += static_cast<long>(ids.size());
        for (MatchRecord& r : records) {
            if (r.values.size() < n) {
                r.values.resize(n);
            }
        }
    };
    // One record's key, read again.
    auto keyOf = [&](TableSide side, RowId id) {
        std::vector<MatchRecord> one;
        fetchInto(side, {id}, true, one);
        return one.front().key;
    };

    // Table 2: one entry per record with a key; Null keys pair with nothing and are counted.
    std::vector<Entry> entries2;
    long nullKeys2 = 0;
    if (table2.knownCount() > 0) {
        entries2.reserve(static_cast<std::size_t>(table2.knownCount()));
    }
    MatchSummary summary;
    while (table2.nextSummary(options_.join, n, summary)) {
        ++out.rows2;
        throttle.tick(Phase::ReadingTable2, out.rows2, table2.knownCount(), &table2);
        if (summary.nullKey) {
            ++nullKeys2;
            continue;
        }
        if (summary.emptyKey) {
            ++out.emptyKeys2;
        }
        Entry e;
        e.rowAndFlags = checkedRow(summary.row);
        placeKey(summary.form, e);
        if (summary.changeFlag) {
            e.set(Entry::kChangeFlag);
        }
        if (n > 0) {
            e.digest = summary.digest;
            if (summary.coarse) {
                e.set(Entry::kCoarse);
            }
        }
        entries2.push_back(e);
    }
    // A table is often stored in key order already: then there is nothing to sort.
    if (!std::is_sorted(entries2.begin(), entries2.end(), less)) {
        std::sort(entries2.begin(), entries2.end(), less);
    }

    // Counts the runs of equal keys in a sorted list, listing the first `room` of them.
    auto listDuplicates = [&](const std::vector<Entry>& sorted, TableSide side, std::size_t room,
                              long& distinct) {
        std::size_t listed = 0;
        for (std::size_t i = 0; i < sorted.size();) {
            std::size_t j = i + 1;
            while (j < sorted.size() && same(sorted[i], sorted[j])) {
                ++j;
            }
            if (j - i > 1) {
                ++distinct;
                if (listed++ < room) {
                    out.duplicates.push_back(
                        {side, keyOf(side, sorted[i].row()), static_cast<long>(j - i)});
                }
            }
            i = j;
        }
    };
    listDuplicates(entries2, TableSide::Table2, options_.maxDuplicatesListed, out.duplicateKeys2);

    // Table 1: look each key up among Table 2's entries.
    // Pairs whose digests differ (or may hide a difference), compared value by value once both
    // tables have been read.
    struct Candidate {
        RowId row1;
        std::uint32_t entry2;
    };
    std::vector<Candidate> candidates;
    std::vector<Entry> added; // keys not in Table 2
    long nullKeys1 = 0;
    // Table 2 entries met by more than one Table 1 record, with the number of those records.
    std::map<std::uint32_t, long> repeatedHits;
    // Where a key goes among Table 2's entries (the first entry not below it). Tables are
    // mostly stored in the same key order, so the place just after the previous record's is
    // tried before searching.
    std::size_t finger = 0;
    auto locate = [&](const Probe& probe) {
        const std::size_t size = entries2.size();
        std::size_t at = finger;
        if (at > size || (at > 0 && !probeLess(entries2[at - 1], probe)) ||
            (at < size && probeLess(entries2[at], probe))) {
            at = static_cast<std::size_t>(
                std::lower_bound(entries2.begin(), entries2.end(), probe, probeLess) -
                entries2.begin());
        }
        finger = at < size && probeHits(entries2[at], probe) ? at + 1 : at;
        return entries2.begin() + static_cast<std::ptrdiff_t>(at);
    };
    while (table1.nextSummary(options_.join, n, summary)) {
        ++out.rows1;
        throttle.tick(Phase::ReadingTable1, out.rows1, table1.knownCount(), &table1);
        if (summary.nullKey) {
            ++nullKeys1;
            continue;
        }
        if (summary.emptyKey) {
            ++out.emptyKeys1;
        }
        const std::string& form = summary.form;
        Probe probe;
        probe.number = form[0] == KeyJoin::kNumber;
        probe.bits = probe.number ? numberBits(form) : 0;
        probe.form = form;
        auto it = locate(probe);
        if (it == entries2.end() || !probeHits(*it, probe)) {
            Entry e;
            e.rowAndFlags = checkedRow(summary.row);
            placeKey(form, e);
            added.push_back(e);
            continue;
        }
        Entry& partner = *it;
        auto index = static_cast<std::uint32_t>(it - entries2.begin());
        if (partner.has(Entry::kMatched)) {
            auto [hit, inserted] = repeatedHits.try_emplace(index, 1);
            ++hit->second;
            continue;
        }
        partner.set(Entry::kMatched);
        std::uint64_t digest2 = partner.digest;
        // The Table 2 digest is not needed again: keep the Table 1 row instead, to spell the key
        // should Table 1 hold it a second time.
        partner.digest = summary.row;
        if (n == 0) {
            continue;
        }
        bool check = summary.digest != digest2 || summary.coarse || partner.has(Entry::kCoarse) ||
                     options_.confirmEqualDigests;
        if (check) {
            candidates.push_back({checkedRow(summary.row), index});
        }
    }

    // Table 1's repeated keys: those also in Table 2, then those only in Table 1.
    std::size_t listed1 = 0;
    for (const auto& [index, count] : repeatedHits) {
        ++out.duplicateKeys1;
        if (listed1++ < options_.maxDuplicatesListed) {
            out.duplicates.push_back(
                {TableSide::Table1, keyOf(TableSide::Table1, entries2[index].digest), count});
        }
    }
    std::sort(added.begin(), added.end(), less);
    listDuplicates(added, TableSide::Table1,
                   options_.maxDuplicatesListed - std::min(listed1, options_.maxDuplicatesListed),
                   out.duplicateKeys1);

    if (out.hasProblems()) {
        return out;
    }

    // Both tables are sound: hand the results over.
    // The pairs to compare are read again now, with the tables' own passes over: in Table 1's
    // stored order, each pair once, keeping the keys' spellings of the changed ones.
    std::vector<RowId> deletedRows;
    for (const Entry& e : entries2) {
        if (!e.has(Entry::kMatched)) {
            deletedRows.push_back(e.row());
        }
    }
    long listedCount = 0;
    const long toList = static_cast<long>(candidates.size() + added.size() + deletedRows.size());
    // Read in batches, so that a source may read each batch's records side by side.
    constexpr std::size_t kBatch = 2048;
    std::vector<RowId> ids1;
    std::vector<RowId> ids2;
    std::vector<MatchRecord> records1;
    std::vector<MatchRecord> records2;
    for (std::size_t first = 0; first < candidates.size(); first += kBatch) {
        const std::size_t count = std::min(kBatch, candidates.size() - first);
        ids1.clear();
        ids2.clear();
        for (std::size_t k = first; k < first + count; ++k) {
            ids1.push_back(candidates[k].row1);
            ids2.push_back(entries2[candidates[k].entry2].row());
        }
        fetchInto(TableSide::Table1, ids1, false, records1);
        fetchInto(TableSide::Table2, ids2, false, records2);
        for (std::size_t k = 0; k < count; ++k) {
            throttle.tick(Phase::Listing, ++listedCount, toList);
            const MatchRecord& record1 = records1[k];
            const MatchRecord& other = records2[k];
            const Entry& partner = entries2[candidates[first + k].entry2];
            for (std::size_t i = 0; i < n; ++i) {
                if (!ValueEquality::equal(record1.values[i], other.values[i])) {
                    bool flag = partner.has(Entry::kChangeFlag) || changeFlag(record1.change);
                    sink.changed(record1.key, other.key, i, flag);
                    ++out.changed;
                    break;
                }
            }
        }
    }
    // The keys of records without a partner, in the order of `rows`.
    auto listKeys = [&](TableSide side, const std::vector<RowId>& rows, bool isAdded) {
        for (std::size_t first = 0; first < rows.size(); first += kBatch) {
            const std::size_t count = std::min(kBatch, rows.size() - first);
            ids1.assign(rows.begin() + static_cast<std::ptrdiff_t>(first),
                        rows.begin() + static_cast<std::ptrdiff_t>(first + count));
            fetchInto(side, ids1, true, records1);
            for (std::size_t k = 0; k < count; ++k) {
                throttle.tick(Phase::Listing, ++listedCount, toList);
                if (isAdded) {
                    sink.added(records1[k].key);
                    ++out.added;
                } else {
                    sink.deleted(records1[k].key);
                    ++out.deleted;
                }
            }
        }
    };
    std::vector<RowId> rows;
    rows.reserve(added.size());
    for (const Entry& e : added) {
        rows.push_back(e.row());
    }
    listKeys(TableSide::Table1, rows, true);
    for (long i = 0; i < nullKeys1; ++i) {
        sink.added(Value::null());
        ++out.added;
    }
    listKeys(TableSide::Table2, deletedRows, false);
    for (long i = 0; i < nullKeys2; ++i) {
        sink.deleted(Value::null());
        ++out.deleted;
    }
    out.completed = true;
    return out;
}

} // namespace corvane::engine
