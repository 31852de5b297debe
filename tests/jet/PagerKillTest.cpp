/*
 * Kills a child process with SIGKILL while it commits transactions without pause, then reopens the
 * page file in the parent and checks that it holds whole transactions only. Each write carries its
 * transaction number through pattern(), so the parent can read from page 0 which transaction the
 * file stands at and work out what every other page must contain. The file is kept between rounds,
 * and the next child goes on from that number.
 */
#include "PagerTestFiles.h"
#include "TestPaths.h"
#include "db/jet/file/Journal.h"
#include "db/jet/file/Pager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;
using test::kPage;
using test::pattern;
using test::txnOf;

constexpr std::uint32_t kPages = 500;

// Transaction t rewrites pages 0..499 with pattern t; every fourth one also appends a page.
std::uint32_t pagesAfter(std::uint32_t txn) {
    // The division drops the remainder: transaction 7 leaves 501 pages and transaction 8 leaves
    // 502.
    return kPages + txn / 4;
}

[[noreturn]] void writeForever(const std::string& path) {
    auto pager = Pager::open(path, Pager::Mode::ReadWrite);
    pager->setPageSize(kPage);
    for (std::uint32_t t = txnOf(*pager->read(0)) + 1;; ++t) {
        pager->begin();
        for (std::uint32_t p = 0; p < kPages; ++p) {
            pager->modify(p) = pattern(t, p);
        }
        if (t % 4 == 0) {
            std::uint32_t n = pager->allocatePage();
            pager->modify(n) = pattern(t, n);
        }
        pager->commit();
    }
}

// What a reopened file must hold: every rewritten page from one transaction t, the appended
// pages from the transactions that appended them, and exactly as many pages as t leaves.
std::uint32_t checkWhole(Pager& pager) {
    pager.setPageSize(kPage);
    const std::uint32_t t = txnOf(*pager.read(0));
    EXPECT_EQ(pager.fileSize(), std::uint64_t{pagesAfter(t)} * kPage) << "transaction " << t;
    for (std::uint32_t p = 0; p < pager.pageCount(); ++p) {
        // Page 500 was appended by transaction 4 * (500 - 500 + 1) = 4 and page 501 by transaction
        // 8; no later transaction rewrites them.
        std::uint32_t from = p < kPages ? t : 4 * (p - kPages + 1);
        if (*pager.read(p) != pattern(from, p)) {
            ADD_FAILURE() << "page " << p << " is not from transaction " << from;
            break;
        }
    }
    return t;
}

TEST(PagerKillTest, AWriterKilledAtRandomMomentsLeavesWholeTransactions) {
    fs::path dir = test::scratchDir("PagerKillTest");
    fs::path path = dir / "pages.mdb";
    const std::string journal = Journal::pathFor(fs::canonical(dir).string() + "/pages.mdb");
    test::makePageFile(path, kPages);

    std::mt19937 random(20240607);
    std::uniform_int_distribution<int> delayMs(5, 60);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    std::uint32_t last = 0;
    int kills = 0;
    int recoveries = 0;
    // The loop aims for 60 kills within four seconds, but a slow machine still has to make at
    // least 15.
    while ((kills < 60 && std::chrono::steady_clock::now() < until) || kills < 15) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                writeForever(path.string());
            } catch (...) {
            }
            ::_exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
        ++kills;
        // The journal has to be looked for before the open below, which is expected to recover the
        // file and remove it.
        recoveries += fs::exists(journal) ? 1 : 0;

        auto mode = kills % 2 ? Pager::Mode::ReadOnly : Pager::Mode::ReadWrite;
        auto pager = Pager::open(path.string(), mode);
        EXPECT_FALSE(fs::exists(journal));
        std::uint32_t t = checkWhole(*pager);
        // The number may stay the same, when the child died before its first commit took effect,
        // but must not go back.
        EXPECT_GE(t, last);
        last = t;
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_GT(last, 0u) << "no transaction was ever committed";
    EXPECT_GT(recoveries, 0) << "no kill landed inside a commit";
    std::cout << kills << " kills, " << recoveries << " recoveries, " << last
              << " transactions committed\n";
    fs::remove_all(dir);
}

} // namespace
} // namespace corvane::jet
