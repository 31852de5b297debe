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

// One comparison, phase by phase: Table 2 read and sorted, Table 1 read and looked up, the
// repeated keys listed, then (for sound tables) the noted pairs compared value by value and the
// records without a partner listed.
class RecordMatcher::Pass {
public:
    Pass(const MatchOptions& options, const BatchFetcher& fetch, MatchSink& sink)
        : options_(options), n_(options.comparedCount), fetch_(fetch), sink_(sink),
          throttle_(options) {}

    // Table 2: one entry per record with a key, sorted by key; Null keys pair with nothing and
    // are counted. Its repeated keys are listed.
    void readTable2(MatchSource& table2) {
        if (table2.knownCount() > 0) {
            entries2_.reserve(static_cast<std::size_t>(table2.knownCount()));
        }
        MatchSummary summary;
        while (table2.nextSummary(options_.join, n_, summary)) {
            ++out_.rows2;
            throttle_.tick(Phase::ReadingTable2, out_.rows2, table2.knownCount(), &table2);
            if (summary.nullKey) {
                ++nullKeys2_;
                continue;
            }
            if (summary.emptyKey) {
                ++out_.emptyKeys2;
            }
            Entry e;
            e.rowAndFlags = checkedRow(summary.row);
            placeKey(summary.form, e);
            if (summary.changeFlag) {
                e.set(Entry::kChangeFlag);
            }
            if (n_ > 0) {
                e.digest = summary.digest;
                if (summary.coarse) {
                    e.set(Entry::kCoarse);
                }
            }
            entries2_.push_back(e);
        }
        auto less = [this](const Entry& a, const Entry& b) { return before(a, b); };
        // A table is often stored in key order already: then there is nothing to sort.
        if (!std::is_sorted(entries2_.begin(), entries2_.end(), less)) {
            std::sort(entries2_.begin(), entries2_.end(), less);
        }
        listDuplicates(entries2_, TableSide::Table2, options_.maxDuplicatesListed,
                       out_.duplicateKeys2);
    }

    // Table 1: each key looked up among Table 2's entries. A pair whose digests differ (or may
    // hide a difference) is noted for the comparison; keys not in Table 2 are added records.
    // Then Table 1's repeated keys are listed: those also in Table 2, then those only in
    // Table 1.
    void readTable1(MatchSource& table1) {
        MatchSummary summary;
        while (table1.nextSummary(options_.join, n_, summary)) {
            ++out_.rows1;
            throttle_.tick(Phase::ReadingTable1, out_.rows1, table1.knownCount(), &table1);
            if (summary.nullKey) {
                ++nullKeys1_;
                continue;
            }
            if (summary.emptyKey) {
                ++out_.emptyKeys1;
            }
            pair(summary);
        }
        std::size_t listed1 = 0;
        for (const auto& [index, count] : repeatedHits_) {
            ++out_.duplicateKeys1;
            if (listed1++ < options_.maxDuplicatesListed) {
                out_.duplicates.push_back(
                    {TableSide::Table1, keyOf(TableSide::Table1, entries2_[index].digest), count});
            }
        }
        std::sort(added_.begin(), added_.end(),
                  [this](const Entry& a, const Entry& b) { return before(a, b); });
        listDuplicates(added_, TableSide::Table1,
                       options_.maxDuplicatesListed -
                           std::min(listed1, options_.maxDuplicatesListed),
                       out_.duplicateKeys1);
    }

    const MatchOutcome& outcome() const { return out_; }

    // Both tables are sound: the noted pairs are read again now, with the tables' own passes
    // over, in Table 1's stored order and in batches, each pair once, and compared value by
    // value; a changed one goes to the sink with the keys as just read.
    void compareNotedPairs() {
        for (const Entry& e : entries2_) {
            if (!e.has(Entry::kMatched)) {
                deletedRows_.push_back(e.row());
            }
        }
        toList_ = static_cast<long>(candidates_.size() + added_.size() + deletedRows_.size());
        for (std::size_t first = 0; first < candidates_.size(); first += kBatch) {
            const std::size_t count = std::min(kBatch, candidates_.size() - first);
            ids1_.clear();
            ids2_.clear();
            for (std::size_t k = first; k < first + count; ++k) {
                ids1_.push_back(candidates_[k].row1);
                ids2_.push_back(entries2_[candidates_[k].entry2].row());
            }
            fetchInto(TableSide::Table1, ids1_, false, records1_);
            fetchInto(TableSide::Table2, ids2_, false, records2_);
            for (std::size_t k = 0; k < count; ++k) {
                throttle_.tick(Phase::Listing, ++listedCount_, toList_);
                const MatchRecord& record1 = records1_[k];
                const MatchRecord& other = records2_[k];
                const Entry& partner = entries2_[candidates_[first + k].entry2];
                for (std::size_t i = 0; i < n_; ++i) {
                    if (!ValueEquality::equal(record1.values[i], other.values[i])) {
                        bool flag = partner.has(Entry::kChangeFlag) || changeFlag(record1.change);
                        sink_.changed(record1.key, other.key, i, flag);
                        ++out_.changed;
                        break;
                    }
                }
            }
        }
    }

    // The records without a partner, each read again for its key's spelling: the added ones,
    // then the deleted ones, those with Null keys after each.
    void listUnpaired() {
        std::vector<RowId> rows;
        rows.reserve(added_.size());
        for (const Entry& e : added_) {
            rows.push_back(e.row());
        }
        listKeys(TableSide::Table1, rows, true);
        for (long i = 0; i < nullKeys1_; ++i) {
            sink_.added(Value::null());
            ++out_.added;
        }
        listKeys(TableSide::Table2, deletedRows_, false);
        for (long i = 0; i < nullKeys2_; ++i) {
            sink_.deleted(Value::null());
            ++out_.deleted;
        }
        out_.completed = true;
    }

    MatchOutcome take() { return std::move(out_); }

private:
    using Phase = MatchProgress::Phase;
    // Records read again per batch, so that a source may read each batch's records side by side.
    static constexpr std::size_t kBatch = 2048;

    struct Candidate {
        RowId row1;
        std::uint32_t entry2;
    };

    static RowId checkedRow(RowId id) {
        if (id > Entry::kRowMask) {
            throw DbError(err::NotSupported, "A record's row id is too large to compare on.");
        }
        return id;
    }

    // Fills `e.key` from the join form in `form`.
    void placeKey(const std::string& f, Entry& e) {
        if (f[0] == KeyJoin::kNumber) {
            e.key = numberBits(f);
        } else {
            e.key = arena_.store(f);
            e.set(Entry::kInArena);
        }
    }

    bool before(const Entry& a, const Entry& b) const {
        bool na = !a.has(Entry::kInArena);
        bool nb = !b.has(Entry::kInArena);
        if (na != nb) {
            return na;
        }
        int r = na ? (a.key < b.key ? -1 : (a.key > b.key ? 1 : 0))
                   : compareViews(arena_.view(a.key), arena_.view(b.key));
        // Equal keys stay in the order they were read, so that a repeated key is spelled as
        // its first record has it.
        return r != 0 ? r < 0 : a.row() < b.row();
    }
    bool same(const Entry& a, const Entry& b) const {
        if (a.has(Entry::kInArena) != b.has(Entry::kInArena)) {
            return false;
        }
        return !a.has(Entry::kInArena) ? a.key == b.key : arena_.view(a.key) == arena_.view(b.key);
    }
    bool probeLess(const Entry& e, const Probe& p) const {
        bool ne = !e.has(Entry::kInArena);
        if (ne != p.number) {
            return ne;
        }
        return ne ? e.key < p.bits : compareViews(arena_.view(e.key), p.form) < 0;
    }
    bool probeHits(const Entry& e, const Probe& p) const {
        bool ne = !e.has(Entry::kInArena);
        return ne == p.number && (ne ? e.key == p.bits : arena_.view(e.key) == p.form);
    }

    // Where a key goes among Table 2's entries (the first entry not below it). Tables are
    // mostly stored in the same key order, so the place just after the previous record's is
    // tried before searching.
    std::vector<Entry>::iterator locate(const Probe& probe) {
        const std::size_t size = entries2_.size();
        std::size_t at = finger_;
        if (at > size || (at > 0 && !probeLess(entries2_[at - 1], probe)) ||
            (at < size && probeLess(entries2_[at], probe))) {
            at =
                static_cast<std::size_t>(std::lower_bound(entries2_.begin(), entries2_.end(), probe,
                                                          [this](const Entry& e, const Probe& p) {
                                                              return probeLess(e, p);
                                                          }) -
                                         entries2_.begin());
        }
        finger_ = at < size && probeHits(entries2_[at], probe) ? at + 1 : at;
        return entries2_.begin() + static_cast<std::ptrdiff_t>(at);
    }

    // One Table 1 record with a key: paired with its Table 2 entry, or noted as added.
    void pair(const MatchSummary& summary) {
        const std::string& form = summary.form;
        Probe probe;
        probe.number = form[0] == KeyJoin::kNumber;
        probe.bits = probe.number ? numberBits(form) : 0;
        probe.form = form;
        auto it = locate(probe);
        if (it == entries2_.end() || !probeHits(*it, probe)) {
            Entry e;
            e.rowAndFlags = checkedRow(summary.row);
            placeKey(form, e);
            added_.push_back(e);
            return;
        }
        Entry& partner = *it;
        auto index = static_cast<std::uint32_t>(it - entries2_.begin());
        if (partner.has(Entry::kMatched)) {
            auto [hit, inserted] = repeatedHits_.try_emplace(index, 1);
            ++hit->second;
            return;
        }
        partner.set(Entry::kMatched);
        std::uint64_t digest2 = partner.digest;
        // The Table 2 digest is not needed again: keep the Table 1 row instead, to spell the key
        // should Table 1 hold it a second time.
        partner.digest = summary.row;
        if (n_ == 0) {
            return;
        }
        bool check = summary.digest != digest2 || summary.coarse || partner.has(Entry::kCoarse) ||
                     options_.confirmEqualDigests;
        if (check) {
            candidates_.push_back({checkedRow(summary.row), index});
        }
    }

    // Records read again, a batch at a time; every one has n values afterwards.
    void fetchInto(TableSide side, const std::vector<RowId>& ids, bool keyOnly,
                   std::vector<MatchRecord>& records) {
        records.resize(ids.size());
        for (MatchRecord& r : records) {
            r.values.clear();
        }
        fetch_(side, ids, keyOnly, records);
        out_.fetches += static_cast<long>(ids.size());
        for (MatchRecord& r : records) {
            if (r.values.size() < n_) {
                r.values.resize(n_);
            }
        }
    }
    // One record's key, read again.
    Value keyOf(TableSide side, RowId id) {
        std::vector<MatchRecord> one;
        fetchInto(side, {id}, true, one);
        return one.front().key;
    }

    // Counts the runs of equal keys in a sorted list, listing the first `room` of them.
    void listDuplicates(const std::vector<Entry>& sorted, TableSide side, std::size_t room,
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
                    out_.duplicates.push_back(
                        {side, keyOf(side, sorted[i].row()), static_cast<long>(j - i)});
                }
            }
            i = j;
        }
    }

    // The keys of records without a partner, in the order of `rows`.
    void listKeys(TableSide side, const std::vector<RowId>& rows, bool isAdded) {
        for (std::size_t first = 0; first < rows.size(); first += kBatch) {
            const std::size_t count = std::min(kBatch, rows.size() - first);
            ids1_.assign(rows.begin() + static_cast<std::ptrdiff_t>(first),
                         rows.begin() + static_cast<std::ptrdiff_t>(first + count));
            fetchInto(side, ids1_, true, records1_);
            for (std::size_t k = 0; k < count; ++k) {
                throttle_.tick(Phase::Listing, ++listedCount_, toList_);
                if (isAdded) {
                    sink_.added(records1_[k].key);
                    ++out_.added;
                } else {
                    sink_.deleted(records1_[k].key);
                    ++out_.deleted;
                }
            }
        }
    }

    const MatchOptions& options_;
    const std::size_t n_;
    const BatchFetcher& fetch_;
    MatchSink& sink_;
    MatchOutcome out_;
    Arena arena_;
    Throttle throttle_;

    std::vector<Entry> entries2_; // Table 2's records, sorted by key
    long nullKeys2_ = 0;
    std::vector<Candidate> candidates_; // pairs to compare value by value
    std::vector<Entry> added_;          // Table 1's keys not in Table 2
    long nullKeys1_ = 0;
    // Table 2 entries met by more than one Table 1 record, with the number of those records.
    std::map<std::uint32_t, long> repeatedHits_;
    std::size_t finger_ = 0;
    std::vector<RowId> deletedRows_;

    long listedCount_ = 0;
    long toList_ = 0;
    std::vector<RowId> ids1_;
    std::vector<RowId> ids2_;
    std::vector<MatchRecord> records1_;
    std::vector<MatchRecord> records2_;
};

MatchOutcome RecordMatcher::run(MatchSource& table1, MatchSource& table2, const BatchFetcher& fetch,
                                MatchSink& sink) {
    Pass pass(options_, fetch, sink);
    pass.readTable2(table2);
    pass.readTable1(table1);
    if (pass.outcome().hasProblems()) {
        return pass.take();
    }
    pass.compareNotedPairs();
    pass.listUnpaired();
    return pass.take();
}

} // namespace corvane::engine
