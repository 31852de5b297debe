/*
 * Takes and releases an advisory flock lock through a descriptor opened just for that. kind_
 * records the lock this object believes it holds, so tryLock and unlock change it only along with
 * the kernel's state.
 */
#include "db/jet/file/FileLock.h"

#include "core/DbError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace corvane::jet {

FileLock::FileLock(const std::string& path) : file_(PagerFile::tryOpen(path, O_RDONLY)) {
    if (!file_.isOpen()) {
        throw DbError(err::CannotOpenFile,
                      "Could not open file '" + path + "': " + std::strerror(errno) + ".");
    }
}

bool FileLock::tryLock(Kind kind) {
    if (kind == Kind::None) {
        unlock();
        return true;
    }
    // Holding the wanted kind already needs no system call, and so cannot lose the lock as a
    // conversion can.
    if (kind == kind_) {
        return true;
    }
    int op = (kind == Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    while (::flock(file_.fd(), op) != 0) {
        // A signal may interrupt flock even with LOCK_NB; that says nothing about a conflict, so
        // the call is repeated.
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            // A conversion that fails has already given up the old lock.
            if (kind_ != Kind::None) {
                kind_ = Kind::None;
            }
            return false;
        }
        throw DbError(err::CannotLock,
                      "Could not lock file '" + file_.path() + "': " + std::strerror(errno) + ".");
    }
    kind_ = kind;
    return true;
}

void FileLock::unlock() {
    if (kind_ != Kind::None) {
        ::flock(file_.fd(), LOCK_UN);
        kind_ = Kind::None;
    }
}

} // namespace corvane::jet
