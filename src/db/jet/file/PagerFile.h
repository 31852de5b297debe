#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::jet {

// One open file descriptor with whole-buffer reads and writes at an offset. Every failure
// becomes a DbError naming the file; the descriptor is closed when the object goes away.
class PagerFile {
public:
    PagerFile() = default;
    // Opens path with the given open(2) flags (O_CLOEXEC is added); returns a closed object and
    // sets errno when the file cannot be opened, so that callers choose their own message.
    static PagerFile tryOpen(const std::string& path, int flags, unsigned perms = 0644);
    ~PagerFile();
    PagerFile(PagerFile&& other) noexcept;
    PagerFile& operator=(PagerFile&& other) noexcept;
    PagerFile(const PagerFile&) = delete;
    PagerFile& operator=(const PagerFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Reads len bytes at offset; a file that ends early is DbError(CorruptDatabase).
    void readAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) const;
    // Reads up to len bytes at offset, stopping at the end of the file; returns the count.
    std::size_t readUpTo(std::uint64_t offset, std::uint8_t* out, std::size_t len) const;
    void writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t len);
    void sync();
    void truncate(std::uint64_t size);
    std::uint64_t size() const;
    void close();

    // Makes a change of the folder's entries (a file created or removed) durable.
    static void syncDirectory(const std::string& dir);

private:
    PagerFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    [[noreturn]] void fail(const char* what) const;

    int fd_ = -1;
    std::string path_;
};

} // namespace corvane::jet
