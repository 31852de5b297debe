#pragma once

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace corvane {

// Runs part(0) .. part(count - 1) at the same time, part 0 in the calling thread and each of
// the others in a thread of its own, and returns once all have ended; then the failure of the
// lowest-numbered part that failed is thrown again.
struct SideBySide {
    template <typename Part> static void run(std::size_t count, Part&& part) {
        std::vector<std::exception_ptr> errors(count);
        auto guarded = [&](std::size_t p) {
            try {
                part(p);
            } catch (...) {
                errors[p] = std::current_exception();
            }
        };
        std::vector<std::thread> workers;
        for (std::size_t p = 1; p < count; ++p) {
            workers.emplace_back(guarded, p);
        }
        if (count > 0) {
            guarded(0);
        }
        for (auto& w : workers) {
            w.join();
        }
        for (const auto& e : errors) {
            if (e) {
                std::rethrow_exception(e);
            }
        }
    }
};

} // namespace corvane
