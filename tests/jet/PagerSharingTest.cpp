/*
 * Checks how Pager::open shares one Pager within a process and locks the file against other
 * processes. Inside the process, different paths to one file lead to the same object, and a later
 * open for writing upgrades it; its entry in PagerRegistry lasts as long as a handle does.
 * Competing opens are made in a child process through runInChild, which hands the outcome back as
 * an integer. Each test works on its own four-page file, made in SetUp and removed in TearDown.
 */
#include "ErrorNumber.h"
#include "PagerTestFiles.h"
#include "TestPaths.h"
#include "core/DbError.h"
#include "db/jet/file/Journal.h"
#include "db/jet/file/Pager.h"
#include "db/jet/file/PagerRegistry.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;
using Mode = Pager::Mode;
using corvane::test::errorOf;
using test::fileBytes;
using test::kPage;
using test::pattern;

class PagerSharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = dir_ / "pages.mdb";
        original_ = test::makePageFile(path_, 4);
    }
    void TearDown() override {
        // A test that stops early can leave the folder without write permission, and then its
        // files could not be removed.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    // Opens the file in another process: 0 opened, otherwise the engine's error number - 3000.
    int openElsewhere(Mode mode) {
        return test::runInChild([&] {
            try {
                Pager::open(path_.string(), mode);
                return 0;
            } catch (const DbError& e) {
                return e.number() - 3000;
            }
        });
    }

    fs::path dir_;
    fs::path path_;
    // The file's bytes as it was made, for checking that a refused open changed nothing.
    std::vector<std::uint8_t> original_;
};

TEST_F(PagerSharingTest, EveryOpenerOfOneFileGetsTheSamePager) {
    fs::create_symlink(path_, dir_ / "link.mdb");
    auto a = Pager::open(path_.string(), Mode::ReadWrite);
    auto b = Pager::open((dir_ / "." / "pages.mdb").string(), Mode::ReadWrite);
    auto c = Pager::open((dir_ / "link.mdb").string(), Mode::ReadOnly);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(PagerRegistry::openFiles(), 1u);

    a->setPageSize(kPage);
    b->setPageSize(kPage);
    a->begin();
    a->modify(2) = pattern(9, 2);
    EXPECT_EQ(*c->read(2), pattern(9, 2)); // one transaction, seen by every handle
    a->commit();

    a.reset();
    b.reset();
    c.reset();
    EXPECT_EQ(PagerRegistry::openFiles(), 0u);
    // All handles are gone, so this is a new Pager: its page size is set again, and the page it
    // reads must come from the file.
    auto again = Pager::open(path_.string(), Mode::ReadOnly);
    again->setPageSize(kPage);
    EXPECT_EQ(*again->read(2), pattern(9, 2));
}

TEST_F(PagerSharingTest, OpeningForWritingUpgradesTheSharedReadOnlyPager) {
    auto reader = Pager::open(path_.string(), Mode::ReadOnly);
    reader->setPageSize(kPage);
    // This page is held across the commit below. Its contents must stay those of pattern(0, 1), so
    // a write may not change a buffer that a reader still holds.
    PagePtr kept = reader->read(1);
    auto writer = Pager::open(path_.string(), Mode::ReadWrite);
    EXPECT_EQ(reader, writer);
    EXPECT_EQ(reader->mode(), Mode::ReadWrite);
    writer->begin();
    writer->modify(1) = pattern(3, 1);
    writer->commit();
    EXPECT_EQ(*reader->read(1), pattern(3, 1));
    EXPECT_EQ(*kept, pattern(0, 1));

    // A read-only opener of a file open for writing is given the writer's Pager.
    EXPECT_EQ(Pager::open(path_.string(), Mode::ReadOnly), writer);
    // The upgraded Pager holds the exclusive lock: another process can neither write nor read.
    EXPECT_EQ(openElsewhere(Mode::ReadWrite), err::FileInUse - 3000);
    EXPECT_EQ(openElsewhere(Mode::ReadOnly), err::FileInUse - 3000);
}

TEST_F(PagerSharingTest, AnUpgradeRefusedForAReadOnlyFileKeepsTheReader) {
    ::chmod(path_.c_str(), 0444);
    auto reader = Pager::open(path_.string(), Mode::ReadOnly);
    reader->setPageSize(kPage);
    EXPECT_EQ(errorOf([&] { Pager::open(path_.string(), Mode::ReadWrite); }),
              err::ReadOnlyDatabase);
    // The failed upgrade must leave the shared Pager as it was, still read-only and able to read.
    EXPECT_EQ(reader->mode(), Mode::ReadOnly);
    EXPECT_EQ(*reader->read(3), pattern(0, 3));
}

TEST_F(PagerSharingTest, LocksBetweenProcesses) {
    struct Case {
        const char* name;
        std::optional<Mode> here;
        Mode there;
        int expected;
    };
    const int inUse = err::FileInUse - 3000;
    const Case cases[] = {
        {"nobody else", std::nullopt, Mode::ReadWrite, 0},
        {"second writer", Mode::ReadWrite, Mode::ReadWrite, inUse},
        {"reader beside a writer", Mode::ReadWrite, Mode::ReadOnly, inUse},
        {"writer beside a reader", Mode::ReadOnly, Mode::ReadWrite, inUse},
        {"two readers", Mode::ReadOnly, Mode::ReadOnly, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that the lock of one case is released before the next
        // begins.
        std::shared_ptr<Pager> mine;
        if (c.here) {
            mine = Pager::open(path_.string(), *c.here);
        }
        EXPECT_EQ(openElsewhere(c.there), c.expected);
    }
    // The lock goes with the last handle.
    EXPECT_EQ(openElsewhere(Mode::ReadWrite), 0);
}

TEST_F(PagerSharingTest, ASecondWriterIsToldWhoHoldsTheFile) {
    auto mine = Pager::open(path_.string(), Mode::ReadWrite);
    // The child answers 0 for the right error with the right text, 1 for any other DbError and 2
    // if the open succeeded. The text must give the path as the caller wrote it.
    int code = test::runInChild([&] {
        try {
            Pager::open(path_.string(), Mode::ReadWrite);
        } catch (const DbError& e) {
            return e.number() == err::FileInUse &&
                           e.text() == "The database '" + path_.string() +
                                           "' is opened by another Corvane process."
                       ? 0
                       : 1;
        }
        return 2;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(PagerSharingTest, ReadOnlyFileOrFolderIsRefusedForWritingAndLeftUntouched) {
    const std::string journal = Journal::pathFor(fs::canonical(path_).string());
    struct Case {
        const char* name;
        fs::path target;
        fs::perms keep;
    };
    // The folder case removes write permission from the folder alone, so no journal could be
    // created there, while the execute bit still lets the path reach the file.
    const Case cases[] = {
        {"read-only file", path_, fs::perms::owner_read | fs::perms::group_read},
        {"read-only folder", dir_, fs::perms::owner_read | fs::perms::owner_exec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto old = fs::status(c.target).permissions();
        fs::permissions(c.target, c.keep);
        auto before = fs::last_write_time(path_);
        EXPECT_EQ(errorOf([&] { Pager::open(path_.string(), Mode::ReadWrite); }),
                  err::ReadOnlyDatabase);
        EXPECT_FALSE(fs::exists(journal));
        // The time is compared as well as the bytes, since a write that put back the same bytes
        // would show only here.
        EXPECT_EQ(fs::last_write_time(path_), before);
        EXPECT_EQ(fileBytes(path_), original_);
        EXPECT_EQ(PagerRegistry::openFiles(), 0u);
        // Reading is fine.
        EXPECT_EQ(errorOf([&] { Pager::open(path_.string(), Mode::ReadOnly); }), 0);
        fs::permissions(c.target, old);
    }
}

TEST_F(PagerSharingTest, BadPathsAreRefused) {
    EXPECT_EQ(errorOf([&] { Pager::open((dir_ / "missing.mdb").string(), Mode::ReadOnly); }),
              err::FileNotFound);
    // An empty path counts as a file that is not found, while an existing folder gets its own
    // error.
    EXPECT_EQ(errorOf([&] { Pager::open("", Mode::ReadOnly); }), err::FileNotFound);
    EXPECT_EQ(errorOf([&] { Pager::open(dir_.string(), Mode::ReadWrite); }), err::InvalidPath);
}

} // namespace
} // namespace corvane::jet
