// Row writes to an Access 97 (Jet 3) file, grouped in one transaction, with the writer process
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
#include "db/jet/space/SpaceChecker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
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

std::vector<std::string> sortedRows(const std::shared_ptr<JetDatabase>& db) {
    auto t = db->findTable(kTable);
    std::vector<std::string> out;
    TableScanner scan = db->scan(t);
    while (scan.next()) {
        std::string row;
        for (std::size_t k = 0; k < t->columns.size(); ++k) {
            row += scan.value(k).debugString() + "|";
        }
        out.push_back(row);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The group: every row's last Text rewritten (with a character outside ASCII), every fifth
// row deleted, 300 rows added; all in one transaction.
void writeGroup(const fs::path& file, Pager::CommitHook hook = {}) {
    auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    IndexUpkeep upkeep(db);
    auto table = db->findTable(kTable);
    TableWriter w(db, table);
    w.setObserver(upkeep.observer());
    std::vector<std::pair<RowId, std::vector<Value>>> rows;
    {
        TableScanner scan = db->scan(table);
        while (scan.next()) {
            std::vector<Value> row;
            for (std::size_t k = 0; k < table->columns.size(); ++k) {
                row.push_back(scan.value(k));
            }
            rows.emplace_back(scan.rowId(), std::move(row));
        }
    }
    db->pager().setCommitHook(std::move(hook));
    db->pager().begin();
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
    db->pager().commit();
    db->pager().setCommitHook({});
}

// The rows after the whole group, made once on a copy of its own.
const std::vector<std::string>& rowsAfter() {
    static const std::vector<std::string> rows = [] {
        fs::path file = test::copyFixture(fixture(), "Jet3WriteKill-after");
        writeGroup(file);
        auto out = sortedRows(JetDatabase::open(file.string()));
        fs::remove_all(file.parent_path());
        return out;
    }();
    return rows;
}

class Jet3WriteKillTest : public ::testing::TestWithParam<Step> {};

TEST_P(Jet3WriteKillTest, TheNextOpenFindsTheFileBeforeOrAfterTheWholeGroup) {
    const Step step = GetParam();
    const std::vector<std::string> before = sortedRows(JetDatabase::open(fixture().string()));
    const std::vector<std::string>& after = rowsAfter();
    ASSERT_NE(before, after);

    fs::path file =
        test::copyFixture(fixture(), "Jet3WriteKill-" + std::to_string(static_cast<int>(step)));
    const std::string journal = Journal::pathFor(fs::canonical(file).string());
    const std::vector<std::uint8_t> bytesBefore = test::fileBytes(file);
    const std::vector<std::uint32_t> unclaimedBefore =
        SpaceChecker::check(*JetDatabase::open(fixture().string())).unclaimed;
    int status = test::runInChild([&] {
        try {
            writeGroup(file, [&](Step s) {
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
        std::vector<std::string> problems = IndexChecker::check(*db, *db->findTable(kTable));
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front());
        SpaceChecker::Report space = SpaceChecker::check(*db);
        EXPECT_TRUE(space.problems.empty())
            << (space.problems.empty() ? "" : space.problems.front());
        EXPECT_EQ(space.unclaimed, unclaimedBefore) << "pages lost to the file";
        const std::vector<std::string> now = sortedRows(db);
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

std::string stepName(const ::testing::TestParamInfo<Step>& info) {
    return test::commitStepName(info.param);
}

INSTANTIATE_TEST_SUITE_P(EachStep, Jet3WriteKillTest,
                         ::testing::Values(Step::JournalWritten, Step::JournalSynced,
                                           Step::PagesHalfWritten, Step::PagesWritten,
                                           Step::FileSynced, Step::JournalRemoved),
                         stepName);

} // namespace
} // namespace corvane::jet
