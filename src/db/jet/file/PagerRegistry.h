#pragma once

#include "db/jet/file/Pager.h"

#include <memory>
#include <string>

namespace corvane::jet {

// The process-wide table of open Pagers, one per file (by canonical path), so that every
// handle on a file in this process shares one cache, one transaction and one lock.
// Pager::open goes through it.
class PagerRegistry {
public:
    static std::shared_ptr<Pager> open(const std::string& path, Pager::Mode mode);
    // How many files this process has open, for tests.
    static std::size_t openFiles();

private:
    static void release(Pager* pager);
};

} // namespace corvane::jet
