#pragma once

#include "db/jet/file/PagerFile.h"

#include <string>

namespace corvane::jet {

// An advisory whole-file lock between processes (flock(2)). The lock belongs to a descriptor
// of its own, so it lasts exactly as long as this object whatever else the process opens or
// closes on the same file. Within one process the Pager registry hands out one Pager per file,
// so only one FileLock per file exists and the locks never meet each other.
class FileLock {
public:
    enum class Kind { None, Shared, Exclusive };

    // Opens a descriptor on path for locking; throws DbError(CannotOpenFile) when it cannot.
    explicit FileLock(const std::string& path);

    // Takes or converts the lock without waiting; false when another process holds a lock that
    // conflicts. A failed conversion leaves no lock at all (flock converts by unlocking first).
    bool tryLock(Kind kind);
    void unlock();
    Kind kind() const { return kind_; }

private:
    PagerFile file_;
    Kind kind_ = Kind::None;
};

} // namespace corvane::jet
