#include "PagerTestFiles.h"
#include "TestPaths.h"
#include "core/DbError.h"
#include "db/jet/file/Journal.h"
#include "db/jet/file/Pager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;
using Step = Pager::CommitStep;
using test::fileBytes;
using test::kPage;
using test::pattern;

// Eight pages from transaction 0; the transaction under test rewrites pages 1, 3 and 5 and
// appends two pages, all with pattern 1.
class JournalRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = dir_ / "pages.mdb";
        journal_ = Journal::pathFor(fs::canonical(dir_).string() + "/pages.mdb");
        before_ = test::makePageFile(path_, 8);
        after_ = before_;
        for (std::uint32_t p : {1u, 3u, 5u, 8u, 9u}) {
            auto bytes = pattern(1, p);
            after_.resize(std::max<std::size_t>(after_.size(), (p + 1) * kPage));
            std::copy(bytes.begin(), bytes.end(), after_.begin() + p * kPage);
        }
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    static void change(Pager& pager) {
        pager.begin();
        for (std::uint32_t p : {1u, 3u, 5u}) {
            pager.modify(p) = pattern(1, p);
        }
        for (int i = 0; i < 2; ++i) {
            std::uint32_t n = pager.allocatePage();
            pager.modify(n) = pattern(1, n);
        }
        pager.commit();
    }

    // A writer process that dies (without any clean-up) when its commit reaches `at`.
    void crashAt(Step at) {
        int code = test::runInChild([&] {
            auto pager = Pager::open(path_.string(), Pager::Mode::ReadWrite);
            pager->setPageSize(kPage);
            pager->setCommitHook([at](Step s) {
                if (s == at) {
                    ::_exit(42);
                }
            });
            change(*pager);
            return 0;
        });
        ASSERT_EQ(code, 42);
    }

    fs::path dir_;
    fs::path path_;
    std::string journal_;
    std::vector<std::uint8_t> before_;
    std::vector<std::uint8_t> after_;
};

struct CrashCase {
    Step step;
    bool journalLeft;
    bool committed;
};

TEST_F(JournalRecoveryTest, OpeningAfterACrashAtAnyStepGivesTheStateBeforeOrAfter) {
    const CrashCase cases[] = {
        {Step::JournalWritten, true, false},   {Step::JournalSynced, true, false},
        {Step::PagesHalfWritten, true, false}, {Step::PagesWritten, true, false},
        {Step::FileSynced, true, false},       {Step::JournalRemoved, false, true},
    };
    for (const CrashCase& c : cases) {
        for (Pager::Mode mode : {Pager::Mode::ReadOnly, Pager::Mode::ReadWrite}) {
            SCOPED_TRACE(::testing::Message()
                         << "step " << static_cast<int>(c.step) << ", "
                         << (mode == Pager::Mode::ReadOnly ? "reader" : "writer"));
            test::makePageFile(path_, 8);
            crashAt(c.step);
            EXPECT_EQ(fs::exists(journal_), c.journalLeft);
            if (c.step == Step::PagesHalfWritten) {
                EXPECT_NE(fileBytes(path_), before_); // the file really was half-written
            }

            auto pager = Pager::open(path_.string(), mode);
            EXPECT_FALSE(fs::exists(journal_));
            EXPECT_EQ(pager->fileSize(), (c.committed ? after_ : before_).size());
            pager->setPageSize(kPage);
            EXPECT_EQ(*pager->read(3), pattern(c.committed ? 1 : 0, 3));
            pager.reset();
            EXPECT_EQ(fileBytes(path_), c.committed ? after_ : before_);
        }
    }
}

TEST_F(JournalRecoveryTest, APartialLastPageIsRestoredExactly) {
    before_ = test::makePageFile(path_, 3, 0, 1000);
    int code = test::runInChild([&] {
        auto pager = Pager::open(path_.string(), Pager::Mode::ReadWrite);
        pager->setPageSize(kPage);
        pager->setCommitHook([](Step s) {
            if (s == Step::FileSynced) {
                ::_exit(42);
            }
        });
        pager->begin();
        std::uint32_t n = pager->allocatePage(); // covers the stray bytes
        pager->modify(n) = pattern(1, n);
        pager->commit();
        return 0;
    });
    ASSERT_EQ(code, 42);
    ASSERT_EQ(fileBytes(path_).size(), 4u * kPage);
    Pager::open(path_.string(), Pager::Mode::ReadOnly).reset();
    EXPECT_EQ(fileBytes(path_), before_);
}

// A journal that fails its checks is never played back, whatever the file holds; it is removed.
TEST_F(JournalRecoveryTest, DamagedJournalsAreRemovedAndNotPlayedBack) {
    struct Damage {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> apply;
    };
    const Damage damages[] = {
        {"cut by one byte", [](auto& j) { j.pop_back(); }},
        {"cut inside the first record", [](auto& j) { j.resize(48 + 100); }},
        {"cut inside the header", [](auto& j) { j.resize(20); }},
        {"empty", [](auto& j) { j.clear(); }},
        {"one byte too long", [](auto& j) { j.push_back(0); }},
        {"page contents changed", [](auto& j) { j[48 + 8 + 2000] ^= 1; }},
        {"page number changed", [](auto& j) { j[48] ^= 2; }},
        {"header field changed", [](auto& j) { j[16] ^= 1; }},
        {"header checksum changed", [](auto& j) { j[40] ^= 1; }},
        {"not a journal", [](auto& j) { std::fill(j.begin(), j.end(), 0x5A); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        test::makePageFile(path_, 8);
        crashAt(Step::FileSynced); // the file holds the new pages, the journal the originals
        auto journal = fileBytes(journal_);
        ASSERT_EQ(journal.size(), 48u + 3 * (8 + kPage));
        d.apply(journal);
        std::ofstream(journal_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(journal.data()),
                   static_cast<std::streamsize>(journal.size()));
        auto halfSaved = fileBytes(path_);

        Pager::open(path_.string(), Pager::Mode::ReadWrite).reset();
        EXPECT_FALSE(fs::exists(journal_));
        EXPECT_EQ(fileBytes(path_), halfSaved);
    }
}

TEST_F(JournalRecoveryTest, RecoveryImpossibleInAReadOnlyFolderIsReportedAndTouchesNothing) {
    crashAt(Step::PagesHalfWritten);
    auto halfSaved = fileBytes(path_);
    auto journal = fileBytes(journal_);
    fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    for (Pager::Mode mode : {Pager::Mode::ReadOnly, Pager::Mode::ReadWrite}) {
        try {
            Pager::open(path_.string(), mode);
            FAIL() << "a half-saved file was opened";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::ReadOnlyDatabase);
            EXPECT_NE(e.text().find(path_.string()), std::string::npos) << e.text();
        }
    }
    EXPECT_EQ(fileBytes(path_), halfSaved);
    EXPECT_EQ(fileBytes(journal_), journal);

    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
    Pager::open(path_.string(), Pager::Mode::ReadOnly).reset();
    EXPECT_EQ(fileBytes(path_), before_);
}

TEST_F(JournalRecoveryTest, RecoveryImpossibleOnAReadOnlyFileIsReported) {
    crashAt(Step::PagesWritten);
    auto halfSaved = fileBytes(path_);
    ::chmod(path_.c_str(), 0444);
    try {
        Pager::open(path_.string(), Pager::Mode::ReadOnly);
        FAIL() << "a half-saved file was opened";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::ReadOnlyDatabase);
    }
    EXPECT_EQ(fileBytes(path_), halfSaved);
    EXPECT_TRUE(fs::exists(journal_));
}

// A commit that fails inside the process (here: the hook throws at each step in turn) puts the
// file back at once, removes the journal and leaves the Pager usable.
TEST_F(JournalRecoveryTest, AFailedCommitLeavesTheFileAsBeforeAndThePagerUsable) {
    for (Step at : {Step::JournalWritten, Step::JournalSynced, Step::PagesHalfWritten,
                    Step::PagesWritten, Step::FileSynced}) {
        SCOPED_TRACE(static_cast<int>(at));
        test::makePageFile(path_, 8);
        auto pager = Pager::open(path_.string(), Pager::Mode::ReadWrite);
        pager->setPageSize(kPage);
        pager->setCommitHook([at](Step s) {
            if (s == at) {
                throw DbError(err::IoError, "Disk or network error: injected.");
            }
        });
        try {
            change(*pager);
            FAIL() << "the commit went through";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::IoError);
        }
        EXPECT_FALSE(pager->inTransaction());
        EXPECT_FALSE(fs::exists(journal_));
        EXPECT_EQ(fileBytes(path_), before_);
        EXPECT_EQ(pager->pageCount(), 8u);
        EXPECT_EQ(*pager->read(3), pattern(0, 3));

        pager->setCommitHook(nullptr);
        change(*pager);
        EXPECT_EQ(fileBytes(path_), after_);
    }
}

TEST_F(JournalRecoveryTest, AnErrorAfterTheJournalIsGoneDoesNotUndoTheCommit) {
    auto pager = Pager::open(path_.string(), Pager::Mode::ReadWrite);
    pager->setPageSize(kPage);
    pager->setCommitHook([](Step s) {
        if (s == Step::JournalRemoved) {
            throw DbError(err::IoError, "Disk or network error: injected.");
        }
    });
    EXPECT_THROW(change(*pager), DbError);
    EXPECT_FALSE(pager->inTransaction());
    EXPECT_EQ(fileBytes(path_), after_);
    EXPECT_EQ(*pager->read(9), pattern(1, 9));
}

} // namespace
} // namespace corvane::jet
