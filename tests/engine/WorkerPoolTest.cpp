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
    // More parts than threads as well: the free threads take them in turn.
    const std::vector<Case> cases = {
        {1, 1, false},  {1, 5, false}, {4, 1, false}, {4, 3, false}, {4, 4, false},
        {4, 13, false}, {4, 1, true},  {4, 3, true},  {8, 5, true},  {2, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.parts) + " parts" +
                     (c.alongside ? ", alongside" : ""));
        WorkerPool pool(c.threads);
        EXPECT_EQ(pool.threads(), c.threads);
        // Many small jobs one after another: a worker late for one job must not run a part of
        // it in the next, nor miss its own.
        for (int job = 0; job < 500; ++job) {
            std::vector<std::atomic<int>> runs(c.parts);
            auto part = [&](std::size_t p) { ++runs[p]; };
            bool alongsideRan = false;
            if (c.alongside) {
                pool.runAlongside(c.parts, part, [&] { alongsideRan = true; });
                ASSERT_TRUE(alongsideRan);
            } else {
                pool.run(c.parts, part);
            }
            for (std::size_t p = 0; p < c.parts; ++p) {
                ASSERT_EQ(runs[p].load(), 1) << "part " << p << " in job " << job;
            }
        }
    }
}

TEST(WorkerPool, ThreadsHeldBackTakeNoParts) {
    WorkerPool pool(3);
    pool.holdBack(2);
    EXPECT_EQ(pool.threads(), 1u);
    EXPECT_EQ(pool.partsFor(100000, 10), 1u);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> where(6);
    pool.run(where.size(), [&](std::size_t p) { where[p] = std::this_thread::get_id(); });
    for (const std::thread::id& id : where) {
        EXPECT_EQ(id, caller);
    }
    pool.holdBack(0);
    EXPECT_EQ(pool.threads(), 3u);
    EXPECT_EQ(pool.partsFor(100000, 10), 6u);
    EXPECT_EQ(pool.partsFor(25, 10), 2u);
    EXPECT_EQ(pool.partsFor(5, 10), 1u);
}

// The work aside hands out jobs of its own; the calling thread, once its own work has ended,
// takes their parts, and the work aside may outlast it or end first.
TEST(WorkerPool, TheCallingThreadHelpsTheWorkAsideOnceItsOwnIsDone) {
    WorkerPool pool(3);
    pool.holdBack(2); // only the work aside and the calling thread take parts
    for (int round = 0; round < 200; ++round) {
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> ownDone{false};
        std::atomic<int> partsInCaller{0};
        std::vector<std::atomic<int>> runs(8);
        std::thread::id asideThread;
        pool.runAside(
            [&] {
                asideThread = std::this_thread::get_id();
                for (int job = 0; job < 3; ++job) {
                    pool.run(runs.size(), [&](std::size_t p) {
                        ++runs[p];
                        if (std::this_thread::get_id() == caller) {
                            EXPECT_TRUE(ownDone.load());
                            ++partsInCaller;
                        }
                    });
                }
            },
            [&] {
                if (round % 2 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                ownDone = true;
            });
        EXPECT_NE(asideThread, caller);
        for (std::size_t p = 0; p < runs.size(); ++p) {
            ASSERT_EQ(runs[p].load(), 3) << "part " << p << " in round " << round;
        }
    }

    // A slow part aside is shared: the calling thread takes some of the rest.
    std::atomic<int> partsInCaller{0};
    const std::thread::id caller = std::this_thread::get_id();
    pool.runAside(
        [&] {
            pool.run(4, [&](std::size_t) {
                if (std::this_thread::get_id() == caller) {
                    ++partsInCaller;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
        },
        [] {});
    EXPECT_GE(partsInCaller.load(), 1);
}

// What a part keeps for its thread is numbered by slot(): no two parts running at once share
// one, the calling thread's and the one aside included.
TEST(WorkerPool, PartsRunningAtOnceHaveSlotsOfTheirOwn) {
    WorkerPool pool(4);
    std::vector<std::atomic<int>> inUse(pool.slots());
    std::atomic<bool> clash{false};
    std::atomic<bool> outOfRange{false};
    auto part = [&](std::size_t) {
        const std::size_t s = WorkerPool::slot();
        if (s >= inUse.size()) {
            outOfRange = true;
            return;
        }
        if (++inUse[s] != 1) {
            clash = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --inUse[s];
    };
    EXPECT_EQ(WorkerPool::slot(), 0u);
    for (int round = 0; round < 50; ++round) {
        pool.run(16, part);
        pool.runAside([&] { pool.run(16, part); }, [] {});
    }
    EXPECT_FALSE(outOfRange.load());
    EXPECT_FALSE(clash.load());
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

    // Aside: the calling thread's failure comes first, else that of the work aside; either
    // way both have ended.
    ended = 0;
    try {
        pool.runAside([&] { pool.run(3, failing); }, [] { throw std::logic_error("own"); });
        ADD_FAILURE() << "no failure";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "own");
    }
    EXPECT_EQ(ended.load(), 3);
    try {
        pool.runAside([&] { pool.run(3, failing); }, [] {});
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "part 2");
    }
    after = 0;
    pool.run(4, [&](std::size_t) { ++after; });
    EXPECT_EQ(after.load(), 4);
}

} // namespace
} // namespace corvane::engine
