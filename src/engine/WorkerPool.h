#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::engine {

// Threads kept for the length of a comparison, which run the parts of one job at a time side
// by side, so that a job of a few thousand records does not start threads of its own.
class WorkerPool {
public:
    // `threads` counts the calling thread: threads - 1 are started.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads a job may use, the calling one included (less those held back).
    unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1 - heldBack_; }
    // Jobs leave `count` of the threads idle from now on (fewer than threads()), so that the
    // CPUs they would take stay for other work; 0 gives them back.
    void holdBack(unsigned count) { heldBack_ = count; }

    // Runs part(0) .. part(parts - 1) and returns once all have ended; part 0 runs in the
    // calling thread, the others in the pool's threads (parts <= threads()). The first failure
    // in the order of the parts goes on to the caller.
    void run(std::size_t parts, const std::function<void(std::size_t)>& part);
    // The same with all parts in the pool's threads (parts < threads()), while `alongside` runs
    // in the calling thread; its failure comes first.
    void runAlongside(std::size_t parts, const std::function<void(std::size_t)>& part,
                      const std::function<void()>& alongside);

private:
    void start(std::size_t first, std::size_t parts, const std::function<void(std::size_t)>& part);
    void wait();
    // Waits for the job, then throws again the calling thread's failure `first`, else the
    // first worker's.
    void finish(std::exception_ptr first);
    void work(std::size_t index);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* part_ = nullptr;
    std::size_t first_ = 0;      // the part worker 0 takes
    std::size_t parts_ = 0;      // parts of the job
    std::size_t running_ = 0;    // workers still in the job
    unsigned long long job_ = 0; // counts the jobs handed out
    bool stopping_ = false;
    unsigned heldBack_ = 0;
    std::vector<std::exception_ptr> errors_;
};

} // namespace corvane::engine
