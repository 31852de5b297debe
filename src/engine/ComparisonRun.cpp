#include "engine/ComparisonRun.h"

#include "core/DbError.h"
#include "engine/JetMatchSource.h"
#include "engine/KeyText.h"
#include "engine/RecordMatcher.h"
#include "engine/WorkTables.h"
#include "engine/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <span>
#include <stdexcept>
#include <thread>

namespace corvane::engine {

namespace {

using engine::WorkTables;

// Where the column values go in a row of `table`: the named columns set, the others Null.
class RowMaker {
public:
    RowMaker(const jet::TableLayout& table, std::initializer_list<const char*> names)
        : row_(table.columns.size()) {
        for (const char* n : names) {
            int p = table.findColumn(n);
            if (p < 0) {
                throw DbError(err::UnknownName,
                              "The work table " + table.name + " has no field " + n + ".");
            }
            positions_.push_back(static_cast<std::size_t>(p));
        }
    }

    // The row with value i in the i-th named column; kept until the next call.
    const std::vector<Value>& make(std::initializer_list<Value> values) {
        std::size_t i = 0;
        for (const Value& v : values) {
            row_[positions_[i++]] = v;
        }
        return row_;
    }

private:
    std::vector<Value> row_;
    std::vector<std::size_t> positions_;
};

// A row pattern of a result table filled in one go: the columns `texts` taken from each row,
// the `fixed` ones set, the others Null.
jet::TableLoader::Pattern pattern(const jet::TableLoader& loader,
                                  std::initializer_list<std::pair<const char*, Value>> fixed,
                                  std::initializer_list<const char*> texts) {
    const jet::TableLayout& table = loader.table();
    auto position = [&](const char* name) {
        const int p = table.findColumn(name);
        if (p < 0) {
            throw DbError(err::UnknownName,
                          "The work table " + table.name + " has no field " + name + ".");
        }
        return p;
    };
    std::vector<Value> values(table.columns.size());
    for (const auto& [name, value] : fixed) {
        values[static_cast<std::size_t>(position(name))] = value;
    }
    std::vector<int> columns;
    for (const char* name : texts) {
        columns.push_back(position(name));
    }
    return loader.pattern(std::move(values), std::move(columns));
}

Value textOrNull(const std::optional<std::string>& s) {
    return s ? Value::text(*s) : Value();
}

// One result table being written: page by page through a loader, or through the engine's
// inserts a batch at a time.
class ResultTable {
public:
    ResultTable(CompareDatabase& db, const char* name, ComparisonRun::Writing writing) {
        if (writing == ComparisonRun::Writing::Bulk) {
            try {
                loader_ = db.loader(name);
            } catch (const DbError& e) {
                // A table changed by hand (a Memo field, an index and rows): row by row.
                if (e.number() != err::NotSupported) {
                    throw;
                }
            }
        }
        if (!loader_) {
            writer_ = db.writer(name);
        }
    }

    const jet::TableLayout& table() const { return loader_ ? loader_->table() : writer_->table(); }
    // The loader when the table is filled in one go, else null.
    jet::TableLoader* loader() const { return loader_.get(); }

    void append(const std::vector<Value>& row) {
        if (loader_) {
            loader_->append(row);
            return;
        }
        batch_.push_back(row);
        if (batch_.size() >= kBatch) {
            flush();
        }
    }

    void finish(unsigned threads) {
        if (loader_) {
            loader_->finish(threads);
        } else {
            flush();
        }
    }

private:
    static constexpr std::size_t kBatch = 4096;
    void flush() {
        if (!batch_.empty()) {
            writer_->insertRows(batch_);
            batch_.clear();
        }
    }

    std::unique_ptr<jet::TableLoader> loader_;
    std::unique_ptr<CompareDatabase::RowWriter> writer_;
    std::vector<std::vector<Value>> batch_;
};

// Below this many items a part costs more than it saves.
constexpr std::size_t kItemsPerPart = 256;

// Runs work(first, end) over [0, count) in contiguous parts side by side in the pool, and
// `alongside` in the calling thread meanwhile (which then takes what parts are left); the first
// failure in order (`alongside` first) goes on to the caller, once every part has ended.
template <class F, class G>
void sideBySide(std::size_t count, WorkerPool& pool, F&& work, G&& alongside, bool hasAlongside) {
    const std::size_t parts = pool.partsFor(count, kItemsPerPart);
    if (parts <= 1 && !hasAlongside) {
        work(std::size_t{0}, count);
        return;
    }
    const std::function<void(std::size_t)> part = [&](std::size_t t) {
        work(count * t / parts, count * (t + 1) / parts);
    };
    if (hasAlongside) {
        pool.runAlongside(parts, part, alongside);
    } else {
        pool.run(parts, part);
    }
}

// Writes the matcher's results into the result tables as they come, each key as the text the
// result tables store. Where the tables are filled in one go, the rows of a batch are made and
// encoded side by side in threads while the calling thread places the batch before, in order.
class ResultWriter : public MatchSink {
public:
    ResultWriter(CompareDatabase& db, const std::vector<std::string>& fields, double runDate,
                 ComparisonRun::Writing writing, WorkerPool& pool)
        : fields_(fields), names_(textValues(fields)), day_(Value::date(runDate)), pool_(pool),
          change_(db, WorkTables::kChange, writing),
          changeField_(db, WorkTables::kChangeField, writing),
          history_(db, WorkTables::kHistory, writing),
          addDelete_(db, WorkTables::kAddDelete, writing),
          changeRow_(change_.table(), {"KeyValue", "Changed", "ChangeFlag"}),
          fieldRow_(changeField_.table(), {"KeyValue", "FieldName"}),
          historyRow_(history_.table(), {"KeyValue", "FieldName", "hDate"}),
          addDeleteRow_(addDelete_.table(), {"KeyValue", "Deleted"}) {
        const Value yes = Value::boolean(true);
        const Value no = Value::boolean(false);
        if (const jet::TableLoader* t = change_.loader()) {
            changeRows_[0] = pattern(*t, {{"Changed", yes}, {"ChangeFlag", no}}, {"KeyValue"});
            changeRows_[1] = pattern(*t, {{"Changed", yes}, {"ChangeFlag", yes}}, {"KeyValue"});
        }
        if (const jet::TableLoader* t = changeField_.loader()) {
            fieldRows_ = pattern(*t, {}, {"KeyValue", "FieldName"});
        }
        if (const jet::TableLoader* t = history_.loader()) {
            historyRows_ = pattern(*t, {{"hDate", day_}}, {"KeyValue", "FieldName"});
        }
        if (const jet::TableLoader* t = addDelete_.loader()) {
            addDeleteRows_[0] = pattern(*t, {{"Deleted", no}}, {"KeyValue"});
            addDeleteRows_[1] = pattern(*t, {{"Deleted", yes}}, {"KeyValue"});
        }
    }

    void changed(const Value& key1, const Value&, std::size_t field, bool flag) override {
        placePending();
        const Value key = Value::text(KeyText::of(key1).value_or(""));
        const Value& name = names_.at(field);
        change_.append(changeRow_.make({key, Value::boolean(true), Value::boolean(flag)}));
        changeField_.append(fieldRow_.make({key, name}));
        history_.append(historyRow_.make({key, name, day_}));
        ++changed_;
    }
    void added(const Value& key) override {
        placePending();
        addDelete_.append(
            addDeleteRow_.make({textOrNull(KeyText::of(key)), Value::boolean(false)}));
        ++added_;
    }
    void deleted(const Value& key) override {
        placePending();
        addDelete_.append(addDeleteRow_.make({textOrNull(KeyText::of(key)), Value::boolean(true)}));
        ++deleted_;
    }

    void changedMany(std::span<const Change> changes) override {
        jet::TableLoader* change = change_.loader();
        jet::TableLoader* field = changeField_.loader();
        jet::TableLoader* history = history_.loader();
        if (change == nullptr || field == nullptr || history == nullptr) {
            MatchSink::changedMany(changes);
            return;
        }
        const std::size_t n = changes.size();
        Batch& batch = next(n, {change, field, history});
        encodeAlongside(n, [&](std::size_t first, std::size_t end) {
            std::vector<jet::TableLoader::Packed>& out = batch.part(first);
            thread_local std::string key;
            for (std::size_t i = first; i < end; ++i) {
                const Change& c = changes[i];
                if (!KeyText::into(*c.key1, key)) {
                    key.clear();
                }
                const std::string* const texts[] = {&key, &fields_.at(c.field)};
                const std::span<const std::string* const> keyOnly(texts, 1);
                change->encode(changeRows_[c.changeFlag ? 1 : 0], keyOnly, out[0]);
                field->encode(fieldRows_, texts, out[1]);
                history->encode(historyRows_, texts, out[2]);
            }
        });
        changed_ += static_cast<long>(n);
    }
    void addedMany(std::span<const MatchRecord> records) override { listed(records, false); }
    void deletedMany(std::span<const MatchRecord> records) override { listed(records, true); }

    // Once the sources read the file as it was frozen, the rows of the batch given last are
    // placed while `work` reads and encodes the next one in another thread (with the pool).
    void readsFrozen(bool frozen) {
        overlap_ = frozen && pool_.threads() > 1 && change_.loader() != nullptr &&
                   changeField_.loader() != nullptr && history_.loader() != nullptr &&
                   addDelete_.loader() != nullptr;
    }
    void whileWriting(const std::function<void()>& work) override {
        if (!overlap_ || batches_[nextBatch_ ^ 1].count == 0) {
            work();
            return;
        }
        overlapping_ = true;
        encodedAside_ = false;
        // The placing takes a CPU of its own; once it is done, the calling thread helps with
        // the reading and encoding.
        pool_.holdBack(pool_.threads() > 2 ? 1 : 0);
        std::exception_ptr failed;
        try {
            pool_.runAside(work, [this] { placePending(); });
        } catch (...) {
            failed = std::current_exception();
        }
        pool_.holdBack(0);
        overlapping_ = false;
        if (encodedAside_) {
            nextBatch_ ^= 1;
        }
        if (failed) {
            std::rethrow_exception(failed);
        }
    }

    void finish() {
        placePending();
        change_.finish(pool_.threads());
        changeField_.finish(pool_.threads());
        history_.finish(pool_.threads());
        addDelete_.finish(pool_.threads());
    }

    long changedCount() const { return changed_; }
    long addedCount() const { return added_; }
    long deletedCount() const { return deleted_; }

private:
    void listed(std::span<const MatchRecord> records, bool deleted) {
        jet::TableLoader* addDelete = addDelete_.loader();
        if (addDelete == nullptr) {
            if (deleted) {
                MatchSink::deletedMany(records);
            } else {
                MatchSink::addedMany(records);
            }
            return;
        }
        const std::size_t n = records.size();
        Batch& batch = next(n, {addDelete});
        const jet::TableLoader::Pattern& rows = addDeleteRows_[deleted ? 1 : 0];
        encodeAlongside(n, [&](std::size_t first, std::size_t end) {
            jet::TableLoader::Packed& out = batch.part(first).front();
            thread_local std::string key;
            for (std::size_t i = first; i < end; ++i) {
                const std::string* const texts[] = {KeyText::into(records[i].key, key) ? &key
                                                                                       : nullptr};
                addDelete->encode(rows, texts, out);
            }
        });
        (deleted ? deleted_ : added_) += static_cast<long>(n);
    }

    // Rows encoded and waiting to be placed, in parts of the batch as the threads took them:
    // each part's rows of each table packed together, the parts placed in the batch's order.
    struct Batch {
        struct Part {
            std::size_t first = 0;                        // the part's first item
            std::vector<jet::TableLoader::Packed> tables; // by tables' order
        };
        std::vector<jet::TableLoader*> tables; // where the rows go, in the order they are placed
        std::size_t count = 0;                 // items encoded and not yet placed
        std::vector<Part> parts;
        std::atomic<std::size_t> nextPart{0};

        // The packed rows of the part starting at item `first`, emptied.
        std::vector<jet::TableLoader::Packed>& part(std::size_t first) {
            Part& p = parts.at(nextPart.fetch_add(1));
            p.first = first;
            p.tables.resize(tables.size());
            for (jet::TableLoader::Packed& t : p.tables) {
                t.clear();
            }
            return p.tables;
        }
    };
    // The batch to encode `items` into next, its rows going to `tables`; the other one may
    // still wait to be placed.
    Batch& next(std::size_t items, std::initializer_list<jet::TableLoader*> tables) {
        Batch& b = batches_[nextBatch_];
        b.tables.assign(tables);
        // As many parts as sideBySide() makes of the batch.
        const std::size_t parts = std::max<std::size_t>(1, pool_.partsFor(items, kItemsPerPart));
        if (b.parts.size() < parts) {
            b.parts.resize(parts);
        }
        b.count = items;
        b.nextPart = 0;
        return b;
    }
    // Encodes the batch next() gave (`work` over [0, items)) while the waiting one is placed;
    // then it waits in turn.
    template <class F> void encodeAlongside(std::size_t items, F&& work) {
        if (overlapping_) {
            // The calling thread places the waiting batch meanwhile (whileWriting).
            if (encodedAside_) {
                throw std::logic_error("ResultWriter: two batches given within one step");
            }
            sideBySide(
                items, pool_, work, [] {}, false);
            encodedAside_ = true;
            return;
        }
        Batch& waiting = batches_[nextBatch_ ^ 1];
        const bool place = waiting.count > 0;
        sideBySide(
            items, pool_, work, [this] { placePending(); }, place);
        nextBatch_ ^= 1;
    }
    // Each table's rows of the batch in their order, one table after the other, so that a
    // loader mostly goes on filling the page it filled last.
    void placePending() {
        Batch& b = batches_[nextBatch_ ^ 1];
        if (b.count == 0) {
            return;
        }
        const std::size_t used = b.nextPart;
        std::sort(b.parts.begin(), b.parts.begin() + static_cast<std::ptrdiff_t>(used),
                  [](const Batch::Part& x, const Batch::Part& y) { return x.first < y.first; });
        for (std::size_t t = 0; t < b.tables.size(); ++t) {
            for (std::size_t p = 0; p < used; ++p) {
                b.tables[t]->append(b.parts[p].tables[t]);
            }
        }
        b.count = 0;
    }

    static std::vector<Value> textValues(const std::vector<std::string>& texts) {
        std::vector<Value> out;
        for (const std::string& t : texts) {
            out.push_back(Value::text(t));
        }
        return out;
    }

    const std::vector<std::string> fields_;
    const std::vector<Value> names_; // the fields' names as the rows take them, made once
    const Value day_;
    WorkerPool& pool_;
    Batch batches_[2];
    std::size_t nextBatch_ = 0;
    bool overlap_ = false;      // whileWriting() may place and read at once
    bool overlapping_ = false;  // it does now: batches are only encoded
    bool encodedAside_ = false; // a batch was encoded meanwhile
    ResultTable change_;
    ResultTable changeField_;
    ResultTable history_;
    ResultTable addDelete_;
    RowMaker changeRow_;
    RowMaker fieldRow_;
    RowMaker historyRow_;
    RowMaker addDeleteRow_;
    // The rows of the tables filled in one go, by the Yes/No value that tells them apart.
    jet::TableLoader::Pattern changeRows_[2]; // by ChangeFlag
    jet::TableLoader::Pattern fieldRows_;
    jet::TableLoader::Pattern historyRows_;
    jet::TableLoader::Pattern addDeleteRows_[2]; // by Deleted
    long changed_ = 0;
    long added_ = 0;
    long deleted_ = 0;
};

// Leaves the run's atomic change when the matcher refused the tables, taking back the emptied
// tables.
struct Refused {};

} // namespace

RunResult ComparisonRun::run(CompareDatabase& db, const RunSetup& setup, double runDate,
                             CompareReporter& reporter, Writing writing) {
    RunResult result;
    RunPlan plan = RunChecks::check(setup);
    result.notes = plan.notes;
    if (!plan.ok()) {
        result.problems = plan.problems;
        return result;
    }
    for (const auto& c : plan.compared) {
        result.fields.push_back(c.name);
    }

    auto t1 = db.findExact(setup.table1);
    auto t2 = db.findExact(setup.table2);
    if (!t1 || !t2) {
        result.problems.push_back("Table " +
                                  std::string(!t1 ? "1 (" + setup.table1 : "2 (" + setup.table2) +
                                  ") not defined in database.");
        return result;
    }
    std::vector<int> compared1;
    std::vector<int> compared2;
    for (const auto& c : plan.compared) {
        compared1.push_back(c.position1);
        compared2.push_back(c.position2);
    }
    int change1 = plan.changeSide == TableSide::Table1 ? plan.changePosition : -1;
    int change2 = plan.changeSide == TableSide::Table2 ? plan.changePosition : -1;

    auto jet = db.jet();
    WorkerPool pool(JetMatchSource::allowedCpus());
    JetMatchSource source1(jet, t1, plan.key1, compared1, change1);
    JetMatchSource source2(jet, t2, plan.key2, compared2, change2);
    source1.useWorkers(&pool);
    source2.useWorkers(&pool);
    // Fields stored alike in both tables are digested by their stored bytes: pairs stored
    // differently are compared value by value anyway.
    const bool storedAlike = source1.storesLike(source2);
    source1.digestStoredValues(storedAlike);
    source2.digestStoredValues(storedAlike);

    BatchFetcher fetch = [&](TableSide side, std::span<const RowId> ids, bool keyOnly,
                             std::span<MatchRecord> out) {
        (side == TableSide::Table1 ? source1 : source2).fetchMany(ids, keyOnly, out);
    };

    MatchOptions options;
    options.comparedCount = plan.compared.size();
    options.pool = &pool;
    options.comparePairs = [&](std::span<const RowId> ids1, std::span<const RowId> ids2,
                               std::size_t compared, std::span<std::size_t> differs,
                               std::span<MatchRecord> out1, std::span<MatchRecord> out2) {
        source1.comparePairs(source2, ids1, ids2, compared, differs, out1, out2);
    };
    const auto& header = jet->header();
    options.join =
        KeyJoin(KeyJoin::forSortOrder(jet->jet4(), header.sortOrder, header.sortVersion));
    options.progress = [&reporter](const MatchProgress& p) {
        RunProgress r;
        r.step = p.phase == MatchProgress::Phase::ReadingTable2   ? RunProgress::Step::ReadingTable2
                 : p.phase == MatchProgress::Phase::ReadingTable1 ? RunProgress::Step::ReadingTable1
                                                                  : RunProgress::Step::Listing;
        r.done = p.done;
        r.total = p.total;
        reporter.progress(r);
        reporter.yield();
    };
    RecordMatcher matcher(std::move(options));

    // The tables are emptied and the rows written as the matcher lists them, all in one atomic
    // change; a refusal of the matcher takes the emptying back.
    try {
        db.atomically([&] {
            db.deleteAll(WorkTables::kChange);
            db.deleteAll(WorkTables::kChangeField);
            db.deleteAll(WorkTables::kAddDelete);
            ResultWriter out(db, result.fields, runDate, writing, pool);
            // The tables compared are only read from here on, and the result tables only
            // written: the sources read the file as it is now, beside the writing, unless
            // that would hold many changed pages in memory (emptied tables of a run before).
            constexpr std::size_t kFrozenBytes = std::size_t{2} << 20;
            std::shared_ptr<const jet::Pager::Frozen> frozen = jet->pager().freeze(kFrozenBytes);
            source1.readFrozen(frozen);
            source2.readFrozen(frozen);
            out.readsFrozen(frozen != nullptr);
            result.outcome = matcher.run(source1, source2, fetch, out);
            source1.readFrozen(nullptr);
            source2.readFrozen(nullptr);
            out.readsFrozen(false);
            frozen.reset();
            if (!result.outcome.completed) {
                throw Refused{};
            }
            // What is left is to finish the tables and commit (the caller's groups around the
            // run commit it as it is): the result pages, held in memory all through the run,
            // stay there rather than go to the spill file at each commit only to be read back.
            jet->pager().holdChangedPages();
            reporter.progress({RunProgress::Step::Writing, 0, -1});
            reporter.yield();
            out.finish();
            result.changed = out.changedCount();
            result.added = out.addedCount();
            result.deleted = out.deletedCount();
        });
    } catch (const Refused&) {
        result.problems =
            result.outcome.problemMessages(setup.table1, setup.table2, setup.keyField);
        return result;
    }
    result.ran = true;
    reporter.progress({RunProgress::Step::Done, 0, -1});
    reporter.yield();
    return result;
}

} // namespace corvane::engine
