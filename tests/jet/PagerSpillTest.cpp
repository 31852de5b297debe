// A transaction that changes more pages than it may hold in memory: the least recently used go
// to the spill file at each nested commit, and every way of reading, undoing and committing
// still sees them as changed. The allowance is set to a few pages so that small files show it.

#include "PagerTestFiles.h"
#include "TestPaths.h"
#include "db/jet/file/Journal.h"
#include "db/jet/file/Pager.h"

#include <gtest/gtest.h>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;
using Step = Pager::CommitStep;
using test::fileBytes;
using test::kPage;
using test::pattern;

constexpr std::uint32_t kPages = 16;    // in the file before
constexpr std::uint32_t kAppended = 24; // added by the transaction
constexpr std::size_t kAllowance = 4 * kPage;

class PagerSpillTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = dir_ / "pages.mdb";
        journal_ = Journal::pathFor(fs::canonical(dir_).string() + "/pages.mdb");
        before_ = test::makePageFile(path_, kPages);
        after_ = before_;
        for (std::uint32_t p = 0; p < kPages + kAppended; ++p) {
            if (p % 3 == 0 || p >= kPages) {
                auto bytes = pattern(1, p);
                after_.resize(std::max<std::size_t>(after_.size(), (p + 1) * kPage));
                std::copy(bytes.begin(), bytes.end(), after_.begin() + p * kPage);
            }
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::shared_ptr<Pager> open(const fs::path& path) {
        auto pager = Pager::open(path.string(), Pager::Mode::ReadWrite);
        pager->setPageSize(kPage);
        pager->setSpillAbove(kAllowance);
        return pager;
    }

    // Every third page of the file and kAppended new ones get pattern 1, each page in a nested
    // group of its own, inside the transaction the caller has begun.
    static void change(Pager& pager) {
        for (std::uint32_t p = 0; p < kPages + kAppended; ++p) {
            if (p % 3 != 0 && p < kPages) {
                continue;
            }
            pager.begin();
            if (p >= kPages) {
                EXPECT_EQ(pager.allocatePage(), p);
            }
            pager.modify(p) = pattern(1, p);
            pager.commit();
        }
    }

    // What read() and readStretch() give for every page.
    static void expectPages(Pager& pager, const std::vector<std::uint8_t>& bytes) {
        const auto count = static_cast<std::uint32_t>(bytes.size() / kPage);
        ASSERT_EQ(pager.pageCount(), count);
        std::vector<std::uint32_t> all(count);
        for (std::uint32_t p = 0; p < count; ++p) {
            all[p] = p;
        }
        Pager::StretchBuffers buffers;
        std::vector<PagePtr> stretch;
        pager.readStretch(all.data(), all.size(), buffers, stretch);
        for (std::uint32_t p = 0; p < count; ++p) {
            std::vector<std::uint8_t> want(bytes.begin() + p * kPage,
                                           bytes.begin() + (p + 1) * kPage);
            EXPECT_EQ(*pager.read(p), want) << "read, page " << p;
            EXPECT_EQ(*stretch[p], want) << "readStretch, page " << p;
        }
    }

    fs::path dir_;
    fs::path path_;
    std::string journal_;
    std::vector<std::uint8_t> before_;
    std::vector<std::uint8_t> after_;
};

TEST_F(PagerSpillTest, SpilledPagesReadAsChangedAndCommitWhole) {
    auto pager = open(path_);
    pager->begin();
    change(*pager);
    EXPECT_LE(pager->changedPagesInMemory(), kAllowance / kPage + 1); // the rest were spilled
    EXPECT_EQ(fileBytes(path_), before_);
    expectPages(*pager, after_);
    EXPECT_EQ(pager->readPrefix(16),
              std::vector<std::uint8_t>(after_.begin(), after_.begin() + 16));
    pager->commit();
    EXPECT_FALSE(fs::exists(journal_));
    EXPECT_EQ(fileBytes(path_), after_);
    expectPages(*pager, after_);
}

TEST_F(PagerSpillTest, RollbackOfTheWholeTransactionLeavesTheFileAsItWas) {
    auto pager = open(path_);
    pager->begin();
    change(*pager);
    pager->rollback();
    EXPECT_EQ(pager->changedPagesInMemory(), 0u);
    EXPECT_EQ(fileBytes(path_), before_);
    expectPages(*pager, before_);
    // The next transaction starts afresh and spills again.
    pager->begin();
    change(*pager);
    pager->commit();
    EXPECT_EQ(fileBytes(path_), after_);
}

TEST_F(PagerSpillTest, HeldPagesStayInMemoryUntilTheTransactionEnds) {
    // Held from the start: nothing goes to the spill file, and the commit writes them all.
    for (bool rollback : {true, false}) {
        SCOPED_TRACE(rollback ? "ended by a rollback" : "ended by a commit");
        auto pager = open(path_);
        pager->begin();
        pager->holdChangedPages();
        change(*pager);
        EXPECT_EQ(pager->changedPagesInMemory(), (kPages + 2) / 3 + kAppended);
        expectPages(*pager, after_);
        if (rollback) {
            pager->rollback();
        } else {
            pager->commit();
        }
        EXPECT_EQ(fileBytes(path_), rollback ? before_ : after_);
        // The next transaction spills again.
        pager->begin();
        for (std::uint32_t p = 0; p < kPages; ++p) {
            pager->begin();
            pager->modify(p) = pattern(1, p);
            pager->commit();
        }
        EXPECT_LE(pager->changedPagesInMemory(), kAllowance / kPage + 1);
        pager->rollback();
    }
}

TEST_F(PagerSpillTest, NestedRollbackPutsSpilledPagesBack) {
    auto pager = open(path_);
    pager->begin();
    change(*pager);
    // Spilled pages changed again in a group that is undone, beside a page that group adds.
    pager->begin();
    for (std::uint32_t p : {0u, 3u, kPages, kPages + 1}) {
        pager->modify(p) = pattern(2, p);
    }
    pager->modify(4) = pattern(2, 4); // not changed before
    EXPECT_EQ(pager->allocatePage(), kPages + kAppended);
    pager->rollback();
    expectPages(*pager, after_);

    // The same changes in a group that is kept, spilled in their turn by the groups after it.
    pager->begin();
    for (std::uint32_t p : {3u, kPages + 1}) {
        pager->modify(p) = pattern(2, p);
    }
    pager->commit();
    for (std::uint32_t p = kPages + 2; p < kPages + kAppended; ++p) {
        pager->begin();
        pager->modify(p) = pattern(1, p); // as it was: only touches it
        pager->commit();
    }
    pager->commit();
    std::vector<std::uint8_t> expected = after_;
    for (std::uint32_t p : {3u, kPages + 1}) {
        auto bytes = pattern(2, p);
        std::copy(bytes.begin(), bytes.end(), expected.begin() + p * kPage);
    }
    EXPECT_EQ(fileBytes(path_), expected);
}

TEST_F(PagerSpillTest, ACrashAtAnyStepOfTheCommitGivesTheStateBeforeOrAfter) {
    const std::pair<Step, bool> cases[] = {
        {Step::JournalWritten, false},   {Step::JournalSynced, false},
        {Step::PagesHalfWritten, false}, {Step::PagesWritten, false},
        {Step::FileSynced, false},       {Step::JournalRemoved, true},
    };
    for (const auto& [at, committed] : cases) {
        SCOPED_TRACE(static_cast<int>(at));
        test::makePageFile(path_, kPages);
        int code = test::runInChild([&, step = at] {
            auto pager = open(path_);
            pager->setCommitHook([step](Step s) {
                if (s == step) {
                    ::_exit(42);
                }
            });
            pager->begin();
            change(*pager);
            pager->commit();
            return 0;
        });
        ASSERT_EQ(code, 42);
        auto pager = open(path_);
        EXPECT_FALSE(fs::exists(journal_));
        pager.reset();
        EXPECT_EQ(fileBytes(path_), committed ? after_ : before_);
    }
}

} // namespace
} // namespace corvane::jet
