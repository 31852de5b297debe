// The comparison's worker threads: every part of a job runs once, where it should, and
// failures reach the caller in the order of the parts.

#include "engine/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::engine {
namespace {

TEST(WorkerPool, RunsEveryPartOnceJobAfterJob) {
    struct Case {
        unsigned threads;
        std::size_t parts;
        bool alongside;
    };
    const std::vector<Case> cases = {
        {1, 1, false}, {4, 1, false}, {4, 3, false}, {4, 4, false},
        {4, 1, true},  {4, 3, true},  {8, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.parts) + " parts" +
                     (c.alongside ? ", alongside" : ""));
        WorkerPool pool(c.threads);
        EXPECT_EQ(pool.threads(), c.threads);
        const std::thread::id caller = std::this_thread::get_id();
        // Many small jobs one after another: a worker late for one job must not run a part of
        // it in the next, nor miss its own.
        for (int job = 0; job < 500; ++job) {
            std::vector<std::atomic<int>> runs(c.parts);
            std::vector<std::thread::id> where(c.parts);
            auto part = [&](std::size_t p) {
                ++runs[p];
                where[p] = std::this_thread::get_id();
            };
            bool alongsideRan = false;
            if (c.alongside) {
                pool.runAlongside(c.parts, part, [&] { alongsideRan = true; });
                ASSERT_TRUE(alongsideRan);
            } else {
                pool.run(c.parts, part);
            }
            for (std::size_t p = 0; p < c.parts; ++p) {
                ASSERT_EQ(runs[p].load(), 1) << "part " << p << " in job " << job;
                const bool inCaller = !c.alongside && p == 0;
                ASSERT_EQ(where[p] == caller, inCaller) << "part " << p;
            }
        }
    }
}

TEST(WorkerPool, TheFirstFailureInOrderReachesTheCallerOnceAllHaveEnded) {
    WorkerPool pool(4);
    std::atomic<int> ended{0};
    auto failing = [&](std::size_t p) {
        std::this_thread::sleep_for(std::chrono::milliseconds(p == 3 ? 0 : 20));
        ++ended;
        if (p >= 2) {
            throw std::runtime_error("part " + std::to_string(p));
        }
    };
    try {
        pool.run(4, failing);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "part 2");
    }
    EXPECT_EQ(ended.load(), 4);

    // The work alongside fails first; the pool goes on taking jobs afterwards.
    ended = 0;
    try {
        pool.runAlongside(3, failing, [] { throw std::logic_error("alongside"); });
        ADD_FAILURE() << "no failure";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "alongside");
    }
    EXPECT_EQ(ended.load(), 3);
    std::atomic<int> after{0};
    pool.run(4, [&](std::size_t) { ++after; });
    EXPECT_EQ(after.load(), 4);

    EXPECT_THROW(pool.run(5, [](std::size_t) {}), std::invalid_argument);
    EXPECT_THROW(pool.runAlongside(
                     4, [](std::size_t) {}, [] {}),
                 std::invalid_argument);
}

} // namespace
} // namespace corvane::engine
