// Writes to an Access 97 (Jet 3) file, grouped in one transaction (rows rewritten, deleted and
// added; or tables dropped, created and filled and a field appended), with the writer process
// killed at each step of the commit: the next open finds the file as it was before the group
// (byte for byte) or the whole group written, never a part of it; the index agrees with the
// rows entry by entry, and mdb-reader and mdbtools read the result as our reader does.

#include "OtherReaders.h"
#include "PagerTestFiles.h"
#include "TestPaths.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/file/Journal.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/schema/RelationshipWriter.h"
#include "db/jet/schema/SchemaWriter.h"
#include "db/jet/space/SpaceChecker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;
using Step = Pager::CommitStep;

// 512 rows (a Long and two Texts) with an index.
const fs::path& fixture() {
    static const fs::path f = test::fixturesDir() / "access" / "jet3" / "compIndexTestV1997.mdb";
    return f;
}
constexpr const char* kTable = "Table1";

// Every user table with its fields, its index entries and its rows in sorted order.
std::vector<std::string> contents(const std::shared_ptr<JetDatabase>& db) {
    std::vector<std::string> out;
    for (const auto& e : db->tables()) {
        if (e.type != 1 || e.system) {
            continue;
        }
        auto t = db->findTable(e.name);
        std::string head = e.name + ":";
        for (const auto& c : t->columns) {
            head += " " + c.name;
        }
        for (const auto& x : t->indexes) {
            head += " [" + x.name + " " + std::to_string(x.number) + "]";
        }
        std::vector<std::string> rows;
        TableScanner scan = db->scan(t);
        while (scan.next()) {
            std::string row = e.name + "|";
            for (std::size_t k = 0; k < t->columns.size(); ++k) {
                row += scan.value(k).debugString() + "|";
            }
            rows.push_back(row);
        }
        std::sort(rows.begin(), rows.end());
        out.push_back(head);
        out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
}

std::vector<std::pair<RowId, std::vector<Value>>> storedRows(const std::shared_ptr<JetDatabase>& db,
                                                             const std::string& name) {
    auto table = db->findTable(name);
    std::vector<std::pair<RowId, std::vector<Value>>> rows;
    TableScanner scan = db->scan(table);
    while (scan.next()) {
        std::vector<Value> row;
        for (std::size_t k = 0; k < table->columns.size(); ++k) {
            row.push_back(scan.value(k));
        }
        rows.emplace_back(scan.rowId(), std::move(row));
    }
    return rows;
}

// Rows: every row's last Text rewritten (with a character outside ASCII), every fifth row
// deleted, 300 rows added. Schema, what a comparison run does to the file: the control table
// of an earlier run dropped, "Altered" appended to the user's table and set on every seventh
// row, and a work table with a primary key made and filled with one row per user row.
// Relationship: a table of the user table's keys made and filled, and an enforced
// relationship from it to the user table made over the rows.
enum class Group { Rows, Schema, Relationship };

const char* groupName(Group g) {
    return g == Group::Rows ? "rows" : g == Group::Schema ? "schema" : "relationship";
}

void writeRows(const std::shared_ptr<JetDatabase>& db, IndexUpkeep& upkeep) {
    TableWriter w(db, db->findTable(kTable));
    w.setObserver(upkeep.observer());
    auto rows = storedRows(db, kTable);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        auto& [id, row] = rows[k];
        if (k % 5 == 0) {
            w.deleteRow(id);
            continue;
        }
        row[2] = Value::text("chang\xc3\xa9 " + std::to_string(k));
        w.updateRow(id, row);
    }
    for (int i = 0; i < 300; ++i) {
        w.insertRow({Value::longInt(100000 + i), Value::text("new " + std::to_string(i)),
                     Value::text(std::string(40, static_cast<char>('a' + i % 26)))});
    }
}

void writeSchema(const std::shared_ptr<JetDatabase>& db, IndexUpkeep& upkeep) {
    SchemaWriter schema(db, &upkeep);
    schema.dropTable("tCtrl");
    schema.appendField(kTable, {"Altered", dbBoolean, 0, false, false});
    {
        TableWriter t(db, db->findTable(kTable));
        t.setObserver(upkeep.observer());
        for (auto& [id, row] : storedRows(db, kTable)) {
            if (!row.at(0).isNull() && row.at(0).asInt() % 7 == 0) { // one row's key is Null
                row.back() = Value::boolean(true);
                t.updateRow(id, row);
            }
        }
    }
    schema.createTable("tChange",
                       {{"KeyValue", dbText, 0, false, false},
                        {"Changed", dbBoolean, 0, false, false},
                        {"ChangeFlag", dbBoolean, 0, false, false}},
                       {{"PrimaryKey", {"KeyValue"}, true, true}});
    TableWriter work(db, db->findTable("tChange"));
    work.setObserver(upkeep.observer());
    int k = 0;
    for (const auto& [id, row] : storedRows(db, kTable)) {
        work.insertRow(
            {Value::text("K\xc3\xa4" + std::to_string(k++)), Value::boolean(true), row.back()});
    }
}

void writeRelationship(const std::shared_ptr<JetDatabase>& db, IndexUpkeep& upkeep) {
    SchemaWriter schema(db, &upkeep);
    schema.createTable("Agent", {{"Code", dbLong, 0, false, false}},
                       {{"PrimaryKey", {"Code"}, true, true}});
    std::set<std::int64_t> codes;
    for (const auto& [id, row] : storedRows(db, kTable)) {
        if (!row.at(0).isNull()) {
            codes.insert(row.at(0).asInt());
        }
    }
    TableWriter agents(db, db->findTable("Agent"));
    agents.setObserver(upkeep.observer());
    for (std::int64_t code : codes) {
        agents.insertRow({Value::longInt(static_cast<std::int32_t>(code))});
    }
    RelationshipWriter(db, &upkeep)
        .create({"AgentTable1", "Agent", kTable, {"Code"}, {"CD_AGENTE"}, true, true});
}

// The group in one transaction; the commit hook, if any, is set first.
void writeGroup(const fs::path& file, Group group, Pager::CommitHook hook = {}) {
    auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    IndexUpkeep upkeep(db);
    db->pager().setCommitHook(std::move(hook));
    db->pager().begin();
    if (group == Group::Rows) {
        writeRows(db, upkeep);
    } else if (group == Group::Schema) {
        writeSchema(db, upkeep);
    } else {
        writeRelationship(db, upkeep);
    }
    db->pager().commit();
    db->pager().setCommitHook({});
}

// The file a group starts from: the fixture, and for the schema group the control table of
// an earlier run in it too (made once).
const fs::path& base(Group group) {
    static const fs::path schema = [] {
        fs::path file = test::copyFixture(fixture(), "Jet3WriteKill-base");
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        IndexUpkeep upkeep(db);
        SchemaWriter(db, &upkeep)
            .createTable("tCtrl", {{"Table1Name", dbText, 0, true, false},
                                   {"Table2Name", dbText, 0, true, false}});
        TableWriter(db, db->findTable("tCtrl"))
            .insertRow({Value::text("Table1"), Value::text("Table1")});
        return file;
    }();
    return group == Group::Schema ? schema : fixture();
}

// The contents after the whole group, made once on a copy of its own.
const std::vector<std::string>& contentsAfter(Group group) {
    static std::map<Group, std::vector<std::string>> made;
    auto it = made.find(group);
    if (it == made.end()) {
        fs::path file =
            test::copyFixture(base(group), std::string("Jet3WriteKill-after-") + groupName(group));
        writeGroup(file, group);
        it = made.emplace(group, contents(JetDatabase::open(file.string()))).first;
        fs::remove_all(file.parent_path());
    }
    return it->second;
}

struct Case {
    Group group;
    Step step;
};

class Jet3WriteKillTest : public ::testing::TestWithParam<Case> {};

TEST_P(Jet3WriteKillTest, TheNextOpenFindsTheFileBeforeOrAfterTheWholeGroup) {
    const auto [group, step] = GetParam();
    const std::vector<std::string> before = contents(JetDatabase::open(base(group).string()));
    const std::vector<std::string>& after = contentsAfter(group);
    ASSERT_NE(before, after);

    fs::path file =
        test::copyFixture(base(group), std::string("Jet3WriteKill-") + groupName(group) + "-" +
                                           std::to_string(static_cast<int>(step)));
    const std::string journal = Journal::pathFor(fs::canonical(file).string());
    const std::vector<std::uint8_t> bytesBefore = test::fileBytes(file);
    const std::vector<std::uint32_t> unclaimedBefore =
        SpaceChecker::check(*JetDatabase::open(base(group).string())).unclaimed;
    int status = test::runInChild([&] {
        try {
            writeGroup(file, group, [&](Step s) {
                if (s == step) {
                    ::raise(SIGKILL);
                }
            });
        } catch (const std::exception& e) {
            std::cerr << "writer failed: " << e.what() << "\n";
            return 102;
        }
        return 0;
    });
    ASSERT_EQ(status, 128 + SIGKILL) << "the writer was not killed";
    EXPECT_EQ(fs::exists(journal), step != Step::JournalRemoved);

    const auto mode = step == Step::PagesWritten ? Pager::Mode::ReadOnly : Pager::Mode::ReadWrite;
    {
        auto db = JetDatabase::open(file.string(), mode);
        std::vector<std::string> problems = IndexChecker::checkAll(*db);
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front());
        SpaceChecker::Report space = SpaceChecker::check(*db);
        EXPECT_TRUE(space.problems.empty())
            << (space.problems.empty() ? "" : space.problems.front());
        EXPECT_EQ(space.unclaimed, unclaimedBefore) << "pages lost to the file";
        const std::vector<std::string> now = contents(db);
        if (step == Step::JournalRemoved) {
            EXPECT_TRUE(now == after) << "the group is not in the file whole";
        } else {
            EXPECT_TRUE(now == before) << "the file is not back as it was";
        }
    }
    EXPECT_FALSE(fs::exists(journal)) << "the journal was not played back";
    if (step != Step::JournalRemoved) {
        EXPECT_TRUE(test::fileBytes(file) == bytesBefore) << "the file is not byte for byte back";
    }
    if (step == Step::JournalRemoved || step == Step::PagesHalfWritten) {
        if (test::readersAvailable()) {
            const fs::path log = file.string() + ".oracle";
            EXPECT_TRUE(test::oracleAgrees({file}, log)) << "see " << log;
        } else if (test::inCi()) {
            ADD_FAILURE() << "mdb-reader, mdbtools or corvane-cli missing in CI";
        }
    }
    if (!HasFailure()) {
        fs::remove_all(file.parent_path());
    }
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (Group g : {Group::Rows, Group::Schema, Group::Relationship}) {
        for (Step s : {Step::JournalWritten, Step::JournalSynced, Step::PagesHalfWritten,
                       Step::PagesWritten, Step::FileSynced, Step::JournalRemoved}) {
            out.push_back({g, s});
        }
    }
    return out;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(groupName(info.param.group)) + "_" + test::commitStepName(info.param.step);
}

INSTANTIATE_TEST_SUITE_P(EachStep, Jet3WriteKillTest, ::testing::ValuesIn(cases()), caseName);

} // namespace
} // namespace corvane::jet
