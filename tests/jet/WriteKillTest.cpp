// Grouped writes on a real Jet file, with the writer process killed in the middle: at each step
// of the commit and at random moments. Whatever moment the kill hits, the next open finds either
// the file as it was before the group or the whole group written, never a part of it: the
// user's tables read exactly as before, the catalog and every index agree with the rows, every
// page is accounted for as before, and mdb-reader and mdbtools read the same file.

#include "OtherReaders.h"
#include "PagerTestFiles.h"
#include "TestPaths.h"
#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/file/Journal.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/schema/SchemaWriter.h"
#include "db/jet/space/SpaceChecker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <numeric>
#include <random>
#include <thread>

#include <sys/prctl.h>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;
using Step = Pager::CommitStep;

const fs::path& fixture() {
    static const fs::path f = test::fixturesDir() / "generated" / "compare-basic.mdb";
    return f;
}

// ---- What a file holds ----------------------------------------------------------------------

struct TableRows {
    std::vector<std::string> fields;
    std::uint32_t storedCount = 0;        // the row count in the definition
    std::vector<std::vector<Value>> rows; // in stored order
    bool operator==(const TableRows&) const = default;
};
using Contents = std::map<std::string, TableRows>;

TableRows readTable(const std::shared_ptr<JetDatabase>& db, const std::string& name) {
    auto t = db->findTable(name);
    TableRows out;
    for (const auto& c : t->columns) {
        out.fields.push_back(c.name);
    }
    out.storedCount = t->rowCount;
    TableScanner scan = db->scan(t);
    while (scan.next()) {
        std::vector<Value> row;
        for (std::size_t k = 0; k < t->columns.size(); ++k) {
            row.push_back(scan.value(k));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Every user table, by name.
Contents userTables(const std::shared_ptr<JetDatabase>& db) {
    Contents out;
    for (const auto& e : db->tables()) {
        if (!e.system && e.type == 1) {
            out.emplace(e.name, readTable(db, e.name));
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) {
        s += l + "\n";
    }
    return s;
}

// Where two versions of a table first part, for a readable failure.
std::string firstDifference(const TableRows& got, const TableRows& want) {
    if (got.fields != want.fields) {
        return "fields differ";
    }
    if (got.storedCount != want.storedCount) {
        return "stored row count " + std::to_string(got.storedCount) + ", want " +
               std::to_string(want.storedCount);
    }
    for (std::size_t r = 0; r < std::min(got.rows.size(), want.rows.size()); ++r) {
        for (std::size_t k = 0; k < want.fields.size(); ++k) {
            if (!(got.rows[r][k] == want.rows[r][k])) {
                return "row " + std::to_string(r) + " field " + want.fields[k] + ": " +
                       got.rows[r][k].debugString() + ", want " + want.rows[r][k].debugString();
            }
        }
    }
    return std::to_string(got.rows.size()) + " rows, want " + std::to_string(want.rows.size());
}

void expectSame(const Contents& got, const Contents& want) {
    std::vector<std::string> gotNames, wantNames;
    for (const auto& [name, rows] : got) {
        gotNames.push_back(name);
    }
    for (const auto& [name, rows] : want) {
        wantNames.push_back(name);
    }
    ASSERT_EQ(gotNames, wantNames) << "user tables";
    for (const auto& [name, rows] : want) {
        const TableRows& g = got.at(name);
        EXPECT_TRUE(g == rows) << name << ": " << firstDifference(g, rows);
    }
}

// ---- The grouped writes ---------------------------------------------------------------------

// A table with a primary key, filled with kRows rows of Text, Memo, Long and Date values: the
// values of row i are a function of i, so the whole table can be checked after a kill.
constexpr const char* kBulk = "tKillBulk";
constexpr int kRows = 20000;

NewColumn field(const char* name, std::uint8_t type, std::uint16_t size = 0) {
    NewColumn f;
    f.name = name;
    f.type = type;
    f.size = size;
    return f;
}

NewIndex primaryKey(const char* field) {
    NewIndex k;
    k.name = "PrimaryKey";
    k.fields = {field};
    k.primary = true;
    k.unique = true;
    return k;
}

std::vector<NewColumn> bulkFields() {
    NewColumn id = field("ID", dbLong);
    id.required = true;
    NewColumn note = field("Note", dbMemo);
    note.allowZeroLength = true;
    return {id, field("Name", dbText, 60), note, field("Amount", dbLong), field("Seen", dbDate)};
}

std::vector<Value> bulkRow(int i) {
    // Every 97th Memo runs over more than one page, every 13th is Null.
    std::string note = i % 13 == 0   ? std::string()
                       : i % 97 == 0 ? std::string(5000 + i % 3000, static_cast<char>('a' + i % 26))
                                     : "note " + std::to_string(i * 7);
    return {Value::longInt(i),
            Value::text("Name " + std::to_string(i) + (i % 3 == 0 ? " \xc3\xa9t\xc3\xa9" : "")),
            i % 13 == 0 ? Value::null() : Value::memo(note),
            i % 11 == 0 ? Value::null() : Value::longInt(i * 31 - 50000),
            Value::date(36526.0 + i / 4.0)};
}

void createAndFillBulk(const std::shared_ptr<JetDatabase>& db, IndexUpkeep& upkeep) {
    SchemaWriter(db, &upkeep).createTable(kBulk, bulkFields(), {primaryKey("ID")});
    TableWriter rows(db, db->findTable(kBulk));
    rows.setObserver(&upkeep);
    for (int i = 0; i < kRows; ++i) {
        rows.insertRow(bulkRow(i));
    }
}

// What a comparison run does to the user's Table 2 and a work table: the Yes/No field
// "Altered" appended to CustomersOld and set on some of its rows, and a work table with a
// primary key filled with one row per customer.
constexpr const char* kTable2 = "CustomersOld";
constexpr const char* kWork = "tChange";

// Every seventh customer is marked. Some of those rows hold a '' where the field does not
// allow it (the generated file has them); an update that leaves such a value alone is taken.
bool altered(const std::vector<Value>& row) {
    return row.at(0).asInt() % 7 == 0;
}

void alterAndFillWork(const std::shared_ptr<JetDatabase>& db, IndexUpkeep& upkeep) {
    SchemaWriter schema(db, &upkeep);
    schema.appendField(kTable2, field("Altered", dbBoolean));
    auto table2 = db->findTable(kTable2);
    TableWriter t2(db, table2);
    t2.setObserver(&upkeep);
    std::vector<std::pair<RowId, std::vector<Value>>> stored;
    TableScanner scan = db->scan(table2);
    while (scan.next()) {
        std::vector<Value> row;
        for (std::size_t k = 0; k < table2->columns.size(); ++k) {
            row.push_back(scan.value(k));
        }
        stored.emplace_back(scan.rowId(), std::move(row));
    }
    for (auto& [id, row] : stored) {
        if (altered(row)) {
            row.back() = Value::boolean(true);
            t2.updateRow(id, row);
        }
    }
    schema.createTable(
        kWork,
        {field("KeyValue", dbText), field("Changed", dbBoolean), field("ChangeFlag", dbBoolean)},
        {primaryKey("KeyValue")});
    TableWriter work(db, db->findTable(kWork));
    work.setObserver(&upkeep);
    for (const auto& [id, row] : stored) {
        work.insertRow({Value::text(std::to_string(row.at(0).asInt())),
                        Value::boolean(altered(row)), Value::boolean(false)});
    }
}

enum class Group { Bulk, AlterAndWork };

const char* groupName(Group g) {
    return g == Group::Bulk ? "bulk" : "alter";
}

// The group as one outer transaction; the commit hook, if any, is set first.
void writeGroup(const fs::path& file, Group group, Pager::CommitHook hook = {}) {
    auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    IndexUpkeep upkeep(db);
    db->pager().setCommitHook(std::move(hook));
    db->pager().begin();
    if (group == Group::Bulk) {
        createAndFillBulk(db, upkeep);
    } else {
        alterAndFillWork(db, upkeep);
    }
    db->pager().commit();
    db->pager().setCommitHook({});
}

// ---- The states a file may be in after a kill -----------------------------------------------

// The fixture's user tables, read once, and what each group makes of them.
const Contents& original() {
    static const Contents c = userTables(JetDatabase::open(fixture().string()));
    return c;
}

// How the fixture's pages are accounted for: a write and its undoing leave no page behind
// that nothing claims (the fixture has a few of those already).
const SpaceChecker::Report& originalSpace() {
    static const SpaceChecker::Report r =
        SpaceChecker::check(*JetDatabase::open(fixture().string()));
    return r;
}

TableRows bulkTable() {
    TableRows t;
    for (const auto& f : bulkFields()) {
        t.fields.push_back(f.name);
    }
    t.storedCount = kRows;
    for (int i = 0; i < kRows; ++i) {
        t.rows.push_back(bulkRow(i));
    }
    return t;
}

const Contents& afterGroup(Group group) {
    static const Contents bulk = [] {
        Contents c = original();
        c.emplace(kBulk, bulkTable());
        return c;
    }();
    static const Contents alter = [] {
        Contents c = original();
        TableRows& t2 = c.at(kTable2);
        TableRows work{{"KeyValue", "Changed", "ChangeFlag"}, t2.storedCount, {}};
        t2.fields.push_back("Altered");
        for (auto& row : t2.rows) {
            row.push_back(Value::boolean(altered(row)));
            work.rows.push_back({Value::text(std::to_string(row.at(0).asInt())),
                                 Value::boolean(altered(row)), Value::boolean(false)});
        }
        c.emplace(kWork, std::move(work));
        return c;
    }();
    return group == Group::Bulk ? bulk : alter;
}

// The tables a group writes are compared in the order of their key: an updated row that
// outgrew its page moves, and readers may then meet it elsewhere. Every other table must keep
// its stored order too.
void sortWritten(Contents& c) {
    for (const char* name : {kBulk, kTable2, kWork}) {
        auto it = c.find(name);
        if (it == c.end()) {
            continue;
        }
        auto& rows = it->second.rows;
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.at(0).isText() ? a.at(0).asText() < b.at(0).asText()
                                    : a.at(0).asInt() < b.at(0).asInt();
        });
    }
}

enum class State { Before, After, Neither };

std::ostream& operator<<(std::ostream& out, State s) {
    return out << (s == State::Before  ? "the state before the group"
                   : s == State::After ? "the state after the group"
                                       : "neither state");
}

// Opens the file (which plays back a journal a killed writer left), checks the catalog and
// every index against the rows and tells which state the user tables are in.
State recoveredState(const fs::path& file, Group group, Pager::Mode mode) {
    Contents now;
    try {
        auto db = JetDatabase::open(file.string(), mode);
        std::vector<std::string> problems = IndexChecker::checkAll(*db);
        EXPECT_TRUE(problems.empty()) << joined(problems);
        SpaceChecker::Report space = SpaceChecker::check(*db);
        EXPECT_TRUE(space.problems.empty()) << joined(space.problems);
        EXPECT_EQ(space.unclaimed, originalSpace().unclaimed) << "pages lost to the file";
        now = userTables(db);
    } catch (const DbError& e) {
        ADD_FAILURE() << "the file cannot be read after the kill: " << e.what();
        return State::Neither;
    }
    Contents before = original();
    Contents after = afterGroup(group);
    sortWritten(now);
    sortWritten(before);
    sortWritten(after);
    if (now == before) {
        return State::Before;
    }
    if (now == after) {
        return State::After;
    }
    // Neither: show how it differs from the nearer one.
    const Contents& want = now.size() == before.size() ? before : after;
    expectSame(now, want);
    return State::Neither;
}

// ---- The other readers ----------------------------------------------------------------------

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// mdb-reader's rows and mdbtools' counts of every table, system tables included, against ours
// (test-tools/oracle-compare.mjs), and mdbtools' table list against the state the file is in.
void checkWithOtherReaders(const fs::path& file, const std::vector<std::string>& present,
                           const std::vector<std::string>& absent) {
    if (!test::haveMdbReader() || !fs::exists(test::cliPath()) ||
        !test::haveCommand("mdb-tables")) {
        if (test::inCi()) {
            ADD_FAILURE() << "mdb-reader, mdbtools or corvane-cli missing in CI";
        } else {
            std::cout << "[ skipped  ] other readers not installed\n";
        }
        return;
    }
    const fs::path log = file.string() + ".oracle";
    EXPECT_TRUE(test::oracleAgrees({file}, log)) << "see " << log;
    for (const auto& t : present) {
        std::string listed = "mdb-tables -1 " + quoted(file) + " | grep -qx '" + t + "'";
        EXPECT_EQ(std::system(listed.c_str()), 0) << "mdbtools does not list " << t;
    }
    for (const auto& t : absent) {
        std::string listed = "mdb-tables -1 " + quoted(file) + " | grep -qx '" + t + "'";
        EXPECT_NE(std::system(listed.c_str()), 0) << "mdbtools still lists " << t;
    }
}

// Runs a writer's work in a child process; a failure is told on stderr and in the exit code.
template <class F> int inChild(F&& work) {
    try {
        work();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "writer failed: " << e.what() << "\n";
        return 102;
    }
}

// ---- Kills at the steps of the commit -------------------------------------------------------

struct StepCase {
    Group group;
    Step step;
    State expected;    // after the next open
    bool otherReaders; // also read the result with mdb-reader and mdbtools
};

std::string stepName(Step s) {
    return test::commitStepName(s);
}

void PrintTo(const StepCase& c, std::ostream* out) {
    *out << groupName(c.group) << " killed at " << stepName(c.step);
}

class WriteKillAtStepTest : public ::testing::TestWithParam<StepCase> {};

// Up to the removal of the journal, the journal is there and the next open undoes whatever
// reached the file; once it is gone, the group is in the file whole.
TEST_P(WriteKillAtStepTest, TheNextOpenFindsTheFileBeforeOrAfterTheWholeGroup) {
    const StepCase c = GetParam();
    const std::string name = std::string(groupName(c.group)) + "-" + stepName(c.step);
    fs::path file = test::copyFixture(fixture(), "WriteKillTest-" + name);
    const std::string journal = Journal::pathFor(fs::canonical(file).string());
    const std::vector<std::uint8_t> bytesBefore = test::fileBytes(file);

    int status = test::runInChild([&] {
        return inChild([&] {
            writeGroup(file, c.group, [&](Step s) {
                if (s == c.step) {
                    ::raise(SIGKILL);
                }
            });
        });
    });
    ASSERT_EQ(status, 128 + SIGKILL) << "the writer was not killed at " << stepName(c.step);
    EXPECT_EQ(fs::exists(journal), c.step != Step::JournalRemoved);

    const auto mode = c.step == Step::PagesWritten ? Pager::Mode::ReadOnly : Pager::Mode::ReadWrite;
    EXPECT_EQ(recoveredState(file, c.group, mode), c.expected);
    EXPECT_FALSE(fs::exists(journal)) << "the journal was not played back";
    if (c.expected == State::Before) {
        // Not only the rows: every byte is back, the file's length too.
        EXPECT_TRUE(test::fileBytes(file) == bytesBefore) << "the file is not byte for byte back";
    }
    if (c.otherReaders) {
        const bool after = c.expected == State::After;
        std::vector<std::string> written = c.group == Group::Bulk ? std::vector<std::string>{kBulk}
                                                                  : std::vector<std::string>{kWork};
        checkWithOtherReaders(file, after ? written : std::vector<std::string>{},
                              after ? std::vector<std::string>{} : written);
    }
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(file.parent_path());
    }
}

std::vector<StepCase> stepCases() {
    std::vector<StepCase> out;
    for (Group g : {Group::Bulk, Group::AlterAndWork}) {
        for (Step s : {Step::JournalWritten, Step::JournalSynced, Step::PagesHalfWritten,
                       Step::PagesWritten, Step::FileSynced, Step::JournalRemoved}) {
            out.push_back({g, s, s == Step::JournalRemoved ? State::After : State::Before,
                           (g == Group::Bulk && s == Step::PagesHalfWritten) ||
                               (g == Group::AlterAndWork && s == Step::JournalRemoved)});
        }
    }
    return out;
}

std::string caseName(const ::testing::TestParamInfo<StepCase>& param) {
    return std::string(groupName(param.param.group)) + "_" + stepName(param.param.step);
}

INSTANTIATE_TEST_SUITE_P(EachStep, WriteKillAtStepTest, ::testing::ValuesIn(stepCases()), caseName);

// ---- Kills at random moments ----------------------------------------------------------------

// Deletes every row of the bulk table, then drops it: the table emptied but still there must
// never be seen either.
void emptyAndDropBulk(const std::shared_ptr<JetDatabase>& db, IndexUpkeep& upkeep) {
    auto table = db->findTable(kBulk);
    std::vector<RowId> ids;
    TableScanner scan = db->scan(table, {});
    while (scan.next()) {
        ids.push_back(scan.rowId());
    }
    TableWriter rows(db, table);
    rows.setObserver(&upkeep);
    for (RowId id : ids) {
        rows.deleteRow(id);
    }
    SchemaWriter(db, &upkeep).dropTable(kBulk);
}

// A writer that creates and fills the bulk table in one transaction, empties and drops it in
// the next, and so on until it is killed. Each transaction starts from what the last one left.
// After each commit it writes a byte to `done`, so that the test can tell how far it got.
[[noreturn]] void createAndDropForever(const fs::path& file, int done) {
    auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    IndexUpkeep upkeep(db);
    for (;;) {
        db->pager().begin();
        if (db->findTable(kBulk) == nullptr) {
            createAndFillBulk(db, upkeep);
        } else {
            emptyAndDropBulk(db, upkeep);
        }
        db->pager().commit();
        const char byte = 'c';
        if (::write(done, &byte, 1) != 1) {
            ::_exit(3);
        }
    }
}

// One round of the same writer, create and drop, then it exits.
void createAndDropOnce(const fs::path& file) {
    auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    IndexUpkeep upkeep(db);
    db->pager().begin();
    createAndFillBulk(db, upkeep);
    db->pager().commit();
    db->pager().begin();
    emptyAndDropBulk(db, upkeep);
    db->pager().commit();
}

// A writer process that dies with the test, should the test die first.
template <class F> pid_t forkWriter(F&& work) {
    pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::_exit(inChild(work));
    }
    return child;
}

TEST(WriteKillTest, AWriterKilledAtRandomMomentsLeavesTheTableAbsentOrWhole) {
    fs::path file = test::copyFixture(fixture(), "WriteKillTest-random");
    const std::string journal = Journal::pathFor(fs::canonical(file).string());

    // One whole round of the writer, timed, so that the kills spread over a round and a half
    // on this machine however fast it is: the k-th of n kills comes at a random moment of the
    // k-th n-th of that time, in a shuffled order.
    const auto start = std::chrono::steady_clock::now();
    pid_t probe = forkWriter([&] { createAndDropOnce(file); });
    ASSERT_GE(probe, 0);
    int probeStatus = 0;
    ::waitpid(probe, &probeStatus, 0);
    ASSERT_TRUE(WIFEXITED(probeStatus) && WEXITSTATUS(probeStatus) == 0)
        << "the writer failed on its own";
    const double roundMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    constexpr int kKills = 12;
    std::mt19937 random(20240611);
    std::vector<int> slots(kKills);
    std::iota(slots.begin(), slots.end(), 0);
    std::shuffle(slots.begin(), slots.end(), random);
    std::uniform_real_distribution<double> within(0.0, 1.0);

    int kills = 0, recoveries = 0, absent = 0, whole = 0, commits = 0;
    bool checkedOthers = false;
    for (int slot : slots) {
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        pid_t child = forkWriter([&] { createAndDropForever(file, done[1]); });
        ASSERT_GE(child, 0);
        ::close(done[1]);
        const double delay = 1.5 * roundMs * (slot + within(random)) / kKills;
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delay));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        char bytes[64];
        for (ssize_t n; (n = ::read(done[0], bytes, sizeof bytes)) > 0;) {
            commits += static_cast<int>(n);
        }
        ::close(done[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
        ++kills;
        const bool hot = fs::exists(journal);
        recoveries += hot ? 1 : 0;

        const auto mode = kills % 2 ? Pager::Mode::ReadOnly : Pager::Mode::ReadWrite;
        State state = recoveredState(file, Group::Bulk, mode);
        ASSERT_NE(state, State::Neither) << "after kill " << kills;
        EXPECT_FALSE(fs::exists(journal));
        (state == State::Before ? absent : whole) += 1;
        // The other readers on the first file put back from a journal, they are slow.
        if (hot && !checkedOthers) {
            checkedOthers = true;
            checkWithOtherReaders(file,
                                  state == State::After ? std::vector<std::string>{kBulk}
                                                        : std::vector<std::string>{},
                                  state == State::After ? std::vector<std::string>{}
                                                        : std::vector<std::string>{kBulk});
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    std::cout << "a round takes " << static_cast<int>(roundMs) << " ms; " << kills << " kills, "
              << recoveries << " inside a commit, " << commits
              << " transactions committed; the table was absent " << absent << " times and whole "
              << whole << " times\n";
    // Which of the two states each kill leaves is chance; that both can be reached is shown
    // above, step by step. Here the writer must have got through some of its transactions.
    EXPECT_GT(commits, 0) << "every kill came before the writer's first commit";
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(file.parent_path());
    }
}

} // namespace
} // namespace corvane::jet
