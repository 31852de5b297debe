/*
 * Runs a pager through whole transactions, nested groups, misuse and notices, and compares what it
 * reads with the bytes on disk. A change goes from begin() through modify() or allocatePage() to
 * the pager, where read() already sees it, and reaches the file at the outermost commit();
 * rollback() takes back the innermost open group. The fixture's file has 8 pages, page p holding
 * pattern(0, p), so other transaction numbers mark which change wrote a page. Later tests cover
 * listeners, cached pages after the file changes underneath, read traces and the read-only mode.
 */
#include "PagerTestFiles.h"
#include "TestPaths.h"
#include "core/DbError.h"
#include "db/jet/file/Journal.h"
#include "db/jet/file/Pager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;
using test::fileBytes;
using test::kPage;
using test::pattern;

class PagerTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = dir_ / "pages.mdb";
        original_ = test::makePageFile(path_, 8);
        pager_ = Pager::open(path_.string(), Pager::Mode::ReadWrite);
        pager_->setPageSize(kPage);
    }
    void TearDown() override {
        pager_.reset();
        fs::remove_all(dir_);
    }

    void fill(std::uint32_t page, std::uint32_t txn) { pager_->modify(page) = pattern(txn, page); }
    std::vector<std::uint8_t> page(std::uint32_t n) { return *pager_->read(n); }
    // canonical() resolves links and relative parts, so the journal is looked for beside the real
    // file; a wrong name would let the checks for no journal pass without proving anything.
    bool journalExists() const { return fs::exists(Journal::pathFor(fs::canonical(path_))); }

    fs::path dir_;
    fs::path path_;
    std::vector<std::uint8_t> original_;
    std::shared_ptr<Pager> pager_;
};

TEST_F(PagerTransactionTest, CommitWritesChangedAndAppendedPagesToTheFile) {
    pager_->begin();
    fill(2, 1);
    fill(7, 1);
    std::uint32_t added = pager_->allocatePage();
    EXPECT_EQ(added, 8u);
    EXPECT_EQ(pager_->pageCount(), 9u);
    EXPECT_EQ(page(8), std::vector<std::uint8_t>(kPage, 0)); // appended pages start zeroed
    fill(8, 1);
    EXPECT_EQ(fileBytes(path_), original_); // nothing reaches the file before the commit
    pager_->commit();

    std::vector<std::uint8_t> expected = original_;
    auto put = [&](std::uint32_t n, const std::vector<std::uint8_t>& bytes) {
        // Grows for a page past the end and otherwise keeps the size: put(8) takes 8 pages to 9,
        // or 36864 bytes, while put(2) leaves 32768.
        expected.resize(std::max<std::size_t>(expected.size(), (n + 1) * kPage));
        std::copy(bytes.begin(), bytes.end(), expected.begin() + n * kPage);
    };
    put(2, pattern(1, 2));
    put(7, pattern(1, 7));
    put(8, pattern(1, 8));
    EXPECT_EQ(fileBytes(path_), expected);
    EXPECT_FALSE(journalExists());
    EXPECT_FALSE(pager_->inTransaction());
    EXPECT_EQ(page(8), pattern(1, 8));
    EXPECT_EQ(pager_->fileSize(), 9u * kPage);
}

TEST_F(PagerTransactionTest, RollbackLeavesTheFileByteIdentical) {
    // Equal bytes alone would not show that nothing was written; the modification time, compared
    // after the rollback, covers a rewrite with the same content.
    auto before = fs::last_write_time(path_);
    pager_->begin();
    fill(0, 5);
    fill(3, 5);
    pager_->allocatePage();
    pager_->allocatePage();
    EXPECT_EQ(page(3), pattern(5, 3));
    pager_->rollback();

    EXPECT_FALSE(pager_->inTransaction());
    EXPECT_EQ(pager_->pageCount(), 8u);
    EXPECT_EQ(page(3), pattern(0, 3));
    EXPECT_THROW(pager_->read(8), DbError);
    EXPECT_EQ(fileBytes(path_), original_);
    EXPECT_EQ(fs::last_write_time(path_), before);
    EXPECT_FALSE(journalExists());
}

TEST_F(PagerTransactionTest, PagesLeftUnchangedAreNotWritten) {
    pager_->begin();
    pager_->modify(4); // asked for but left as it was
    pager_->commit();
    EXPECT_FALSE(journalExists());
    EXPECT_EQ(fileBytes(path_), original_);
}

TEST_F(PagerTransactionTest, OnlyTheOutermostCommitWrites) {
    pager_->begin();
    pager_->begin();
    fill(1, 1);
    pager_->commit();
    EXPECT_TRUE(pager_->inTransaction());
    EXPECT_EQ(fileBytes(path_), original_);
    pager_->begin();
    fill(2, 2);
    pager_->commit();
    EXPECT_EQ(fileBytes(path_), original_);
    pager_->commit();
    EXPECT_FALSE(pager_->inTransaction());
    EXPECT_EQ(fileBytes(path_).size(), original_.size());
    EXPECT_EQ(*pager_->read(1), pattern(1, 1));
    auto bytes = fileBytes(path_);
    EXPECT_TRUE(
        std::equal(bytes.begin() + 2 * kPage, bytes.begin() + 3 * kPage, pattern(2, 2).begin()));
}

TEST_F(PagerTransactionTest, OuterRollbackUndoesCommittedInnerGroups) {
    pager_->begin();
    pager_->begin();
    fill(1, 1);
    pager_->allocatePage();
    pager_->commit();
    // The inner group has already committed into the outer one, so this single rollback takes back
    // its page change and its added page.
    pager_->rollback();
    EXPECT_EQ(page(1), pattern(0, 1));
    EXPECT_EQ(pager_->pageCount(), 8u);
    EXPECT_EQ(fileBytes(path_), original_);
}

TEST_F(PagerTransactionTest, InnerRollbackUndoesOnlyItsOwnChanges) {
    pager_->begin();
    fill(1, 1); // outer change, kept
    pager_->begin();
    fill(1, 2); // inner change of the same page
    fill(2, 2); // inner change of a page the outer group did not touch
    std::uint32_t added = pager_->allocatePage();
    fill(added, 2);
    pager_->rollback();

    EXPECT_EQ(pager_->transactionDepth(), 1);
    EXPECT_EQ(page(1), pattern(1, 1));
    EXPECT_EQ(page(2), pattern(0, 2));
    EXPECT_EQ(pager_->pageCount(), 8u);

    // Three levels: the innermost commit folds into the middle one, whose rollback undoes both.
    pager_->begin();
    fill(3, 3);
    pager_->begin();
    fill(3, 4);
    // Page 1 goes from 1, the outer group's change, to 4; the middle rollback must return it to 1,
    // not to the file's 0.
    fill(1, 4);
    pager_->commit();
    pager_->rollback();
    EXPECT_EQ(page(1), pattern(1, 1));
    EXPECT_EQ(page(3), pattern(0, 3));

    pager_->commit();
    std::vector<std::uint8_t> expected = original_;
    auto p1 = pattern(1, 1);
    std::copy(p1.begin(), p1.end(), expected.begin() + kPage);
    EXPECT_EQ(fileBytes(path_), expected);
}

TEST_F(PagerTransactionTest, PagesAlreadyHandedOutNeverChange) {
    // Held across the whole transaction to check at the end that modify() did not write into a
    // buffer a reader has.
    PagePtr committed = pager_->read(3);
    pager_->begin();
    pager_->modify(3)[100] = 0xAB;
    PagePtr changed = pager_->read(3);
    EXPECT_EQ((*changed)[100], 0xAB);
    pager_->modify(3)[101] = 0xCD; // copies: a reader still holds the page
    // The page read before this change keeps its old byte, 0 * 31 + 3 * 7 + 101 = 122, while a new
    // read gives 0xCD.
    EXPECT_EQ((*changed)[101], pattern(0, 3)[101]);
    EXPECT_EQ((*pager_->read(3))[101], 0xCD);
    pager_->rollback();
    EXPECT_EQ(*committed, pattern(0, 3));
    EXPECT_EQ(*pager_->read(3), pattern(0, 3));
}

// The buffers of pages changed in an ended transaction or group are used again for later
// changes: a page changed later starts from its committed bytes, an appended one from zeros,
// and a buffer a reader still holds is never written over.
TEST_F(PagerTransactionTest, LaterChangesStartAfreshAndLeaveHeldPagesAlone) {
    PagePtr held;
    for (int round = 0; round < 3; ++round) {
        pager_->begin();
        fill(1, 5); // changed in the outer group, then again in an inner one
        pager_->begin();
        for (std::uint32_t n = 1; n < 8; ++n) {
            fill(n, 9);
        }
        fill(pager_->allocatePage(), 9);
        // Round 0 undoes the inner group and the later two fold it into the outer one, so changes
        // are given up both ways.
        if (round == 0) {
            pager_->rollback();
        } else {
            pager_->commit();
        }
        // Replaced each round; the one left after round 2 holds the inner group's change, pattern
        // 9, and outlives the outer rollback.
        held = pager_->read(2);
        pager_->rollback();
    }
    pager_->begin();
    for (std::uint32_t n = 1; n < 8; ++n) {
        PageBuffer& now = pager_->modify(n);
        // These pages last held pattern 9 in the undone rounds; what modify() hands out must be
        // the file's bytes, whatever a reused buffer held.
        EXPECT_EQ(now, pattern(0, n)) << "page " << n;
        now = pattern(7, n);
    }
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t added = pager_->allocatePage();
        EXPECT_EQ(*pager_->read(added), std::vector<std::uint8_t>(kPage, 0)) << "page " << added;
    }
    EXPECT_EQ(*held, pattern(9, 2));
    pager_->rollback();
    EXPECT_EQ(fileBytes(path_), original_);
}

TEST_F(PagerTransactionTest, ReadPrefixSeesTheChangedFirstPage) {
    pager_->begin();
    pager_->modify(0)[0] = 0x5A;
    EXPECT_EQ(pager_->readPrefix(4)[0], 0x5A);
    pager_->rollback();
    EXPECT_EQ(pager_->readPrefix(4)[0], original_[0]);
}

TEST_F(PagerTransactionTest, ChangeCountMovesWithEveryVisibleChange) {
    std::uint64_t c0 = pager_->changeCount();
    pager_->begin();
    fill(1, 1);
    std::uint64_t c1 = pager_->changeCount();
    EXPECT_GT(c1, c0);
    pager_->rollback();
    // Undoing counts as a change as well: the number rises again and does not return to c0, so a
    // reader that compares counts notices the rollback.
    EXPECT_GT(pager_->changeCount(), c1);
}

TEST_F(PagerTransactionTest, MisuseIsRefused) {
    EXPECT_THROW(pager_->modify(1), std::logic_error);
    EXPECT_THROW(pager_->allocatePage(), std::logic_error);
    EXPECT_THROW(pager_->commit(), std::logic_error);
    EXPECT_THROW(pager_->rollback(), std::logic_error);
    pager_->begin();
    try {
        // The file has pages 0 to 7, so 8 is the first past the end. It gives a DbError, where the
        // calls out of order above give logic errors.
        pager_->modify(8);
        FAIL() << "a page past the end was handed out";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::CorruptDatabase);
    }
    EXPECT_THROW(pager_->setPageSize(2048), std::logic_error);
    pager_->setPageSize(kPage); // the same size again is harmless
    pager_->modify(1)[0] = 1;
    // A page must keep its 4096 bytes. The commit refuses one cut to 10 and also ends the
    // transaction, so no rollback() follows.
    pager_->modify(1).resize(10);
    EXPECT_THROW(pager_->commit(), std::logic_error);
    EXPECT_FALSE(pager_->inTransaction());
    EXPECT_EQ(fileBytes(path_), original_);
}

// What a ChangeListener hears, as text: "p3" page 3 changed, "+9" grew to 9 pages, "-9" shrank
// to 9, "*" all.
class NoticeLog : public Pager::ChangeListener {
public:
    void pageChanged(std::uint32_t n) noexcept override { log.push_back("p" + std::to_string(n)); }
    void sizeChanged(std::uint32_t pages, bool shrank) noexcept override {
        log.push_back((shrank ? "-" : "+") + std::to_string(pages));
    }
    void everythingChanged() noexcept override { log.push_back("*"); }
    // Sorted, so the tests compare which notices came and not their order: '+' sorts before '-',
    // and both before 'p'. A vector is in an unspecified state after a move, hence the clear().
    std::vector<std::string> take() {
        std::vector<std::string> out = std::move(log);
        std::sort(out.begin(), out.end());
        log.clear();
        return out;
    }
    std::vector<std::string> log;
};

TEST_F(PagerTransactionTest, ListenersHearOfEveryPageThatReadsDifferently) {
    NoticeLog notices;
    pager_->addListener(&notices);
    using Log = std::vector<std::string>;
    pager_->begin();
    fill(2, 1);
    EXPECT_EQ(notices.take(), Log{"p2"});
    EXPECT_EQ(pager_->allocatePage(), 8u);
    EXPECT_EQ(notices.take(), (Log{"+9", "p8"}));

    // An inner group taken back: the pages it changed or added, and the size.
    pager_->begin();
    fill(3, 2);
    fill(2, 2);
    pager_->allocatePage();
    notices.take();
    pager_->rollback();
    // From 10 pages back to 9: page 9 is gone, pages 2 and 3 read differently again, and page 8 of
    // the outer group stays.
    EXPECT_EQ(notices.take(), (Log{"-9", "p2", "p3", "p9"}));
    EXPECT_EQ(page(2), pattern(1, 2));

    // A commit changes nothing a reader sees; the whole transaction taken back does.
    pager_->commit();
    EXPECT_TRUE(notices.take().empty());
    pager_->begin();
    fill(5, 3);
    pager_->allocatePage();
    notices.take();
    pager_->rollback();
    EXPECT_EQ(notices.take(), (Log{"-9", "p5", "p9"}));
    pager_->dropCache();
    EXPECT_EQ(notices.take(), Log{"*"});

    // A page changed underneath is read from the file again.
    EXPECT_EQ(page(6), pattern(0, 6));
    {
        const std::vector<std::uint8_t> changed = pattern(9, 6);
        // Opening for both reading and writing keeps the rest of the file, where writing alone
        // would empty it. The block closes the stream, so the bytes are in the file before the
        // next read.
        std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(6 * kPage);
        out.write(reinterpret_cast<const char*>(changed.data()),
                  static_cast<std::streamsize>(changed.size()));
    }
    EXPECT_EQ(page(6), pattern(0, 6)); // still the cached copy
    pager_->dropCachedPage(6);
    EXPECT_EQ(notices.take(), Log{"p6"});
    EXPECT_EQ(page(6), pattern(9, 6));

    // The pager was given a pointer to a local object, so the listener has to be removed before
    // the test returns; TearDown releases the pager later.
    pager_->removeListener(&notices);
    pager_->begin();
    fill(4, 4);
    pager_->rollback();
    EXPECT_TRUE(notices.take().empty());
}

TEST_F(PagerTransactionTest, AFileCutShortOrGrownUnderneathIsReadAtItsNewSize) {
    NoticeLog notices;
    pager_->addListener(&notices);
    using Log = std::vector<std::string>;
    EXPECT_EQ(page(6), pattern(0, 6)); // cached from here on

    // Cut within page 5: what lies beyond page 4 is gone, the cached page 6 too.
    fs::resize_file(path_, 5 * kPage + 100);
    pager_->reloadSize();
    // One size notice stands for the lost pages 5 to 7; they get none of their own.
    EXPECT_EQ(notices.take(), Log{"-5"});
    EXPECT_EQ(pager_->pageCount(), 5u);
    EXPECT_THROW(page(6), DbError);
    EXPECT_EQ(page(4), pattern(0, 4));

    // Grown back with other bytes on page 6: those are read, not the copy once cached.
    fs::resize_file(path_, 8 * kPage);
    {
        const std::vector<std::uint8_t> changed = pattern(9, 6);
        std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(6 * kPage);
        out.write(reinterpret_cast<const char*>(changed.data()),
                  static_cast<std::streamsize>(changed.size()));
    }
    pager_->reloadSize();
    EXPECT_EQ(notices.take(), Log{"+8"});
    EXPECT_EQ(page(6), pattern(9, 6));
    pager_->reloadSize(); // the same size: nothing to hear of
    EXPECT_TRUE(notices.take().empty());

    pager_->begin();
    EXPECT_THROW(pager_->reloadSize(), std::logic_error);
    pager_->rollback();
    pager_->removeListener(&notices);
}

TEST_F(PagerTransactionTest, ReadTracesRecordThePagesReadAndReadsPastTheEnd) {
    Pager::ReadTrace outer(*pager_);
    page(4);
    {
        Pager::ReadTrace inner(*pager_);
        page(1);
        page(4);
        EXPECT_THROW(page(8), DbError);
        // Page 8 was refused, so it is not among the pages, but the failure depended on the file's
        // size and sets sizeUsed().
        EXPECT_EQ(inner.pages(), (std::vector<std::uint32_t>{1, 4}));
        EXPECT_TRUE(inner.sizeUsed());
    }
    std::vector<PagePtr> out;
    Pager::StretchBuffers buffers;
    const std::uint32_t stretch[] = {6, 7};
    pager_->readStretch(stretch, 2, buffers, out);
    // The outer trace also gets what was read while the inner one lived. Numbers come out in order
    // and once each, though page 4 was read first and twice.
    EXPECT_EQ(outer.pages(), (std::vector<std::uint32_t>{1, 4, 6, 7}));
    EXPECT_TRUE(outer.sizeUsed());

    Pager::ReadTrace clean(*pager_);
    page(0);
    // The larger bound wins: 3, then 2, leaves 3. A least size is weaker than the exact size, so
    // sizeUsed() stays false, and the outer trace, still open, gets the bound too.
    pager_->noteSizeAtLeast(3);
    pager_->noteSizeAtLeast(2);
    EXPECT_FALSE(clean.sizeUsed());
    EXPECT_EQ(clean.leastPages(), 3u);
    EXPECT_EQ(outer.leastPages(), 3u);
}

TEST_F(PagerTransactionTest, ReadOnlyPagerRefusesToBegin) {
    // Releases the fixture's writing pager first, so that only the read-only one is left on the
    // file.
    pager_.reset();
    auto reader = Pager::open(path_.string(), Pager::Mode::ReadOnly);
    try {
        reader->begin();
        FAIL() << "a read-only pager began a transaction";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::ReadOnlyDatabase);
    }
}

} // namespace
} // namespace corvane::jet
