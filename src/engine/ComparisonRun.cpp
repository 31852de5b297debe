#include "engine/ComparisonRun.h"

#include "core/DbError.h"
#include "engine/JetMatchSource.h"
#include "engine/KeyText.h"
#include "engine/RecordMatcher.h"
#include "engine/WorkTables.h"

namespace corvane::engine {

namespace {

using engine::WorkTables;

// Gathers the matcher's results as the texts the result tables store.
class RowCollector : public MatchSink {
public:
    explicit RowCollector(ComparisonRun::Rows& rows) : rows_(rows) {}

    void changed(const Value& key1, const Value&, std::size_t field, bool flag) override {
        rows_.changes.push_back({KeyText::of(key1).value_or(""), field, flag});
    }
    void added(const Value& key) override { rows_.added.push_back(KeyText::of(key)); }
    void deleted(const Value& key) override { rows_.deleted.push_back(KeyText::of(key)); }

private:
    ComparisonRun::Rows& rows_;
};

// A row for `table` with the named columns set; the others Null.
class RowMaker {
public:
    RowMaker(const jet::TableLayout& table, std::initializer_list<const char*> names)
        : width_(table.columns.size()) {
        for (const char* n : names) {
            int p = table.findColumn(n);
            if (p < 0) {
                throw DbError(err::UnknownName,
                              "The work table " + table.name + " has no field " + n + ".");
            }
            positions_.push_back(static_cast<std::size_t>(p));
        }
    }

    std::vector<Value> make(std::initializer_list<Value> values) const {
        std::vector<Value> row(width_);
        std::size_t i = 0;
        for (const Value& v : values) {
            row[positions_[i++]] = v;
        }
        return row;
    }

private:
    std::size_t width_;
    std::vector<std::size_t> positions_;
};

Value textOrNull(const std::optional<std::string>& s) {
    return s ? Value::text(*s) : Value();
}

} // namespace

RunResult ComparisonRun::run(CompareDatabase& db, const RunSetup& setup, double runDate,
                             CompareReporter& reporter) {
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
    JetMatchSource source1(jet, t1, plan.key1, compared1, change1);
    JetMatchSource source2(jet, t2, plan.key2, compared2, change2);

    Rows rows;
    RowCollector collector(rows);
    BatchFetcher fetch = [&](TableSide side, std::span<const RowId> ids, bool keyOnly,
                             std::span<MatchRecord> out) {
        (side == TableSide::Table1 ? source1 : source2).fetchMany(ids, keyOnly, out);
    };

    MatchOptions options;
    options.comparedCount = plan.compared.size();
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
    result.outcome = matcher.run(source1, source2, fetch, collector);
    if (!result.outcome.completed) {
        result.problems =
            result.outcome.problemMessages(setup.table1, setup.table2, setup.keyField);
        return result;
    }

    reporter.progress(
        {RunProgress::Step::Writing, 0,
         static_cast<long>(rows.changes.size() + rows.added.size() + rows.deleted.size())});
    reporter.yield();
    write(db, rows, result.fields, runDate);
    result.ran = true;
    result.changed = static_cast<long>(rows.changes.size());
    result.added = static_cast<long>(rows.added.size());
    result.deleted = static_cast<long>(rows.deleted.size());
    reporter.progress({RunProgress::Step::Done, 0, -1});
    reporter.yield();
    return result;
}

void ComparisonRun::write(CompareDatabase& db, const Rows& rows,
                          const std::vector<std::string>& fields, double runDate) {
    db.atomically([&] {
        db.deleteAll(WorkTables::kChange);
        db.deleteAll(WorkTables::kChangeField);
        auto change = db.writer(WorkTables::kChange);
        auto changeField = db.writer(WorkTables::kChangeField);
        auto history = db.writer(WorkTables::kHistory);
        RowMaker changeRow(change->table(), {"KeyValue", "Changed", "ChangeFlag"});
        RowMaker fieldRow(changeField->table(), {"KeyValue", "FieldName"});
        RowMaker historyRow(history->table(), {"KeyValue", "FieldName", "hDate"});
        const Value day = Value::date(runDate);
        std::vector<std::vector<Value>> changes;
        std::vector<std::vector<Value>> changeFields;
        std::vector<std::vector<Value>> histories;
        changes.reserve(rows.changes.size());
        changeFields.reserve(rows.changes.size());
        histories.reserve(rows.changes.size());
        for (const auto& c : rows.changes) {
            Value key = Value::text(c.key);
            Value name = Value::text(fields.at(c.field));
            changes.push_back(changeRow.make({key, Value::boolean(true), Value::boolean(c.flag)}));
            changeFields.push_back(fieldRow.make({key, name}));
            histories.push_back(historyRow.make({key, name, day}));
        }
        change->insertRows(changes);
        changeField->insertRows(changeFields);
        history->insertRows(histories);

        db.deleteAll(WorkTables::kAddDelete);
        auto addDelete = db.writer(WorkTables::kAddDelete);
        RowMaker addDeleteRow(addDelete->table(), {"KeyValue", "Deleted"});
        std::vector<std::vector<Value>> addDeletes;
        addDeletes.reserve(rows.added.size() + rows.deleted.size());
        for (const auto& k : rows.added) {
            addDeletes.push_back(addDeleteRow.make({textOrNull(k), Value::boolean(false)}));
        }
        for (const auto& k : rows.deleted) {
            addDeletes.push_back(addDeleteRow.make({textOrNull(k), Value::boolean(true)}));
        }
        addDelete->insertRows(addDeletes);
    });
}

} // namespace corvane::engine
