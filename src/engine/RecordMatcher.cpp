#include "engine/RecordMatcher.h"

#include "core/DbError.h"
#include "engine/Digest.h"
#include "engine/FormHash.h"
#include "engine/PackedForm.h"
#include "engine/ValueEquality.h"
#include "engine/WorkerPool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace corvane::engine {

// One record as the matcher keeps it, in 20 bytes. `key` holds a number's ordered bits, or for
// any other key its join form packed into the word (PackedForm), or where the form lies in the
// arena (block, position, length).
#pragma pack(push, 4)
struct RecordMatcher::Entry {
    std::uint64_t key = 0;
    std::uint64_t digest = 0;
    std::uint32_t rowAndFlags = 0;

    static constexpr std::uint32_t kRowMask = (std::uint32_t{1} << 28) - 1;
    static constexpr std::uint32_t kForm = std::uint32_t{1} << 28; // not a number's bits
    static constexpr std::uint32_t kMatched = std::uint32_t{1} << 29;
    static constexpr std::uint32_t kChangeFlag = std::uint32_t{1} << 30;
    static constexpr std::uint32_t kCoarse = std::uint32_t{1} << 31;

    RowId row() const { return rowAndFlags & kRowMask; }
    bool has(std::uint32_t flag) const { return (rowAndFlags & flag) != 0; }
    void set(std::uint32_t flag) { rowAndFlags |= flag; }
};
#pragma pack(pop)

// Join forms of non-numeric keys, packed into blocks that are never moved. A reference's top
// byte is 0 (fewer than 4,096 blocks), which tells it from a PackedForm.
class RecordMatcher::Arena {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    static constexpr std::size_t kMaxBlocks = 4096;

    std::uint64_t store(std::string_view bytes) {
        if (bytes.size() >= (std::size_t{1} << 24)) {
            throw DbError(err::NotSupported, "A key value is too long to compare records on.");
        }
        if (blocks_.size() == kMaxBlocks && used_ + bytes.size() > kBlock) {
            throw DbError(err::NotSupported, "The key values are too long to compare records on.");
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

// A key being looked up: a number's bits, or its join form (and its packed word, if any).
struct Probe {
    bool number = false;
    bool packed = false;
    std::uint64_t bits = 0; // a number's bits, or the packed word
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

// One comparison, phase by phase: Table 2 read and indexed by key, Table 1 read and looked up,
// the repeated keys listed, then (for sound tables) the noted pairs compared value by value and
// the records without a partner listed.
//
// Table 2's entries are looked up in one of two ways. When the table came in key order (as a
// table mostly is, stored in the order of its key), by a search through them, trying the place
// after the previous record's first: Table 1 is mostly in the same order, so the search is
// mostly skipped. Otherwise, instead of sorting them, through a hash table over their join forms
// (open addressing, 6 bytes a record), which the keys of Table 1 that are not in Table 2 join
// as well, so that a repeated one is found. Either way the added and deleted records are listed
// in key order.
class RecordMatcher::Pass {
public:
    Pass(const MatchOptions& options, const BatchFetcher& fetch, MatchSink& sink)
        : options_(options), n_(options.comparedCount), fetch_(fetch), sink_(sink),
          throttle_(options) {}

    // Table 2: one entry per record with a key; Null keys pair with nothing and are counted.
    // Then the lookup is made ready and the repeated keys listed. The entries are put in the
    // hash table as they are read once one is found out of key order (with those before it).
    void readTable2(MatchSource& table2) {
        const long known = table2.knownCount();
        if (known > 0) {
            entries2_.reserve(static_cast<std::size_t>(known));
        }
        MatchSummary summary;
        while (table2.nextSummary(options_.join, n_, summary)) {
            ++out_.rows2;
            throttle_.tick(Phase::ReadingTable2, out_.rows2, known, &table2);
            if (summary.nullKey) {
                ++nullKeys2_;
                continue;
            }
            if (summary.emptyKey) {
                ++out_.emptyKeys2;
            }
            Entry e;
            e.rowAndFlags = checkedRow(summary.row);
            placeKey(probeOf(summary), e);
            forms2_ = forms2_ || e.has(Entry::kForm);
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
            const std::size_t i = entries2_.size() - 1;
            if (hashed_) {
                queueSlot(i, summary.hasFormHash ? summary.formHash : hashOf(entries2_[i]));
            } else if (i > 0 && before(entries2_[i], entries2_[i - 1])) {
                hashed_ = true;
                growSlots(std::max(i + 1, static_cast<std::size_t>(std::max(known, 0L))));
                for (std::size_t k = 0; k <= i; ++k) {
                    queueSlot(k, hashOf(entries2_[k]));
                }
            }
        }
        if (!hashed_) {
            listDuplicates(entries2_, TableSide::Table2, options_.maxDuplicatesListed,
                           out_.duplicateKeys2);
            return;
        }
        while (queued_ > 0) {
            placeQueuedSlot();
        }
        unique2_ = repeated2_.empty();
        listRepeated(repeated2_, entries2_, TableSide::Table2, options_.maxDuplicatesListed,
                     out_.duplicateKeys2);
        repeated2_.clear();
    }

    // Table 1: each key looked up among Table 2's entries. A pair whose digests differ (or may
    // hide a difference) is noted for the comparison; keys not in Table 2 are added records.
    // Then Table 1's repeated keys are listed: those also in Table 2, then those only in
    // Table 1.
    void readTable1(MatchSource& table1) {
        // Room for every record at once: only what is filled takes memory, and the lists are
        // not copied as they grow.
        if (const long known = table1.knownCount(); known > 0) {
            added_.reserve(static_cast<std::size_t>(known));
            if (n_ > 0) {
                candidates_.reserve(static_cast<std::size_t>(known));
            }
        }
        // Records are taken some ahead of the one looked up, so that its slot is fetched from
        // memory meanwhile; not for those found at the place they are expected at (the entry
        // after the partner of the record before, as the records ahead of them pair up).
        std::array<MatchSummary, kAhead> ring;
        std::array<Probe, kAhead> probes{};
        std::array<std::uint64_t, kAhead> hashes{};
        std::array<bool, kAhead> hashKnown{};
        std::size_t head = 0;
        std::size_t have = 0;
        bool more = true;
        for (;;) {
            while (more && have < kAhead) {
                const std::size_t at = (head + have) % kAhead;
                MatchSummary& next = ring[at];
                if (!table1.nextSummary(options_.join, n_, next)) {
                    more = false;
                    break;
                }
                hashKnown[at] = false;
                if (!next.nullKey) {
                    probes[at] = probeOf(next);
                }
                if (hashed_ && !next.nullKey && !expectedAt(finger_ + have, probes[at])) {
                    hashes[at] = next.hasFormHash ? next.formHash : hashOf(probes[at]);
                    hashKnown[at] = true;
                    prefetchSlot(hashes[at]);
                }
                ++have;
            }
            if (have == 0) {
                break;
            }
            const MatchSummary& summary = ring[head];
            const Probe& probe = probes[head];
            const std::uint64_t* h = hashKnown[head] ? &hashes[head] : nullptr;
            head = (head + 1) % kAhead;
            --have;
            ++out_.rows1;
            throttle_.tick(Phase::ReadingTable1, out_.rows1, table1.knownCount(), &table1);
            if (summary.nullKey) {
                ++nullKeys1_;
                continue;
            }
            if (summary.emptyKey) {
                ++out_.emptyKeys1;
            }
            pair(summary, probe, h);
        }
        // Table 1's repeated keys that Table 2 has, in key order.
        std::vector<std::pair<std::uint32_t, long>> hits(repeatedHits_.begin(),
                                                         repeatedHits_.end());
        if (hashed_) {
            std::sort(hits.begin(), hits.end(), [this](const auto& a, const auto& b) {
                return before(entries2_[a.first], entries2_[b.first]);
            });
        }
        std::size_t listed1 = 0;
        for (const auto& [index, count] : hits) {
            ++out_.duplicateKeys1;
            if (listed1++ < options_.maxDuplicatesListed) {
                out_.duplicates.push_back(
                    {TableSide::Table1, keyOf(TableSide::Table1, entries2_[index].digest), count});
            }
        }
        const std::size_t room =
            options_.maxDuplicatesListed - std::min(listed1, options_.maxDuplicatesListed);
        if (hashed_) {
            listRepeated(addedRepeats_, added_, TableSide::Table1, room, out_.duplicateKeys1);
            return;
        }
        auto less = [this](const Entry& a, const Entry& b) { return before(a, b); };
        if (!std::is_sorted(added_.begin(), added_.end(), less)) {
            std::sort(added_.begin(), added_.end(), less);
        }
        listDuplicates(added_, TableSide::Table1, room, out_.duplicateKeys1);
    }

    const MatchOutcome& outcome() const { return out_; }

    // Both tables are sound: the noted pairs are read again now, with the tables' own passes
    // over, in Table 1's stored order and in batches, each pair once, and compared value by
    // value; a changed one goes to the sink with the keys as just read. Before that the
    // entries are given up: what is left to do needs only row ids.
    //
    // `numbers1` and `numbers2`: whether each table's source gives its number keys back from
    // their words (MatchSource::restoresNumberKeys()).
    void compareNotedPairs(bool numbers1, bool numbers2) {
        // The records without a partner are listed in key order (their entries are in key
        // order already unless the lookup was hashed), by their keys' words where those give
        // the keys back.
        const bool byNumber1 = numbers1 && !forms1_;
        const bool byNumber2 = numbers2 && !forms2_;
        auto less = [this](const Entry& a, const Entry& b) { return before(a, b); };
        if (hashed_) {
            std::vector<Entry> deleted;
            for (const Entry& e : entries2_) {
                if (!e.has(Entry::kMatched)) {
                    deleted.push_back(e);
                }
            }
            std::sort(deleted.begin(), deleted.end(), less);
            deletedKeys_.keep(deleted, byNumber2);
            release(deleted);
            if (!std::is_sorted(added_.begin(), added_.end(), less)) {
                std::sort(added_.begin(), added_.end(), less);
            }
        } else {
            keepDeleted(byNumber2);
        }
        addedKeys_.keep(added_, byNumber1);
        release(entries2_);
        release(added_);
        release(slots_);
        arena_ = Arena();
        repeatedHits_.clear();
        addedRepeats_.clear();

        toList_ = static_cast<long>(candidates_.size() + addedKeys_.size() + deletedKeys_.size());
        const std::size_t batch =
            options_.pool != nullptr && options_.pool->threads() > 1 ? kBatch : kOneThreadBatch;
        for (std::size_t first = 0; first < candidates_.size(); first += batch) {
            const std::size_t count = std::min(batch, candidates_.size() - first);
            // The sink may go on writing the batch before meanwhile; the progress is told
            // here, in the calling thread.
            sink_.whileWriting([&] { compareBatch(first, count); });
            for (std::size_t k = 0; k < count; ++k) {
                throttle_.tick(Phase::Listing, ++listedCount_, toList_);
            }
        }
        release(candidates_);
    }

    // Table 2's entries without a partner, in their order, into deletedKeys_: shared out among
    // the threads, each part counted first and then written at its place.
    void keepDeleted(bool byNumber) {
        const std::size_t size = entries2_.size();
        const std::size_t count = size - matched2_;
        // Below this many entries a part costs more than it saves.
        constexpr std::size_t kPerPart = std::size_t{1} << 16;
        const std::size_t parts =
            options_.pool == nullptr ? 1 : options_.pool->partsFor(size, kPerPart);
        if (parts <= 1) {
            deletedKeys_.reserve(count, byNumber);
            for (const Entry& e : entries2_) {
                if (!e.has(Entry::kMatched)) {
                    deletedKeys_.keep(e, byNumber);
                }
            }
            return;
        }
        auto range = [&](std::size_t t) {
            return std::pair{entries2_.data() + size * t / parts,
                             entries2_.data() + size * (t + 1) / parts};
        };
        std::vector<std::size_t> starts(parts + 1, 0);
        options_.pool->run(parts, [&](std::size_t t) {
            const auto [first, end] = range(t);
            starts[t + 1] = static_cast<std::size_t>(
                std::count_if(first, end, [](const Entry& e) { return !e.has(Entry::kMatched); }));
        });
        for (std::size_t t = 0; t < parts; ++t) {
            starts[t + 1] += starts[t];
        }
        if (byNumber) {
            deletedKeys_.numbers.resize(starts[parts]);
        } else {
            deletedKeys_.rows.resize(starts[parts]);
        }
        options_.pool->run(parts, [&](std::size_t t) {
            const auto [first, end] = range(t);
            std::size_t at = starts[t];
            for (const Entry* e = first; e != end; ++e) {
                if (e->has(Entry::kMatched)) {
                    continue;
                }
                if (byNumber) {
                    deletedKeys_.numbers[at++] = e->key;
                } else {
                    deletedKeys_.rows[at++] = static_cast<std::uint32_t>(e->row());
                }
            }
        });
    }

    // The pairs candidates_[first, first + count) read again and compared; the changed ones to
    // the sink.
    void compareBatch(std::size_t first, std::size_t count) {
        ids1_.clear();
        ids2_.clear();
        for (std::size_t k = first; k < first + count; ++k) {
            ids1_.push_back(candidates_[k].row1);
            ids2_.push_back(candidates_[k].row2AndFlag & Candidate::kRowMask);
        }
        if (options_.comparePairs) {
            records1_.resize(count);
            records2_.resize(count);
            differs_.resize(count);
            options_.comparePairs(ids1_, ids2_, n_, differs_, records1_, records2_);
            out_.fetches += 2 * static_cast<long>(count);
        } else {
            fetchInto(TableSide::Table1, ids1_, false, records1_);
            fetchInto(TableSide::Table2, ids2_, false, records2_);
            firstDifferences(count);
        }
        changes_.clear();
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = differs_[k];
            if (i == n_) {
                continue;
            }
            const MatchRecord& record1 = records1_[k];
            const bool flag2 = (candidates_[first + k].row2AndFlag & Candidate::kFlag) != 0;
            const bool flag = flag2 || changeFlag(record1.change);
            changes_.push_back({&record1.key, &records2_[k].key, i, flag});
            ++out_.changed;
        }
        if (!changes_.empty()) {
            sink_.changedMany(changes_);
        }
    }

    // The records without a partner, each read again for its key's spelling unless its source
    // gives the key back from its word: the added ones, then the deleted ones, those with Null
    // keys after each.
    void listUnpaired(const MatchSource& table1, const MatchSource& table2) {
        listKeys(TableSide::Table1, addedKeys_, true, table1);
        for (long i = 0; i < nullKeys1_; ++i) {
            sink_.added(Value::null());
            ++out_.added;
        }
        listKeys(TableSide::Table2, deletedKeys_, false, table2);
        for (long i = 0; i < nullKeys2_; ++i) {
            sink_.deleted(Value::null());
            ++out_.deleted;
        }
        out_.completed = true;
    }

    MatchOutcome take() { return std::move(out_); }

private:
    using Phase = MatchProgress::Phase;
    // Records read again per batch, so that a source may read each batch's records side by side;
    // with many changed ones each batch is a job for the threads, and a few large jobs keep
    // them busier than many small ones (each waking them and waiting for the last part).
    static constexpr std::size_t kBatch = 16384;
    // With one thread there is no waking to save: smaller batches keep the records just
    // compared in the cache while their rows are made.
    static constexpr std::size_t kOneThreadBatch = 4096;
    // Keys alone take little room: more of them at a time.
    static constexpr std::size_t kKeyBatch = 16384;
    // How far ahead hash slots are fetched.
    static constexpr std::size_t kAhead = 16;

    // A pair to compare: both row ids, and the Table 2 record's change flag.
    struct Candidate {
        static constexpr std::uint32_t kRowMask = Entry::kRowMask;
        static constexpr std::uint32_t kFlag = std::uint32_t{1} << 31;
        std::uint32_t row1;
        std::uint32_t row2AndFlag;
    };

    template <class T> static void release(std::vector<T>& v) { std::vector<T>().swap(v); }

    // The records without a partner of one table, in the order they are listed: the words of
    // their number keys, or their row ids to read them again for their keys.
    struct Unpaired {
        std::vector<std::uint64_t> numbers;
        std::vector<std::uint32_t> rows;

        std::size_t size() const { return numbers.size() + rows.size(); }
        void reserve(std::size_t count, bool byNumber) {
            if (byNumber) {
                numbers.reserve(count);
            } else {
                rows.reserve(count);
            }
        }
        void keep(const Entry& e, bool byNumber) {
            if (byNumber) {
                numbers.push_back(e.key);
            } else {
                rows.push_back(static_cast<std::uint32_t>(e.row()));
            }
        }
        void keep(const std::vector<Entry>& entries, bool byNumber) {
            reserve(entries.size(), byNumber);
            for (const Entry& e : entries) {
                keep(e, byNumber);
            }
        }
    };

    static std::uint32_t checkedRow(RowId id) {
        if (id > Entry::kRowMask) {
            throw DbError(err::NotSupported, "A record's row id is too large to compare on.");
        }
        return static_cast<std::uint32_t>(id);
    }

    // Fills `e.key` from a key's probe.
    void placeKey(const Probe& p, Entry& e) {
        if (p.number) {
            e.key = p.bits;
            return;
        }
        e.key = p.packed ? p.bits : arena_.store(p.form);
        e.set(Entry::kForm);
    }

    // The join form of an entry that is not a number's, unpacked into `buffer` if need be.
    std::string_view formOf(const Entry& e, PackedForm::Buffer& buffer) const {
        return PackedForm::isPacked(e.key) ? PackedForm::unpack(e.key, buffer) : arena_.view(e.key);
    }
    int compareForms(const Entry& a, const Entry& b) const {
        if (PackedForm::isPacked(a.key) && PackedForm::isPacked(b.key)) {
            return a.key < b.key ? -1 : (a.key > b.key ? 1 : 0);
        }
        PackedForm::Buffer ba;
        PackedForm::Buffer bb;
        return compareViews(formOf(a, ba), formOf(b, bb));
    }

    bool before(const Entry& a, const Entry& b) const {
        bool na = !a.has(Entry::kForm);
        bool nb = !b.has(Entry::kForm);
        if (na != nb) {
            return na;
        }
        int r = na ? (a.key < b.key ? -1 : (a.key > b.key ? 1 : 0)) : compareForms(a, b);
        // Equal keys stay in the order they were read, so that a repeated key is spelled as
        // its first record has it.
        return r != 0 ? r < 0 : a.row() < b.row();
    }
    bool same(const Entry& a, const Entry& b) const {
        if (a.has(Entry::kForm) != b.has(Entry::kForm)) {
            return false;
        }
        if (!a.has(Entry::kForm) || PackedForm::isPacked(a.key) || PackedForm::isPacked(b.key)) {
            return a.key == b.key;
        }
        return arena_.view(a.key) == arena_.view(b.key);
    }
    bool probeLess(const Entry& e, const Probe& p) const {
        bool ne = !e.has(Entry::kForm);
        if (ne != p.number) {
            return ne;
        }
        if (ne || (p.packed && PackedForm::isPacked(e.key))) {
            return e.key < p.bits;
        }
        PackedForm::Buffer buffer;
        return compareViews(formOf(e, buffer), p.form) < 0;
    }
    bool probeHits(const Entry& e, const Probe& p) const {
        bool ne = !e.has(Entry::kForm);
        if (ne != p.number) {
            return false;
        }
        if (ne || p.packed || PackedForm::isPacked(e.key)) {
            return e.key == p.bits && (ne || p.packed);
        }
        return arena_.view(e.key) == p.form;
    }

    // ---- the hash table over join forms

    std::uint64_t hashOf(const Entry& e) const {
        if (!e.has(Entry::kForm)) {
            return FormHash::mix(e.key);
        }
        return PackedForm::isPacked(e.key) ? FormHash::packed(e.key)
                                           : FormHash::bytes(arena_.view(e.key));
    }
    static std::uint64_t hashOf(const Probe& p) {
        if (p.number) {
            return FormHash::mix(p.bits);
        }
        return p.packed ? FormHash::packed(p.bits) : FormHash::bytes(p.form);
    }
    // A slot is 0 when empty, else a value in its low valueBits_ bits: an entry of Table 2 (its
    // index + 1) or, above those, an added record of Table 1 (entries2_.size() + its index + 1;
    // added records come once Table 2's entries are all in). The value bits are as few as the
    // entries need; the bits above them hold as many of the low bits of the key's hash, so that
    // a search mostly looks only at the entries of slots whose key has the same bits. The upper
    // half of the hash picks the first slot.
    const Entry& slotEntry(std::uint32_t v) const {
        return v > entries2_.size() ? added_[v - entries2_.size() - 1] : entries2_[v - 1];
    }
    std::size_t home(std::uint64_t h) const { return ((h >> 32) * slots_.size()) >> 32; }
    std::uint32_t valueMask() const {
        return valueBits_ >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << valueBits_) - 1;
    }
    std::uint32_t tagOf(std::uint64_t h) const {
        return static_cast<std::uint32_t>(h) & ~valueMask();
    }

    // Where the walk from the home of `h` ends: at the slot of the entry that `matches`, or at
    // the empty slot where such an entry would go.
    template <class F> std::size_t walkTo(std::uint64_t h, F&& matches) const {
        const std::size_t size = slots_.size();
        const std::uint32_t mask = valueMask();
        const std::uint32_t tag = tagOf(h);
        for (std::size_t at = home(h);;) {
            const std::uint32_t slot = slots_[at];
            if (slot == 0 || ((slot & ~mask) == tag && matches(slotEntry(slot & mask)))) {
                return at;
            }
            at = at + 1 == size ? 0 : at + 1;
        }
    }
    // The slot value whose entry `matches`, or 0.
    template <class F> std::uint32_t findSlot(std::uint64_t h, F&& matches) const {
        return slots_[walkTo(h, matches)] & valueMask();
    }
    // Room for one more slot, of `value`: the slots grown once 70% full, and given one value
    // bit more (placed again) once the value does not fit.
    void roomFor(std::uint32_t value) {
        if (slotsFull(used_ + 1)) {
            growSlots(2 * used_ + 2);
        }
        if (value > valueMask()) {
            placeSlots(slots_.size(), valueBits_ + 1);
        }
    }
    // Puts `value` in the first empty slot from its home on; roomFor() it first.
    void putSlot(std::uint64_t h, std::uint32_t value) {
        const std::size_t size = slots_.size();
        std::size_t at = home(h);
        while (slots_[at] != 0) {
            at = at + 1 == size ? 0 : at + 1;
        }
        slots_[at] = tagOf(h) | value;
        ++used_;
    }
    void prefetchSlot(std::uint64_t h) const { __builtin_prefetch(slots_.data() + home(h)); }
    bool slotsFull(std::size_t count) const { return 10 * count > 7 * slots_.size(); }
    // Room for `count` entries at most 70% full, the entries already in placed again.
    void growSlots(std::size_t count) {
        const std::size_t size = std::max<std::size_t>(1024, count + count / 2);
        if (size <= slots_.size()) {
            return;
        }
        const std::size_t values = std::max(count, entries2_.size() + added_.size()) + 1;
        placeSlots(size, std::max(valueBits_, static_cast<unsigned>(std::bit_width(values))));
    }
    // The slots made `size` long with `bits` value bits, the values in them placed again.
    void placeSlots(std::size_t size, unsigned bits) {
        const std::uint32_t mask = valueMask();
        std::vector<std::uint32_t> old(size, 0);
        old.swap(slots_);
        valueBits_ = bits;
        used_ = 0;
        for (std::uint32_t slot : old) {
            if (slot != 0) {
                const std::uint32_t v = slot & mask;
                putSlot(hashOf(slotEntry(v)), v);
            }
        }
    }

    // Table 2's entry `index`, with the hash of its key, to be put in the hash table a few
    // entries later: its slot is fetched from memory meanwhile, as the slots are met in no
    // order. Entries are placed in the order they were read.
    void queueSlot(std::size_t index, std::uint64_t h) {
        if (queued_ == kAhead) {
            placeQueuedSlot();
        }
        const std::size_t at = (queueHead_ + queued_) % kAhead;
        queue_[at] = {static_cast<std::uint32_t>(index), h};
        ++queued_;
        prefetchSlot(h);
    }
    // Places the entry queued first. Equal keys: the first read stays in the table, the
    // others are counted against it.
    void placeQueuedSlot() {
        const std::uint32_t index = queue_[queueHead_].first;
        const std::uint64_t h = queue_[queueHead_].second;
        queueHead_ = (queueHead_ + 1) % kAhead;
        --queued_;
        // Room is made first, so that one walk finds the key or the empty slot it goes in.
        roomFor(index + 1);
        const std::size_t at =
            walkTo(h, [&](const auto& entry) { return same(entry, entries2_[index]); });
        if (slots_[at] == 0) {
            slots_[at] = tagOf(h) | (index + 1);
            ++used_;
            return;
        }
        auto [it, inserted] = repeated2_.try_emplace((slots_[at] & valueMask()) - 1, 1);
        ++it->second;
    }

    // Where a key goes among Table 2's entries in key order (the first entry not below it).
    // Tables are mostly stored in the same key order, so the search starts just after the
    // previous record's place and goes forward in growing steps: where Table 2 has records that
    // Table 1 lacks, the place is a few entries on, and is found among entries just looked at
    // rather than by a search through the whole table.
    std::size_t locate(const Probe& probe) {
        const std::size_t size = entries2_.size();
        auto below = [&](std::size_t i) { return probeLess(entries2_[i], probe); };
        // The place lies in [lo, hi]: every entry before lo is below the key, entry hi is not
        // (or hi is the end).
        std::size_t lo = std::min(finger_, size);
        std::size_t hi = size;
        if (lo > 0 && !below(lo - 1)) {
            // Behind the previous record's place: out of key order.
            hi = lo - 1;
            lo = 0;
        } else {
            for (std::size_t step = 1; lo < hi; step *= 2) {
                const std::size_t i = std::min(lo + step - 1, hi - 1);
                if (!below(i)) {
                    hi = i;
                    break;
                }
                lo = i + 1;
            }
        }
        const auto first = entries2_.begin();
        const std::size_t at = static_cast<std::size_t>(
            std::lower_bound(first + static_cast<std::ptrdiff_t>(lo),
                             first + static_cast<std::ptrdiff_t>(hi), probe,
                             [this](const Entry& e, const Probe& p) { return probeLess(e, p); }) -
            first);
        finger_ = at < size && probeHits(entries2_[at], probe) ? at + 1 : at;
        return at;
    }

    // The key of a record with a key, packed where the source has not done so.
    static Probe probeOf(const MatchSummary& summary) {
        const std::string& form = summary.form;
        Probe probe;
        probe.number = form[0] == KeyJoin::kNumber;
        probe.form = form;
        if (probe.number) {
            probe.bits = FormHash::numberBits(form);
        } else if (summary.hasFormHash) {
            probe.packed = summary.packedForm != 0;
            probe.bits = summary.packedForm;
        } else if (const std::optional<std::uint64_t> packed = PackedForm::pack(form)) {
            probe.packed = true;
            probe.bits = *packed;
        }
        return probe;
    }

    // Whether, with the lookup hashed, the key of `probe` is that of entry `at`, Table 2 having
    // each key once only.
    bool expectedAt(std::size_t at, const Probe& probe) const {
        return unique2_ && at < entries2_.size() && probeHits(entries2_[at], probe);
    }

    // One Table 1 record with a key (`probe` made from it): paired with its Table 2 entry, or
    // noted as added. When the lookup is hashed, `known` is the hash of its key if it has been
    // worked out already.
    void pair(const MatchSummary& summary, const Probe& probe, const std::uint64_t* known) {
        std::size_t index = 0;
        bool hit = false;
        std::uint64_t h = 0;
        if (hashed_ && expectedAt(finger_, probe)) {
            // Table 1 mostly follows Table 2's stored order: the entry after the previous
            // record's partner is tried first, its key being Table 2's only one of its kind.
            index = finger_++;
            hit = true;
        } else if (hashed_) {
            h = known != nullptr ? *known : hashOf(probe);
            const std::uint32_t v =
                findSlot(h, [&](const Entry& e) { return probeHits(e, probe); });
            if (v > entries2_.size()) {
                // A key only in Table 1, met again.
                auto [it, inserted] = addedRepeats_.try_emplace(
                    static_cast<std::uint32_t>(v - entries2_.size() - 1), 1);
                ++it->second;
                return;
            }
            hit = v != 0;
            index = hit ? v - 1 : 0;
            finger_ = hit ? index + 1 : finger_;
        } else {
            index = locate(probe);
            hit = index < entries2_.size() && probeHits(entries2_[index], probe);
        }
        if (!hit) {
            Entry e;
            e.rowAndFlags = checkedRow(summary.row);
            placeKey(probe, e);
            forms1_ = forms1_ || e.has(Entry::kForm);
            added_.push_back(e);
            if (hashed_) {
                const auto value = static_cast<std::uint32_t>(entries2_.size() + added_.size());
                roomFor(value);
                putSlot(h, value);
            }
            return;
        }
        Entry& partner = entries2_[index];
        if (partner.has(Entry::kMatched)) {
            auto [it, inserted] = repeatedHits_.try_emplace(static_cast<std::uint32_t>(index), 1);
            ++it->second;
            return;
        }
        partner.set(Entry::kMatched);
        ++matched2_;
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
            candidates_.push_back({checkedRow(summary.row),
                                   static_cast<std::uint32_t>(partner.row()) |
                                       (partner.has(Entry::kChangeFlag) ? Candidate::kFlag : 0)});
        }
    }

    // For each of the first `count` pairs just read, the first field whose values differ (n_
    // when none does), into differs_; the pairs are shared out among the threads, and the
    // values given up (the keys are kept).
    void firstDifferences(std::size_t count) {
        differs_.resize(count);
        auto work = [this](std::size_t first, std::size_t end) {
            for (std::size_t k = first; k < end; ++k) {
                const std::vector<Value>& a = records1_[k].values;
                const std::vector<Value>& b = records2_[k].values;
                std::size_t i = 0;
                while (i < n_ && ValueEquality::equal(a[i], b[i])) {
                    ++i;
                }
                differs_[k] = i;
                // The values are not needed again: given up here rather than on the calling
                // thread.
                records1_[k].values.clear();
                records2_[k].values.clear();
            }
        };
        // Below this many pairs a thread costs more than it saves.
        constexpr std::size_t kPerThread = 512;
        const std::size_t parts =
            options_.pool == nullptr ? 1 : options_.pool->partsFor(count, kPerThread);
        if (parts <= 1) {
            work(0, count);
            return;
        }
        options_.pool->run(
            parts, [&](std::size_t t) { work(count * t / parts, count * (t + 1) / parts); });
    }

    // Records read again, a batch at a time; every one has n values afterwards, unless only
    // the keys were asked for (then the values are left as they are).
    void fetchInto(TableSide side, const std::vector<RowId>& ids, bool keyOnly,
                   std::vector<MatchRecord>& records) {
        records.resize(ids.size());
        if (!keyOnly) {
            for (MatchRecord& r : records) {
                r.values.clear();
            }
        }
        fetch_(side, ids, keyOnly, records);
        out_.fetches += static_cast<long>(ids.size());
        if (keyOnly) {
            return;
        }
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
    // The same for keys found repeated through the hash table: entry index -> records with its
    // key; listed in key order, as listDuplicates() lists them.
    void listRepeated(const std::map<std::uint32_t, long>& repeated,
                      const std::vector<Entry>& entries, TableSide side, std::size_t room,
                      long& distinct) {
        std::vector<std::pair<std::uint32_t, long>> keys(repeated.begin(), repeated.end());
        std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
            return before(entries[a.first], entries[b.first]);
        });
        std::size_t listed = 0;
        for (const auto& [index, count] : keys) {
            ++distinct;
            if (listed++ < room) {
                out_.duplicates.push_back({side, keyOf(side, entries[index].row()), count});
            }
        }
    }

    // The keys of records without a partner, in the order of `list`; made from their words by
    // `source`, or read again.
    void listKeys(TableSide side, const Unpaired& list, bool isAdded, const MatchSource& source) {
        for (std::size_t first = 0; first < list.size(); first += kKeyBatch) {
            const std::size_t count = std::min(kKeyBatch, list.size() - first);
            sink_.whileWriting([&] {
                if (!list.numbers.empty()) {
                    records1_.resize(count);
                    for (std::size_t k = 0; k < count; ++k) {
                        records1_[k].key = source.numberKey(list.numbers[first + k]);
                    }
                } else {
                    const auto rows = list.rows.begin() + static_cast<std::ptrdiff_t>(first);
                    ids1_.assign(rows, rows + static_cast<std::ptrdiff_t>(count));
                    fetchInto(side, ids1_, true, records1_);
                }
                const std::span<const MatchRecord> listed(records1_.data(), count);
                if (isAdded) {
                    sink_.addedMany(listed);
                    out_.added += static_cast<long>(count);
                } else {
                    sink_.deletedMany(listed);
                    out_.deleted += static_cast<long>(count);
                }
            });
            for (std::size_t k = 0; k < count; ++k) {
                throttle_.tick(Phase::Listing, ++listedCount_, toList_);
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

    std::vector<Entry> entries2_; // Table 2's records, in key order unless hashed_
    bool hashed_ = false;         // looked up through slots_ rather than by search
    bool forms2_ = false;         // some key in entries2_ is not a number
    bool forms1_ = false;         // some key in added_ is not a number
    std::size_t matched2_ = 0;    // entries of entries2_ with a partner
    bool unique2_ = false;        // hashed_, and no key is in entries2_ twice
    // Table 2's entries waiting to be put in the hash table (index, hash), oldest at
    // queueHead_; and entries met by a later record of the same key, with the number of them.
    std::array<std::pair<std::uint32_t, std::uint64_t>, kAhead> queue_{};
    std::size_t queueHead_ = 0;
    std::size_t queued_ = 0;
    std::map<std::uint32_t, long> repeated2_;
    std::vector<std::uint32_t> slots_;
    unsigned valueBits_ = 0; // bits of a slot that hold its value
    std::size_t used_ = 0;   // slots taken
    long nullKeys2_ = 0;
    std::vector<Candidate> candidates_; // pairs to compare value by value
    std::vector<Entry> added_;          // Table 1's keys not in Table 2
    long nullKeys1_ = 0;
    // Table 2 entries met by more than one Table 1 record, with the number of those records.
    std::map<std::uint32_t, long> repeatedHits_;
    // Added records (hashed_) whose key Table 1 holds again, with the number of records.
    std::map<std::uint32_t, long> addedRepeats_;
    std::size_t finger_ = 0; // where the next Table 1 key is looked for first
    Unpaired deletedKeys_;
    Unpaired addedKeys_;

    long listedCount_ = 0;
    long toList_ = 0;
    std::vector<RowId> ids1_;
    std::vector<RowId> ids2_;
    std::vector<MatchRecord> records1_;
    std::vector<MatchRecord> records2_;
    std::vector<MatchSink::Change> changes_;
    std::vector<std::size_t> differs_; // per pair of a batch: its first differing field, or n_
};

MatchOutcome RecordMatcher::run(MatchSource& table1, MatchSource& table2, const BatchFetcher& fetch,
                                MatchSink& sink) {
    Pass pass(options_, fetch, sink);
    pass.readTable2(table2);
    pass.readTable1(table1);
    if (pass.outcome().hasProblems()) {
        return pass.take();
    }
    pass.compareNotedPairs(table1.restoresNumberKeys(), table2.restoresNumberKeys());

    pass.listUnpaired(table1, table2);
    return pass.take();
}

} // namespace corvane::engine
