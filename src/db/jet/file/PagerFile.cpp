/*
 * Wraps POSIX file calls so that failures surface as exceptions, except in tryOpen(), which leaves
 * errno to its caller. Reads and writes loop until the buffer is done, passing explicit offsets,
 * so the descriptor's own position is neither used nor moved. Opens, reads, writes, syncs and
 * resizes interrupted by a signal are repeated. Other errors go through fail(), which reads errno
 * and so must run before another call can change it.
 */
#include "db/jet/file/PagerFile.h"

#include "core/DbError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvane::jet {

namespace {

[[noreturn]] void ioError(const std::string& what, const std::string& path, int e) {
    throw DbError(err::IoError, "Disk or network error while " + what + " '" + path +
                                    "': " + std::strerror(e) + ".");
}

} // namespace

PagerFile PagerFile::tryOpen(const std::string& path, int flags, unsigned perms) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(perms));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return PagerFile();
    }
    return PagerFile(fd, path);
}

PagerFile::~PagerFile() {
    close();
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
PagerFile::PagerFile(PagerFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PagerFile& PagerFile::operator=(PagerFile&& other) noexcept {
    // Without this test, self-assignment would close the very descriptor it has to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

void PagerFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void PagerFile::fail(const char* what) const {
    ioError(what, path_, errno);
}

std::size_t PagerFile::readUpTo(std::uint64_t offset, std::uint8_t* out, std::size_t len) const {
    std::size_t done = 0;
    while (done < len) {
        // One call may return fewer bytes than asked: if 4096 are wanted and 1000 arrive, the next
        // pass asks for 3096 at offset + 1000.
        ssize_t n = ::pread(fd_, out + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("reading");
        }
        // Zero means end of file; readAt() turns the resulting short count into an error.
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void PagerFile::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) const {
    if (readUpTo(offset, out, len) != len) {
        throw DbError(err::CorruptDatabase,
                      "The database file is shorter than its pages say; it may be damaged.");
    }
}

void PagerFile::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(fd_, data + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("writing");
        }
        // A write that moves nothing sets no errno, so one is supplied for the message; going
        // round again could loop forever.
        if (n == 0) {
            errno = ENOSPC;
            fail("writing");
        }
        done += static_cast<std::size_t>(n);
    }
}

void PagerFile::sync() {
    while (::fsync(fd_) != 0) {
        if (errno != EINTR) {
            fail("saving");
        }
    }
}

void PagerFile::truncate(std::uint64_t size) {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) {
            fail("resizing");
        }
    }
}

std::uint64_t PagerFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        fail("examining");
    }
    return static_cast<std::uint64_t>(st.st_size);
}

void PagerFile::syncDirectory(const std::string& dir) {
    PagerFile d = tryOpen(dir, O_RDONLY | O_DIRECTORY);
    // The errno left by the failed open is still current here.
    if (!d.isOpen()) {
        ioError("opening the folder", dir, errno);
    }
    while (::fsync(d.fd_) != 0) {
        // Some file systems cannot sync a folder; they make entries durable by other means.
        if (errno == EINVAL || errno == ENOTSUP) {
            return;
        }
        if (errno != EINTR) {
            d.fail("saving the folder");
        }
    }
}

} // namespace corvane::jet
