// The case tables below leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "../jet/PagerTestFiles.h"
#include "TestPaths.h"
#include "db/Database.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"
#include "db/jet/file/Journal.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/index/IndexSeek.h"
#include "db/jet/space/SpaceChecker.h"
#include "engine/CompareDatabase.h"
#include "engine/CompareModule.h"
#include "engine/WorkTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <sched.h>

// A run's result rows written in bulk (tables filled page by page, tChange's index built from its
// entries) give the same work tables as the same run written through the engine's inserts, row
// for row and in the same order, with every index right.

namespace corvane::engine {
namespace {

using Rows = std::vector<std::vector<Value>>;

struct Quiet : CompareReporter {
    Answer message(const Message&) override { return Answer::Ok; }
};

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A pair of tables: `count` records in Table 2; in Table 1 a share changed (one of two fields),
// some left out (deleted records) and some new ones (added records), and a Null key in both.
struct Pair {
    const char* name;
    int count;
    bool textKeys; // "k" and the number, spelled "K" in Table 2 for some: they pair all the same
    bool shuffled; // Table 2 stored in no key order
    int runs = 1;  // runs on the same file before the tables are compared
    bool memoInAddDelete = false; // tAddDelete made by hand, with a Memo field
    unsigned cpus = 0;            // the run allowed only so many CPUs (0: all)
};

// Lets the calling thread, and the threads it starts, run on the first `count` CPUs it may use
// now, until the end of the scope (nothing changes where it may use no more than that).
class FewerCpus {
public:
    explicit FewerCpus(unsigned count) {
        if (count == 0 || sched_getaffinity(0, sizeof before_, &before_) != 0) {
            return;
        }
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        unsigned kept = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &fewer);
                ++kept;
            }
        }
        changed_ = sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    ~FewerCpus() {
        if (changed_) {
            sched_setaffinity(0, sizeof before_, &before_);
        }
    }
    FewerCpus(const FewerCpus&) = delete;
    FewerCpus& operator=(const FewerCpus&) = delete;

private:
    cpu_set_t before_{};
    bool changed_ = false;
};

Value keyOf(const Pair& p, int id, bool table2) {
    if (!p.textKeys) {
        return Value::longInt(id);
    }
    const bool upper = table2 && mix(static_cast<std::uint64_t>(id) * 7) % 3 == 0;
    return Value::text((upper ? "K" : "k") + std::to_string(id));
}

std::string makePair(const Pair& p, const std::string& name) {
    const std::string path = (test::scratchDir(name) / "pair.mdb").string();
    jet::NewDatabase::create(path);
    auto db = CompareDatabase::open(path);
    const std::uint8_t keyType = p.textKeys ? dbText : dbLong;
    const std::vector<jet::NewColumn> fields = {{"K", keyType, 20, true, false},
                                                {"Name", dbText, 30, true, false},
                                                {"Qty", dbLong, 0, false, false}};
    db->schema().createTable("T1", fields);
    db->schema().createTable("T2", fields);
    if (p.memoInAddDelete) {
        db->schema().createTable("tAddDelete", {{"KeyValue", dbText, 255, true, false},
                                                {"Deleted", dbBoolean, 0, false, false},
                                                {"Note", dbMemo, 0, true, false}});
    }
    std::vector<int> order2(static_cast<std::size_t>(p.count));
    std::iota(order2.begin(), order2.end(), 1);
    if (p.shuffled) {
        std::sort(order2.begin(), order2.end(), [](int a, int b) {
            return mix(static_cast<std::uint64_t>(a)) < mix(static_cast<std::uint64_t>(b));
        });
    }
    db->atomically([&] {
        auto w2 = db->writer("T2");
        for (int id : order2) {
            w2->insertRow({keyOf(p, id, true), Value::text("name " + std::to_string(id)),
                           Value::longInt(id % 97)});
        }
        w2->insertRow({Value::null(), Value::text("no key"), Value::longInt(0)});
        auto w1 = db->writer("T1");
        for (int id = 1; id <= p.count + p.count / 10; ++id) {
            const std::uint64_t r = mix(static_cast<std::uint64_t>(id)) % 100;
            if (id <= p.count && r < 8) {
                continue; // deleted
            }
            std::string text = "name " + std::to_string(id);
            std::int32_t qty = id % 97;
            if (id <= p.count && r < 30) {
                text += " (new)";
            } else if (id <= p.count && r < 45) {
                qty += 1;
            }
            w1->insertRow({keyOf(p, id, false), Value::text(text), Value::longInt(qty)});
        }
        w1->insertRow({Value::null(), Value::text("no key"), Value::longInt(0)});
    });
    return path;
}

Rows rowsOf(const std::string& path, const std::string& table) {
    auto db = jet::JetDatabase::open(path);
    auto t = db->findTable(table);
    Rows out;
    if (!t) {
        ADD_FAILURE() << "no table " << table;
        return out;
    }
    for (auto scan = db->scan(t); scan.next();) {
        std::vector<Value> row;
        for (std::size_t i = 0; i < t->columns.size(); ++i) {
            row.push_back(scan.value(i));
        }
        out.push_back(std::move(row));
    }
    return out;
}

void sortRows(Rows& rows) {
    auto text = [](const std::vector<Value>& row) {
        std::string all;
        for (const Value& v : row) {
            all += v.debugString() + "\x1f";
        }
        return all;
    };
    std::sort(rows.begin(), rows.end(),
              [&](const auto& a, const auto& b) { return text(a) < text(b); });
}

RunResult runAll(const std::string& path, const Pair& p, ComparisonRun::Writing writing) {
    RunResult last;
    for (int i = 0; i < p.runs; ++i) {
        Quiet reporter;
        CompareModule module(reporter);
        module.today = [] { return 45366.0; };
        module.resultWriting = writing;
        module.databaseSelectionOk(path);
        EXPECT_TRUE(module.tableNamesOk("T1", "T2", "K"));
        auto result = module.fieldCompareOk("K", "Altered");
        EXPECT_TRUE(result && result->ran);
        if (result) {
            last = *result;
        }
    }
    return last;
}

TEST(ResultWriting, BulkGivesTheTablesOfTheRowByRowPath) {
    const std::vector<Pair> pairs = {
        {"Long keys in key order", 6000, false, false},
        {"changed records in several batches, each placed while the next is read", 20000, false,
         false},
        {"Long keys in no order (looked up by hash)", 6000, false, true},
        {"text keys, letter case differing between the tables", 5000, true, false},
        {"text keys in no order", 5000, true, true},
        {"a second run: emptied tables filled again, tHistory added to", 3000, false, true, 2},
        {"a work table the loader cannot fill is written row by row", 2000, false, false, 1, true},
        {"two CPUs: a batch cut into more parts than there are threads", 30000, false, false, 1,
         false, 2},
    };
    int n = 0;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        const std::string bulk = makePair(p, "ResultWritingBulk" + std::to_string(n));
        const std::string rows = makePair(p, "ResultWritingRows" + std::to_string(n));
        ++n;
        RunResult a;
        {
            const FewerCpus fewer(p.cpus);
            a = runAll(bulk, p, ComparisonRun::Writing::Bulk);
        }
        RunResult b = runAll(rows, p, ComparisonRun::Writing::RowByRow);
        EXPECT_GT(a.changed, p.count / 4);
        EXPECT_GT(a.added, 0);
        EXPECT_GT(a.deleted, 0);
        EXPECT_EQ(a.changed, b.changed);
        EXPECT_EQ(a.added, b.added);
        EXPECT_EQ(a.deleted, b.deleted);
        for (const char* table : {WorkTables::kChange, WorkTables::kChangeField,
                                  WorkTables::kHistory, WorkTables::kAddDelete}) {
            Rows got = rowsOf(bulk, table);
            Rows want = rowsOf(rows, table);
            if (p.runs > 1 && std::string(table) == WorkTables::kHistory) {
                // Which freed pages tHistory's new rows take (and so their order after the
                // earlier runs' rows) depends on the order the tables ask for pages in.
                sortRows(got);
                sortRows(want);
            }
            EXPECT_EQ(got.size(), want.size()) << table;
            EXPECT_TRUE(got == want) << table << ": the rows differ";
        }
        EXPECT_EQ(rowsOf(bulk, WorkTables::kHistory).size(),
                  static_cast<std::size_t>(a.changed * p.runs));
        for (const std::string& path : {bulk, rows}) {
            auto db = jet::JetDatabase::open(path);
            for (const std::string& problem : jet::IndexChecker::checkAll(*db)) {
                ADD_FAILURE() << path << ": " << problem;
            }
        }
        // The engine finds tChange's keys through the index as written.
        auto db = jet::JetDatabase::open(bulk);
        auto change = db->findTable(WorkTables::kChange);
        ASSERT_TRUE(change);
        auto index = jet::IndexSeek::onColumn(*change, 0);
        ASSERT_TRUE(index);
        const Rows changes = rowsOf(bulk, WorkTables::kChange);
        for (std::size_t i = 0; i < changes.size(); i += changes.size() / 7 + 1) {
            auto found = jet::IndexSeek::find(*db, *change, *index, changes[i][0]);
            EXPECT_TRUE(found && found->size() == 1) << changes[i][0].asText();
        }
    }
}

// A run whose process is killed at a step of its commit: the next open finds the work tables
// as they were before the run or as the whole run left them, never a part, with every index
// and page accounted for.
TEST(ResultWriting, ARunKilledAtAStepOfItsCommitLeavesTheTablesBeforeOrAfter) {
    const Pair p{"killed", 3000, true, true};
    const std::string reference = makePair(p, "ResultWritingKillReference");
    runAll(reference, p, ComparisonRun::Writing::Bulk);
    const char* tables[] = {WorkTables::kChange, WorkTables::kChangeField, WorkTables::kHistory,
                            WorkTables::kAddDelete};
    using Step = jet::Pager::CommitStep;
    for (Step step : {Step::JournalWritten, Step::JournalSynced, Step::PagesHalfWritten,
                      Step::PagesWritten, Step::FileSynced, Step::JournalRemoved}) {
        SCOPED_TRACE(test::commitStepName(step));
        const std::string path = makePair(p, "ResultWritingKill" + test::commitStepName(step));
        const int status = test::runInChild([&] {
            Quiet reporter;
            CompareModule module(reporter);
            module.today = [] { return 45366.0; };
            module.databaseSelectionOk(path);
            if (!module.tableNamesOk("T1", "T2", "K")) {
                return 1;
            }
            // The run's own commit is the next one.
            auto own = db::Database::open(path);
            own->jet().pager().setCommitHook([step](Step s) {
                if (s == step) {
                    ::raise(SIGKILL);
                }
            });
            module.fieldCompareOk("K", "Altered");
            return 2;
        });
        ASSERT_EQ(status, 128 + SIGKILL);
        const bool after = step == Step::JournalRemoved;
        {
            auto db = jet::JetDatabase::open(path, jet::Pager::Mode::ReadWrite);
            for (const std::string& problem : jet::IndexChecker::checkAll(*db)) {
                ADD_FAILURE() << problem;
            }
            for (const std::string& problem : jet::SpaceChecker::check(*db).problems) {
                ADD_FAILURE() << problem;
            }
        }
        EXPECT_FALSE(std::filesystem::exists(
            jet::Journal::pathFor(std::filesystem::canonical(path).string())));
        for (const char* table : tables) {
            const Rows now = rowsOf(path, table);
            if (after) {
                EXPECT_TRUE(now == rowsOf(reference, table)) << table;
            } else {
                EXPECT_TRUE(now.empty()) << table << " holds " << now.size() << " rows";
            }
        }
    }
}

} // namespace
} // namespace corvane::engine
