// A save on a real database killed after its pages were written, so that its journal is left
// beside the file; then, before the next open, the file under the name is replaced: by another
// database, by the same database in a later state, by a copy edited elsewhere. The journal
// belongs to none of them and must never be played back onto them: the file stays byte for byte
// as found, the journal is moved aside and the user told where. A journal that does fit still
// puts the file back as it was before the save.

#include "TestPaths.h"
#include "db/Database.h"
#include "db/jet/JetDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::db {
namespace {

namespace fs = std::filesystem;

std::vector<char> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// What the comparison does to a file, in small: a work table created and filled from a table.
void save(Database& db) {
    db.beginTrans();
    db.execute("CREATE TABLE tWork (KeyValue LONG, Seen YESNO)");
    db.execute("INSERT INTO tWork (KeyValue, Seen) SELECT CustID, True FROM CustomersNew");
    db.execute("UPDATE CustomersOld SET City = 'Elsewhere'");
    db.commitTrans();
}

// The save in a child process that dies once the file holds every new page and is synced.
void killedSave(const fs::path& file) {
    pid_t pid = ::fork();
    if (pid == 0) {
        try {
            auto db = Database::open(file.string());
            db->jet().pager().setCommitHook([](jet::Pager::CommitStep s) {
                if (s == jet::Pager::CommitStep::FileSynced) {
                    ::_exit(42);
                }
            });
            save(*db);
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
}

class JournalSwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        file_ = dir_ / "compare-basic.mdb";
        journal_ = fs::canonical(dir_).string() + "/compare-basic.mdb.cvjournal";
        Database::setNoticeHandler([this](const std::string& text) { notices_.push_back(text); });
    }
    void TearDown() override {
        Database::setNoticeHandler(nullptr);
        fs::remove_all(dir_);
    }
    fs::path fixture(const char* name) const { return test::fixturesDir() / "generated" / name; }
    void copy(const fs::path& from, const fs::path& to) const {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    }

    fs::path dir_;
    fs::path file_;
    std::string journal_;
    std::vector<std::string> notices_;
};

TEST_F(JournalSwapTest, AJournalLeftByAKilledSaveIsOnlyPlayedBackOntoItsOwnFile) {
    struct Swap {
        const char* name;
        // Puts the file under the name, the killed save's journal having been stashed away.
        std::function<void()> replace;
    };
    const Swap swaps[] = {
        {"another database", [&] { copy(fixture("unicode-keys.mdb"), file_); }},
        {"the same database in a later state",
         [&] {
             // Opened without the journal, changed by another program, then closed.
             auto db = Database::open(file_.string());
             db->execute("INSERT INTO tAddress (ID, Street, Town) VALUES (990, 'Quay', 'Port')");
         }},
        {"a copy edited elsewhere",
         [&] {
             copy(fixture("compare-basic.mdb"), file_);
             auto db = Database::open(file_.string());
             db->execute("DELETE FROM PartsOld WHERE Price > 10");
         }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.name);
        copy(fixture("compare-basic.mdb"), file_);
        killedSave(file_);
        ASSERT_TRUE(fs::exists(journal_));
        const std::string stash = (dir_ / "stash").string();
        fs::rename(journal_, stash);
        swap.replace();
        fs::rename(stash, journal_);
        const auto found = bytesOf(file_);
        notices_.clear();

        auto db = Database::open(file_.string());
        EXPECT_GT(db->tableDefCount(), 0);
        db->close();
        EXPECT_EQ(bytesOf(file_), found);
        EXPECT_FALSE(fs::exists(journal_));
        EXPECT_TRUE(fs::exists(journal_ + ".does-not-fit"));
        ASSERT_EQ(notices_.size(), 1u);
        EXPECT_NE(notices_[0].find("was not played back"), std::string::npos) << notices_[0];
        EXPECT_NE(notices_[0].find(journal_ + ".does-not-fit"), std::string::npos) << notices_[0];
        fs::remove(journal_ + ".does-not-fit");
    }

    // Left alone, the same journal puts the file back as it was before the save.
    copy(fixture("compare-basic.mdb"), file_);
    killedSave(file_);
    notices_.clear();
    Database::open(file_.string())->close();
    EXPECT_EQ(bytesOf(file_), bytesOf(fixture("compare-basic.mdb")));
    EXPECT_FALSE(fs::exists(journal_));
    EXPECT_TRUE(notices_.empty());
}

} // namespace
} // namespace corvane::db
