/*
 * Checks that reading a list of pages in one call gives the bytes that single reads give, and that
 * a frozen view of an open transaction stays as it was while the transaction goes on changing. The
 * fixture writes a 12-page file, page p holding pattern(0, p), so a page's bytes tell both its
 * number and which change wrote them. Frozen reads need an open transaction, a freeze() that gave
 * a result, and a FrozenReads object alive in the reading thread.
 */
#include "PagerTestFiles.h"
#include "TestPaths.h"
#include "core/DbError.h"
#include "db/jet/file/Pager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;
using test::kPage;
using test::pattern;

class PagerStretchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = dir_ / "pages.mdb";
        test::makePageFile(path_, 12);
        pager_ = Pager::open(path_.string(), Pager::Mode::ReadWrite);
        pager_->setPageSize(kPage);
    }
    void TearDown() override {
        pager_.reset();
        fs::remove_all(dir_);
    }

    // readStretch over `pages` must give what read() gives, page for page.
    void expectAsRead(const std::vector<std::uint32_t>& pages) {
        // buffers_ and out_ come back from the call before, so a longer or shorter earlier result
        // must leave nothing behind in this one.
        pager_->readStretch(pages.data(), pages.size(), buffers_, out_);
        ASSERT_EQ(out_.size(), pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(*out_[i], *pager_->read(pages[i])) << "page " << pages[i];
        }
    }

    fs::path dir_;
    fs::path path_;
    std::shared_ptr<Pager> pager_;
    Pager::StretchBuffers buffers_;
    std::vector<PagePtr> out_;
};

TEST_F(PagerStretchTest, GivesTheSamePagesAsReadForRunsGapsAndRepeats) {
    // In turn the whole file, one page, runs with gaps (2-3, 7-9, 11), unordered numbers with page
    // 9 twice, and an empty list, which must empty out_ as well.
    const std::vector<std::vector<std::uint32_t>> stretches = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {3}, {2, 3, 7, 8, 9, 11}, {5, 4, 9, 9, 1}, {}};
    for (const auto& s : stretches) {
        expectAsRead(s);
    }
}

TEST_F(PagerStretchTest, ChangedAndAppendedPagesOfTheOpenTransactionComeFromThePager) {
    pager_->begin();
    pager_->modify(4) = pattern(1, 4);
    pager_->modify(0) = pattern(1, 0);
    const std::uint32_t added = pager_->allocatePage();
    pager_->modify(added) = pattern(1, added);
    expectAsRead({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, added});
    EXPECT_EQ(*out_[4], pattern(1, 4));
    EXPECT_EQ(*out_[5], pattern(0, 5));
    EXPECT_EQ(*out_[12], pattern(1, added));

    // A buffer still held from the last stretch keeps its bytes while the next is read.
    PagePtr held = out_[6];
    pager_->readStretch(std::vector<std::uint32_t>{9, 10}.data(), 2, buffers_, out_);
    EXPECT_EQ(*held, pattern(0, 6));

    pager_->rollback();
    expectAsRead({3, 4, 5});
    EXPECT_EQ(*out_[1], pattern(0, 4));
}

TEST_F(PagerStretchTest, APageOutsideTheFileIsCorruptDatabase) {
    // Pages run from 0 to 11: 12 is the first one outside, once alone and once after two good
    // pages, and 0xFFFFFFFF is the highest number 32 bits hold, where adding 1 would wrap to 0.
    for (const std::vector<std::uint32_t>& s :
         std::vector<std::vector<std::uint32_t>>{{12}, {10, 11, 12}, {3, 0xFFFFFFFFu}}) {
        try {
            pager_->readStretch(s.data(), s.size(), buffers_, out_);
            ADD_FAILURE() << "no error for page " << s.back();
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::CorruptDatabase);
        }
    }
}

TEST_F(PagerStretchTest, AFileCutShortUnderneathIsCorruptDatabase) {
    // Pages 8 and 9 stay whole, page 10 keeps 100 of its 4096 bytes and page 11 is gone.
    // reloadSize() is not called, so the pager is not told of the cut before the read.
    fs::resize_file(path_, 10 * kPage + 100);
    const std::vector<std::uint32_t> s{8, 9, 10, 11};
    EXPECT_THROW(pager_->readStretch(s.data(), s.size(), buffers_, out_), DbError);
}

TEST_F(PagerStretchTest, FrozenReadsSeeTheTransactionAsItWasWhenFrozen) {
    pager_->begin();
    pager_->modify(4) = pattern(1, 4);
    const std::shared_ptr<const Pager::Frozen> frozen = pager_->freeze(std::size_t{1} << 20);
    ASSERT_NE(frozen, nullptr);
    pager_->modify(4) = pattern(2, 4);
    pager_->modify(6) = pattern(2, 6);
    const std::uint32_t added = pager_->allocatePage();
    {
        // Page 4 was changed twice, and the frozen reads give the first change; page 6 was changed
        // only after the freeze, so they give the file's bytes.
        const Pager::FrozenReads reads(frozen.get());
        EXPECT_EQ(*pager_->read(4), pattern(1, 4));
        EXPECT_EQ(*pager_->read(6), pattern(0, 6));
        const std::vector<std::uint32_t> s{3, 4, 5, 6};
        pager_->readStretch(s.data(), s.size(), buffers_, out_);
        EXPECT_EQ(*out_[0], pattern(0, 3));
        EXPECT_EQ(*out_[1], pattern(1, 4));
        EXPECT_EQ(*out_[3], pattern(0, 6));
        // The page appended since lies outside the file as it was.
        try {
            pager_->read(added);
            ADD_FAILURE() << "no error for the appended page";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::CorruptDatabase);
        }
        EXPECT_THROW(pager_->readStretch(&added, 1, buffers_, out_), DbError);
    }
    // Past the scope, and in the writing thread all along, the reads see the changes.
    EXPECT_EQ(*pager_->read(4), pattern(2, 4));
    EXPECT_EQ(*pager_->read(6), pattern(2, 6));
    pager_->rollback();
}

TEST_F(PagerStretchTest, FrozenReadsGoOnWhileAnotherThreadChangesTheTransaction) {
    pager_->begin();
    pager_->modify(2) = pattern(1, 2);
    const std::shared_ptr<const Pager::Frozen> frozen = pager_->freeze(std::size_t{1} << 20);
    ASSERT_NE(frozen, nullptr);
    std::atomic<bool> done{false};
    // Written by the reader thread alone and looked at here after join(), so it needs no lock.
    std::string wrong;
    std::thread reader([&] {
        const Pager::FrozenReads reads(frozen.get());
        Pager::StretchBuffers buffers;
        std::vector<PagePtr> out;
        // Pages 10 and 11 change after the freeze: these reads keep them as they were, up to
        // a last pass once every change is made.
        const std::vector<std::uint32_t> s{1, 2, 3, 8, 9, 10, 11};
        bool last = false;
        while (!last && wrong.empty()) {
            // Loaded before the reads: a pass that finds done set starts after the last change, so
            // the final state is checked by one full pass.
            last = done.load();
            pager_->readStretch(s.data(), s.size(), buffers, out);
            for (std::size_t i = 0; i < s.size(); ++i) {
                if (*out[i] != pattern(s[i] == 2 ? 1 : 0, s[i]) || *pager_->read(s[i]) != *out[i]) {
                    wrong = "page " + std::to_string(s[i]);
                }
            }
        }
    });
    // Many new pages and changes of others: the transaction's own tables grow meanwhile.
    for (std::uint32_t k = 0; k < 4000; ++k) {
        const std::uint32_t n = pager_->allocatePage();
        pager_->modify(n)[0] = 1;
        // k % 2 switches between pages 10 and 11, the very pages the reader compares with pattern
        // 0.
        pager_->modify(10 + k % 2)[0] = static_cast<std::uint8_t>(k);
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong, "");
    pager_->rollback();
}

TEST_F(PagerStretchTest, NothingIsFrozenWhenTooManyChangedPagesWouldBeHeldOrSomeAreSpilled) {
    pager_->begin();
    pager_->modify(2) = pattern(1, 2);
    pager_->modify(3) = pattern(1, 3);
    // Two changed pages take 8192 bytes: a limit of 8191 refuses them, 8192 is just enough.
    EXPECT_EQ(pager_->freeze(2 * kPage - 1), nullptr);
    EXPECT_NE(pager_->freeze(2 * kPage), nullptr);
    pager_->rollback();

    pager_->setSpillAbove(0);
    pager_->begin();
    pager_->begin();
    for (std::uint32_t n = 3; n < 8; ++n) {
        pager_->modify(n) = pattern(1, n);
    }
    pager_->commit(); // the nested group's end spills all but the last few pages
    ASSERT_LT(pager_->changedPagesInMemory(), 5u);
    // Five pages are 20480 bytes, far below this limit, so the null comes from the spilled pages
    // and not from the size.
    EXPECT_EQ(pager_->freeze(std::size_t{1} << 20), nullptr);
    pager_->rollback();
}

} // namespace
} // namespace corvane::jet
