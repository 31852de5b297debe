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
// by side, so that a job of a few thousand records does not start threads of its own. The
// parts of a job are taken in turn by whichever thread is free, the calling one included, so
// that a job may have more parts than threads and a thread slowed down takes fewer of them.
class WorkerPool {
public:
    // `threads` counts the calling thread: threads - 1 are started.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads a job may use, the calling one included (less those held back).
    unsigned threads() const;
    // Jobs leave `count` of the threads idle from now on (fewer than threads()), so that the
    // CPUs they would take stay for other work; 0 gives them back.
    void holdBack(unsigned count);
    // The threads that may take parts at once (the pool's, the calling one and the one aside),
    // each numbered below this.
    std::size_t slots() const { return workers_.size() + 2; }
    // The number of the thread a part runs in, below slots(), so that a part may use what is
    // kept for its thread: 1 .. threads - 1 for the pool's, the last for the one aside, 0 for
    // any other.
    static std::size_t slot();
    // How many parts to split `items` into: about `perPart` items each, at most a few per
    // thread, at least one.
    std::size_t partsFor(std::size_t items, std::size_t perPart) const;

    // Runs part(0) .. part(parts - 1) and returns once all have ended; the calling thread and
    // the pool's threads take the parts in turn. The first failure in the order of the parts
    // goes on to the caller.
    void run(std::size_t parts, const std::function<void(std::size_t)>& part);
    // The same while `alongside` runs in the calling thread, which takes what parts are left
    // once it has ended; its failure comes first.
    void runAlongside(std::size_t parts, const std::function<void(std::size_t)>& part,
                      const std::function<void()>& alongside);
    // Runs `aside` in a thread the pool keeps for it (which may hand out jobs of its own) and
    // `own` in the calling thread; once `own` has ended the calling thread takes parts of the
    // jobs `aside` hands out until it has ended too. The failure of `own` comes first.
    void runAside(const std::function<void()>& aside, const std::function<void()>& own);

private:
    void start(std::size_t parts, const std::function<void(std::size_t)>& part);
    // Whether there is a part to take, with the lock held.
    bool partWaiting() const { return part_ != nullptr && next_ < parts_; }
    // Takes and runs the next part; with the lock held before and after.
    void takePart(std::unique_lock<std::mutex>& lock);
    // Takes parts while there are some, waits for the job, then throws again the calling
    // thread's failure `first`, else the first part's.
    void finish(std::exception_ptr first);
    void work(std::size_t index);
    void workAside();

    std::vector<std::thread> workers_;
    std::thread aside_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* part_ = nullptr;
    std::size_t parts_ = 0;      // parts of the job
    std::size_t next_ = 0;       // the part to take next
    std::size_t unfinished_ = 0; // parts not yet ended
    bool stopping_ = false;
    unsigned heldBack_ = 0;
    std::vector<std::exception_ptr> errors_;
    const std::function<void()>* asideWork_ = nullptr; // waiting for the thread aside
    bool asideRunning_ = false;
    std::exception_ptr asideError_;
};

} // namespace corvane::engine
