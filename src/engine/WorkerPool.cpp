/*
 * Shares the parts of one job among the pool's threads and the caller, and keeps one more thread
 * for work that runs aside. start() publishes a job under the mutex, takePart() claims an index
 * and runs it unlocked, and finish() helps until the last part has ended, then frees the pool for
 * the next job. All shared state is guarded by that mutex; wake_ announces parts, work aside, its
 * end and the shutdown, while done_ announces the end of a job. Failures are stored and thrown
 * again only after the work has ended, since the threads use the caller's function objects by
 * pointer.
 */
#include "engine/WorkerPool.h"

#include <algorithm>
#include <stdexcept>

namespace corvane::engine {

namespace {
// Stays 0 in a thread the pool did not start; work() and workAside() set it once, as their thread
// begins.
thread_local std::size_t threadSlot = 0;
} // namespace

std::size_t WorkerPool::slot() {
    return threadSlot;
}

WorkerPool::WorkerPool(unsigned threads) {
    // With threads = 4 this starts indexes 0 to 2, which get slots 1 to 3; the caller is the
    // fourth. 0 or 1 starts none, and the caller runs every part itself.
    for (unsigned i = 1; i < threads; ++i) {
        workers_.emplace_back([this, i] { work(i - 1); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that a thread about to sleep cannot test the flag too early and
        // then miss the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) {
        w.join();
    }
    if (aside_.joinable()) {
        aside_.join();
    }
}

unsigned WorkerPool::threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<unsigned>(workers_.size()) + 1 - heldBack_;
}

void WorkerPool::holdBack(unsigned count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The limit keeps threads() at 1 or more, as the calling thread is never held back.
    heldBack_ = std::min<unsigned>(count, static_cast<unsigned>(workers_.size()));
}

std::size_t WorkerPool::partsFor(std::size_t items, std::size_t perPart) const {
    // A few parts per thread, so that a thread that is late or busy elsewhere is made up for.
    constexpr std::size_t kPerThread = 2;
    const std::size_t most = threads() == 1 ? 1 : kPerThread * threads();
    // With 4 threads the limit is 8: 10,000 items at 1,000 per part would make 10 parts and get 8,
    // while 500 items divide to 0 and get 1.
    return std::clamp<std::size_t>(items / std::max<std::size_t>(perPart, 1), 1, most);
}

void WorkerPool::takePart(std::unique_lock<std::mutex>& lock) {
    const std::size_t p = next_++;
    // The reference stays good without the lock: finish() cannot clear part_ or return to the
    // owner of the function while this part still counts in unfinished_.
    const std::function<void(std::size_t)>& part = *part_;
    lock.unlock();
    std::exception_ptr error;
    try {
        part(p);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    errors_[p] = error;
    if (--unfinished_ == 0) {
        done_.notify_all();
    }
}

void WorkerPool::work(std::size_t index) {
    threadSlot = index + 1;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The threads held back are the last ones.
        wake_.wait(lock, [&] {
            // With 3 workers and 1 held back, indexes 0 and 1 pass and index 2 sleeps on, since 2
            // + 1 is not below 3.
            return stopping_ || (partWaiting() && index + heldBack_ < workers_.size());
        });
        if (stopping_) {
            return;
        }
        takePart(lock);
    }
}

void WorkerPool::workAside() {
    threadSlot = workers_.size() + 1;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || asideWork_ != nullptr; });
        if (stopping_) {
            return;
        }
        const std::function<void()>& aside = *asideWork_;
        // Cleared so that the next wait does not take the same work again; asideRunning_ stays
        // true until it has ended.
        asideWork_ = nullptr;
        lock.unlock();
        std::exception_ptr error;
        try {
            aside();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        asideError_ = error;
        asideRunning_ = false;
        wake_.notify_all();
    }
}

void WorkerPool::start(std::size_t parts, const std::function<void(std::size_t)>& part) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (part_ != nullptr) {
            throw std::logic_error("WorkerPool: a job was given while another one runs");
        }
        part_ = &part;
        parts_ = parts;
        next_ = 0;
        unfinished_ = parts;
        errors_.assign(parts, nullptr);
    }
    // A single part needs no other thread, as the caller takes it in finish().
    if (parts > 1) {
        wake_.notify_all();
    }
}

void WorkerPool::finish(std::exception_ptr first) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (partWaiting()) {
        takePart(lock);
    }
    // No part is left to take, but other threads may still be running theirs.
    done_.wait(lock, [&] { return unfinished_ == 0; });
    part_ = nullptr;
    std::vector<std::exception_ptr> errors;
    // Taken out under the lock, because once it is released another thread may start a job and
    // refill errors_.
    errors.swap(errors_);
    lock.unlock();
    if (first) {
        std::rethrow_exception(first);
    }
    for (const auto& e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

void WorkerPool::run(std::size_t parts, const std::function<void(std::size_t)>& part) {
    if (parts == 0) {
        return;
    }
    start(parts, part);
    finish(nullptr);
}

void WorkerPool::runAlongside(std::size_t parts, const std::function<void(std::size_t)>& part,
                              const std::function<void()>& alongside) {
    start(parts, part);
    std::exception_ptr first;
    try {
        alongside();
    } catch (...) {
        // Held back until finish() has waited for the parts, which may still use the caller's
        // data.
        first = std::current_exception();
    }
    finish(first);
}

void WorkerPool::runAside(const std::function<void()>& aside, const std::function<void()>& own) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (asideRunning_) {
            throw std::logic_error("WorkerPool: work aside was given while other work runs aside");
        }
        if (!aside_.joinable()) {
            aside_ = std::thread([this] { workAside(); });
        }
        asideWork_ = &aside;
        asideRunning_ = true;
        asideError_ = nullptr;
    }
    wake_.notify_all();
    std::exception_ptr ownError;
    try {
        own();
    } catch (...) {
        ownError = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A job handed out by the work aside wakes the caller through the same condition as its
        // end, so the caller helps with each job and leaves only when no part waits and the work
        // aside has ended.
        wake_.wait(lock, [&] { return !asideRunning_ || partWaiting(); });
        if (partWaiting()) {
            takePart(lock);
            continue;
        }
        break;
    }
    std::exception_ptr asideError = asideError_;
    asideError_ = nullptr;
    lock.unlock();
    if (ownError) {
        std::rethrow_exception(ownError);
    }
    if (asideError) {
        std::rethrow_exception(asideError);
    }
}

} // namespace corvane::engine
