#include "PagerTestFiles.h"
#include "TestPaths.h"
#include "core/DbError.h"
#include "db/jet/file/Pager.h"

#include <gtest/gtest.h>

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
    fs::resize_file(path_, 10 * kPage + 100);
    const std::vector<std::uint32_t> s{8, 9, 10, 11};
    EXPECT_THROW(pager_->readStretch(s.data(), s.size(), buffers_, out_), DbError);
}

} // namespace
} // namespace corvane::jet
