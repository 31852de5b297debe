#pragma once

// What every fuzz target shares: a scratch folder of its own (in memory where the system has
// one), removed when the target ends, and whole-file writes into it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvane::fuzz {

class ScratchDir {
public:
    ScratchDir() {
        const char* dir = std::getenv("CORVANE_FUZZ_TMP");
        std::string base = dir ? dir : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        path_ = base + "/corvane-fuzz-" + std::to_string(::getpid());
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes the bytes as the whole file; aborts when it cannot, which no input may cause.
inline void writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::size_t done = 0;
    while (fd >= 0 && done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fd < 0 || done != size || ::close(fd) != 0) {
        std::perror("cannot write a fuzz input file");
        std::abort();
    }
}

// An existing file kept open for writing into and reading back, so that an input's edits cost
// no open.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDWR)) {
        if (fd_ < 0) {
            std::perror("cannot open a fuzz input file");
            std::abort();
        }
    }
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // Writes the bytes at `offset`; aborts when it cannot, which no input may cause.
    void writeAt(std::size_t offset, const std::uint8_t* data, std::size_t size) const {
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
            if (n <= 0) {
                std::perror("cannot write into a fuzz input file");
                std::abort();
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // Makes the bytes the whole file: written over the start, then the file cut to their size
    // (cheaper than writing a new file: the pages the file kept are written over in place).
    void replaceWith(const std::uint8_t* data, std::size_t size) const {
        writeAt(0, data, size);
        resize(size);
    }
    // Cuts the file to `size` bytes (or makes it longer); aborts when it cannot.
    void resize(std::size_t size) const {
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            std::perror("cannot resize a fuzz input file");
            std::abort();
        }
    }

    // The whole file as it is now; aborts when it cannot be read.
    std::vector<std::uint8_t> contents() const {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)));
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n =
                ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
            if (n <= 0) {
                std::perror("cannot read a fuzz input file");
                std::abort();
            }
            done += static_cast<std::size_t>(n);
        }
        return out;
    }

private:
    int fd_;
};

// A file kept open, with what it holds, made to hold new contents by writing only the pages in
// which they differ (most inputs are a few bytes away from the one before): cheaper than
// writing the whole file anew.
class MirroredFile {
public:
    explicit MirroredFile(const std::string& path) : file_((writeWhole(path, nullptr, 0), path)) {}

    void replaceWith(const std::uint8_t* data, std::size_t size) {
        constexpr std::size_t kStep = 4096;
        for (std::size_t at = 0; at < size; at += kStep) {
            const std::size_t n = std::min(kStep, size - at);
            if (at + n > held_.size() || std::memcmp(held_.data() + at, data + at, n) != 0) {
                file_.writeAt(at, data + at, n);
            }
        }
        if (size != held_.size()) {
            file_.resize(size);
        }
        held_.assign(data, data + size);
    }

private:
    OpenFile file_;
    std::vector<std::uint8_t> held_;
};

// The whole file, or nothing when it cannot be read.
inline std::vector<std::uint8_t> readWhole(const std::string& path) {
    std::vector<std::uint8_t> out;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return out;
    }
    std::uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return out;
}

} // namespace corvane::fuzz
