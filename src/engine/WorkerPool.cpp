#include "engine/WorkerPool.h"

#include <stdexcept>

namespace corvane::engine {

WorkerPool::WorkerPool(unsigned threads) {
    for (unsigned i = 1; i < threads; ++i) {
        workers_.emplace_back([this, i] { work(i - 1); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) {
        w.join();
    }
}

void WorkerPool::work(std::size_t index) {
    unsigned long long seen = 0;
    for (;;) {
        std::size_t p = 0;
        const std::function<void(std::size_t)>* part = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
            if (stopping_) {
                return;
            }
            seen = job_;
            p = first_ + index;
            if (p >= parts_) {
                continue;
            }
            part = part_;
        }
        std::exception_ptr error;
        try {
            (*part)(p);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        errors_[p] = error;
        if (--running_ == 0) {
            done_.notify_one();
        }
    }
}

void WorkerPool::start(std::size_t first, std::size_t parts,
                       const std::function<void(std::size_t)>& part) {
    if (parts > first + workers_.size()) {
        throw std::invalid_argument("WorkerPool: more parts than threads");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        part_ = &part;
        first_ = first;
        parts_ = parts;
        running_ = parts - first;
        errors_.assign(parts, nullptr);
        ++job_;
    }
    if (parts > first) {
        wake_.notify_all();
    }
}

void WorkerPool::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
    part_ = nullptr;
}

void WorkerPool::finish(std::exception_ptr first) {
    wait();
    if (first) {
        std::rethrow_exception(first);
    }
    for (const auto& e : errors_) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

void WorkerPool::run(std::size_t parts, const std::function<void(std::size_t)>& part) {
    if (parts == 0) {
        return;
    }
    start(1, parts, part);
    std::exception_ptr first;
    try {
        part(0);
    } catch (...) {
        first = std::current_exception();
    }
    finish(first);
}

void WorkerPool::runAlongside(std::size_t parts, const std::function<void(std::size_t)>& part,
                              const std::function<void()>& alongside) {
    start(0, parts, part);
    std::exception_ptr first;
    try {
        alongside();
    } catch (...) {
        first = std::current_exception();
    }
    finish(first);
}

} // namespace corvane::engine
