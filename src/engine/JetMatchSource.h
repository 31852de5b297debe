#pragma once

#include "db/jet/JetDatabase.h"
#include "engine/MatchSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace corvane::engine {

class WorkerPool;

// The records of a Jet table as the comparison reads them: one pass in stored order decoding
// only the key, the compared fields and the change field.
//
// nextSummary() sums the records up in worker threads, each taking a stretch of the table's
// pages and hashing the values straight from the stored bytes; the summaries are handed over
// in stored order, so the outcome does not depend on the threads' timing. The workers only
// read pages, and only between the calls of nextSummary(): pause() stops them before the
// matcher gives control back to its caller. next() reads the same records in the calling
// thread alone; a pass uses one of the two. A record's RowId is its stored row pointer
// (jet::RowId::stored()), below 2^27 in a file of at most 2 GB.
class JetMatchSource : public MatchSource {
public:
    // Positions are those of TableLayout::columns; `change` is -1 when this table gives no change
    // value. `threads` is how many threads sum up records: 1 does it in the calling thread,
    // 0 chooses from the machine's cores. `stretchPages` is how many pages a thread takes at a
    // time.
    JetMatchSource(std::shared_ptr<jet::JetDatabase> db,
                   std::shared_ptr<const jet::TableLayout> table, int key,
                   std::vector<int> compared, int change, unsigned threads = 0,
                   std::size_t stretchPages = 32);
    ~JetMatchSource() override;
    JetMatchSource(const JetMatchSource&) = delete;
    JetMatchSource& operator=(const JetMatchSource&) = delete;

    bool next() override;
    RowId rowId() const override { return row_; }
    const Value& key() const override { return current().key; }
    const Value& value(std::size_t i) const override { return current().values.at(i); }
    const Value& change() const override { return current().change; }
    long knownCount() const override { return static_cast<long>(table_->rowCount); }

    bool nextSummary(const KeyJoin& join, std::size_t compared, MatchSummary& out) override;
    void pause() override;
    // True for a Byte, Integer or Long key field.
    bool restoresNumberKeys() const override;
    Value numberKey(std::uint64_t bits) const override;

    // Reads one record again by its row id, decoding the same fields.
    void fetch(RowId id, MatchRecord& out) const;
    // Reads records again, out[i] for ids[i], side by side in several threads when there are
    // many; with `keyOnly` only the keys. Only while nothing changes the file.
    void fetchMany(std::span<const RowId> ids, bool keyOnly, std::span<MatchRecord> out) const;
    // Whether this table's compared fields and `other`'s, one by one, are of the same types and
    // stored alike (in the same file), so that a value stored with the same bytes in both is
    // the same value.
    bool storesLike(const JetMatchSource& other) const;
    // From the next pass on, the summaries' digests are made from the compared values' stored
    // bytes rather than from the values (ValueEquality::hash): cheaper, and equal only for
    // values stored alike, so for two tables that store their compared fields alike
    // (storesLike()), both digested this way, whose pairs with other digests are compared
    // value by value. No digest is then coarse.
    void digestStoredValues(bool on) { storedDigest_ = on; }
    // Reads pairs of records again, ids1[i] of this table with ids2[i] of `table2`, and finds
    // in each the first of the first `compared` values that differ: differs[i], `compared` when
    // none does. Only the values whose stored bytes differ are decoded. For a pair that
    // differs, out1[i] gets this record's key and change value and out2[i] the other's key
    // (their values are left as they are). Several threads side by side when there are many;
    // only while nothing changes the file.
    void comparePairs(const JetMatchSource& table2, std::span<const RowId> ids1,
                      std::span<const RowId> ids2, std::size_t compared,
                      std::span<std::size_t> differs, std::span<MatchRecord> out1,
                      std::span<MatchRecord> out2) const;
    // fetchMany() and comparePairs() run their threads in `pool` from now on (null: threads of its
    // own).
    void useWorkers(WorkerPool* pool) { pool_ = pool; }
    // fetch() and fetchMany() read the file as `frozen` has it (null: as it is), so that they
    // may read while another thread changes other tables of the open transaction.
    void readFrozen(std::shared_ptr<const jet::Pager::Frozen> frozen) {
        frozen_ = std::move(frozen);
    }

    // The threads nextSummary() uses when asked to choose: one fewer than allowedCpus(), at
    // least one.
    static unsigned defaultThreads();
    // How many CPUs the process may run on (its affinity mask), at least one.
    static unsigned allowedCpus();

private:
    class Reader;
    class Pipeline;

    const MatchRecord& current() const;
    // Runs part(t, parts) for t in [0, parts): in the calling thread for one part, else side by
    // side in the pool when there is one, else in threads of their own.
    void runParts(std::size_t parts,
                  const std::function<void(std::size_t, std::size_t)>& part) const;

    std::shared_ptr<jet::JetDatabase> db_;
    std::shared_ptr<const jet::TableLayout> table_;
    int key_;
    std::vector<int> compared_;
    int change_;
    unsigned threads_;
    WorkerPool* pool_ = nullptr;
    std::shared_ptr<const jet::Pager::Frozen> frozen_;
    std::size_t stretchPages_;
    // The distinct columns decoded, and where the key, compared and change values are among them.
    std::vector<int> columns_;
    std::size_t keySlot_ = 0;
    std::vector<std::size_t> slots_;
    int changeSlot_ = -1;
    bool storedDigest_ = false;

    RowId row_ = 0;
    std::optional<jet::TableScanner> scanner_; // next()'s pass
    std::unique_ptr<Pipeline> pipeline_;       // nextSummary()'s pass
    mutable MatchRecord record_;               // the current record, read when asked for
    mutable bool haveRecord_ = false;
    mutable std::unique_ptr<Reader> reader_;                    // fetch()'s
    mutable std::vector<std::unique_ptr<Reader>> batchReaders_; // fetchMany()'s
    // comparePairs()'s, a reader of this table and one of pairsWith_ for each thread.
    mutable std::vector<std::pair<std::unique_ptr<Reader>, std::unique_ptr<Reader>>> pairReaders_;
    mutable const JetMatchSource* pairsWith_ = nullptr;
};

} // namespace corvane::engine
