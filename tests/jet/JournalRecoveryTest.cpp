#include "PagerTestFiles.h"
#include "TestPaths.h"
#include "core/DbError.h"
#include "db/jet/file/Journal.h"
#include "db/jet/file/Pager.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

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

// The records' checksum is the common CRC-32: journals stay readable across versions.
TEST(JournalChecksum, IsTheStandardCrc32InPiecesOfAnyLength) {
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"", 0u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& [text, crc] : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        EXPECT_EQ(Journal::crc32(bytes, text.size()), crc) << text;
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            EXPECT_EQ(Journal::crc32(bytes + cut, text.size() - cut, Journal::crc32(bytes, cut)),
                      crc)
                << text << " cut at " << cut;
        }
    }
}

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
    constexpr std::size_t kHead = 64;
    constexpr std::size_t kDigests = 8 * kPage / Journal::kPieceSize;
    struct Damage {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> apply;
    };
    const Damage damages[] = {
        {"cut by one byte", [](auto& j) { j.pop_back(); }},
        {"cut inside the first record", [](auto& j) { j.resize(kHead + 100); }},
        {"cut inside the header", [](auto& j) { j.resize(20); }},
        {"empty", [](auto& j) { j.clear(); }},
        {"one byte too long", [](auto& j) { j.push_back(0); }},
        {"page contents changed", [](auto& j) { j[kHead + 8 + kDigests + 2000] ^= 1; }},
        {"page number changed", [](auto& j) { j[kHead] ^= 2; }},
        {"page digest changed", [](auto& j) { j[kHead + 8 + 3] ^= 1; }},
        {"appended page number changed", [](auto& j) { j[j.size() - (8 + kDigests)] ^= 4; }},
        {"header field changed", [](auto& j) { j[16] ^= 1; }},
        {"header checksum changed", [](auto& j) { j[60] ^= 1; }},
        {"not a journal", [](auto& j) { std::fill(j.begin(), j.end(), 0x5A); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        test::makePageFile(path_, 8);
        crashAt(Step::FileSynced); // the file holds the new pages, the journal the originals
        auto journal = fileBytes(journal_);
        // Pages 1, 3 and 5 and the header page kept, pages 8 and 9 appended.
        ASSERT_EQ(journal.size(), kHead + 4 * (8 + kDigests + kPage) + 2 * (8 + kDigests));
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

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A journal left by a crash, then the file under its name replaced or changed: the journal no
// longer fits and must not be played back. The file stays byte for byte as found, the journal
// goes aside under a name that says so, and the user is told where.
TEST_F(JournalRecoveryTest, AJournalThatDoesNotFitTheFileIsMovedAsideAndTheFileKept) {
    struct Swap {
        const char* name;
        Step crash;
        // The file put under the name, made from the states before and after the save.
        std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& before,
                                                const std::vector<std::uint8_t>& after)>
            file;
    };
    auto withPage = [](std::vector<std::uint8_t> bytes, std::uint32_t page, std::uint32_t txn) {
        auto p = pattern(txn, page);
        std::copy(p.begin(), p.end(), bytes.begin() + page * kPage);
        return bytes;
    };
    const Swap swaps[] = {
        {"another file of the same size", Step::FileSynced,
         [](const auto&, const auto& after) {
             auto other = after;
             for (std::uint32_t p = 0; p < 10; ++p) {
                 auto bytes = pattern(7, p);
                 std::copy(bytes.begin(), bytes.end(), other.begin() + p * kPage);
             }
             return other;
         }},
        {"the same file in a later state", Step::FileSynced,
         [&](const auto&, const auto& after) { return withPage(after, 3, 2); }},
        {"a copy edited elsewhere", Step::PagesHalfWritten,
         [&](const auto& before, const auto&) { return withPage(before, 5, 3); }},
        {"the file grown since", Step::FileSynced,
         [](const auto&, const auto& after) {
             auto grown = after;
             auto extra = pattern(2, 10);
             grown.insert(grown.end(), extra.begin(), extra.end());
             return grown;
         }},
        {"a header the save did not write", Step::FileSynced,
         [&](const auto&, const auto& after) { return withPage(after, 0, 4); }},
        {"an appended page written elsewhere", Step::FileSynced,
         [&](const auto&, const auto& after) { return withPage(after, 9, 5); }},
    };
    std::vector<std::string> notices;
    Pager::setNoticeHandler([&](const std::string& text) { notices.push_back(text); });
    for (const Swap& swap : swaps) {
        for (Pager::Mode mode : {Pager::Mode::ReadOnly, Pager::Mode::ReadWrite}) {
            SCOPED_TRACE(::testing::Message()
                         << swap.name << ", "
                         << (mode == Pager::Mode::ReadOnly ? "reader" : "writer"));
            test::makePageFile(path_, 8);
            crashAt(swap.crash);
            const auto journal = fileBytes(journal_);
            const auto replaced = swap.file(before_, after_);
            writeBytes(path_, replaced);
            notices.clear();

            auto pager = Pager::open(path_.string(), mode);
            EXPECT_EQ(pager->fileSize(), replaced.size());
            pager.reset();
            EXPECT_EQ(fileBytes(path_), replaced);
            EXPECT_FALSE(fs::exists(journal_));
            const std::string aside = journal_ + ".does-not-fit";
            EXPECT_EQ(fileBytes(aside), journal);
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].find("does not belong to the file"), std::string::npos)
                << notices[0];
            EXPECT_NE(notices[0].find("'" + aside + "'"), std::string::npos) << notices[0];
            fs::remove(aside);
        }
    }

    // A journal of the first layout names nothing to match; it is set aside the same way,
    // beside one set aside before.
    test::makePageFile(path_, 8);
    std::vector<std::uint8_t> firstLayout = {'C', 'V', 'J', 'O', 'U', 'R', 'N', '1'};
    firstLayout.resize(48 + 8 + kPage, 1);
    writeBytes(journal_, firstLayout);
    writeBytes(journal_ + ".does-not-fit", {1, 2, 3});
    notices.clear();
    Pager::open(path_.string(), Pager::Mode::ReadOnly).reset();
    EXPECT_EQ(fileBytes(path_), before_);
    EXPECT_EQ(fileBytes(journal_ + ".does-not-fit-2"), firstLayout);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("earlier version"), std::string::npos) << notices[0];
    Pager::setNoticeHandler(nullptr);
}

// The pages a commit names without changing them tie the journal to their state as well.
TEST_F(JournalRecoveryTest, AWatchedPageChangedElsewhereMakesTheJournalMisfit) {
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "watched page changed" : "watched page as it was");
        test::makePageFile(path_, 8);
        int code = test::runInChild([&] {
            auto pager = Pager::open(path_.string(), Pager::Mode::ReadWrite);
            pager->setPageSize(kPage);
            pager->setWatchedPages([] { return std::vector<std::uint32_t>{6, 7}; });
            pager->setCommitHook([](Step s) {
                if (s == Step::FileSynced) {
                    ::_exit(42);
                }
            });
            change(*pager);
            return 0;
        });
        ASSERT_EQ(code, 42);
        std::vector<std::uint8_t> file = fileBytes(path_);
        if (changed) {
            file[7 * kPage + 100] ^= 1;
            writeBytes(path_, file);
        }
        std::vector<std::string> notices;
        Pager::setNoticeHandler([&](const std::string& text) { notices.push_back(text); });
        Pager::open(path_.string(), Pager::Mode::ReadWrite).reset();
        Pager::setNoticeHandler(nullptr);
        EXPECT_FALSE(fs::exists(journal_));
        if (changed) {
            EXPECT_EQ(fileBytes(path_), file);
            EXPECT_EQ(notices.size(), 1u);
            fs::remove(journal_ + ".does-not-fit");
        } else {
            EXPECT_EQ(fileBytes(path_), before_);
            EXPECT_TRUE(notices.empty());
        }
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

// The records' checksum is the standard CRC-32: known values, and any split of the bytes
// into pieces chained through the running value, across the eight-byte steps.
TEST(JournalChecksum, IsTheStandardCrc32InOnePieceOrMany) {
    const std::string nine = "123456789";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(nine.data());
    EXPECT_EQ(Journal::crc32(bytes, 9), 0xCBF43926u);
    EXPECT_EQ(Journal::crc32(bytes, 0), 0u);
    std::vector<std::uint8_t> zeros(32, 0);
    EXPECT_EQ(Journal::crc32(zeros.data(), zeros.size()), 0x190A55ADu);

    // A bit at a time, as the polynomial defines it.
    const auto bitwise = [](const std::uint8_t* data, std::size_t len) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < len; ++i) {
            crc ^= data[i];
            for (int k = 0; k < 8; ++k) {
                crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
            }
        }
        return ~crc;
    };
    std::vector<std::uint8_t> data(67);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    for (std::size_t len = 0; len <= data.size(); ++len) {
        const std::uint32_t whole = Journal::crc32(data.data(), len);
        EXPECT_EQ(whole, bitwise(data.data(), len)) << len;
        for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{8}, len / 2}) {
            if (cut <= len) {
                const std::uint32_t head = Journal::crc32(data.data(), cut);
                EXPECT_EQ(Journal::crc32(data.data() + cut, len - cut, head), whole)
                    << len << " cut at " << cut;
            }
        }
    }
}

} // namespace
} // namespace corvane::jet
