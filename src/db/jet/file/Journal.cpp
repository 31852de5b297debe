#include "db/jet/file/Journal.h"

#include "core/DbError.h"
#include "db/jet/file/ByteView.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace corvane::jet {

namespace {

constexpr char kMagic[8] = {'C', 'V', 'J', 'O', 'U', 'R', 'N', '1'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kRecordHead = 8;
constexpr std::uint32_t kMinPageSize = 512;
constexpr std::uint32_t kMaxPageSize = 65536;

std::uint32_t recordCrc(std::uint64_t salt, std::uint32_t page, const std::uint8_t* contents,
                        std::size_t len) {
    std::uint8_t head[12];
    putU64(head, salt);
    putU32(head + 8, page);
    return Journal::crc32(contents, len, Journal::crc32(head, sizeof head));
}

std::uint64_t newSalt() {
    // Mixed with the process id and the clock: a forked child starts with its parent's state.
    static std::mt19937_64 gen{std::random_device{}()};
    auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return gen() ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^ now;
}

} // namespace

std::uint32_t Journal::crc32(const std::uint8_t* data, std::size_t len, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < len; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

Journal::Journal(std::uint32_t pageSize, std::uint64_t originalSize)
    : pageSize_(pageSize), originalSize_(originalSize) {}

void Journal::add(std::uint32_t page, std::vector<std::uint8_t> contents) {
    if (contents.size() != pageSize_) {
        throw std::logic_error("Journal::add: a record must hold exactly one page");
    }
    records_.push_back(Record{page, std::move(contents)});
}

PagerFile Journal::write(const std::string& journalPath, unsigned perms) const {
    PagerFile file = PagerFile::tryOpen(journalPath, O_WRONLY | O_CREAT | O_TRUNC, perms);
    if (!file.isOpen()) {
        throw DbError(err::IoError, "Could not create the journal '" + journalPath +
                                        "': " + std::strerror(errno) + ".");
    }
    const std::uint64_t salt = newSalt();
    std::uint8_t header[kHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    putU32(header + 8, kVersion);
    putU32(header + 12, pageSize_);
    putU64(header + 16, originalSize_);
    putU32(header + 24, static_cast<std::uint32_t>(records_.size()));
    putU64(header + 32, salt);
    putU32(header + 40, crc32(header, 40));

    // Records go out in batches so that a large journal takes few system calls.
    std::vector<std::uint8_t> buffer(header, header + kHeaderSize);
    std::uint64_t offset = 0;
    const std::size_t batch = std::max<std::size_t>(1 << 20, kRecordHead + pageSize_);
    for (const Record& r : records_) {
        if (buffer.size() + kRecordHead + pageSize_ > batch) {
            file.writeAt(offset, buffer.data(), buffer.size());
            offset += buffer.size();
            buffer.clear();
        }
        std::uint8_t head[kRecordHead];
        putU32(head, r.page);
        putU32(head + 4, recordCrc(salt, r.page, r.contents.data(), r.contents.size()));
        buffer.insert(buffer.end(), head, head + kRecordHead);
        buffer.insert(buffer.end(), r.contents.begin(), r.contents.end());
    }
    file.writeAt(offset, buffer.data(), buffer.size());
    return file;
}

Journal::State Journal::load(const std::string& journalPath) {
    *this = Journal();
    PagerFile file = PagerFile::tryOpen(journalPath, O_RDONLY);
    if (!file.isOpen()) {
        if (errno == ENOENT) {
            return State::Missing;
        }
        throw DbError(err::CannotOpenFile, "Could not open the journal '" + journalPath +
                                               "': " + std::strerror(errno) + ".");
    }
    const std::uint64_t length = file.size();
    std::uint8_t header[kHeaderSize];
    if (length < kHeaderSize || file.readUpTo(0, header, kHeaderSize) != kHeaderSize) {
        return State::Torn;
    }
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || getU32(header + 8) != kVersion ||
        getU32(header + 40) != crc32(header, 40)) {
        return State::Torn;
    }
    const std::uint32_t pageSize = getU32(header + 12);
    const std::uint64_t originalSize = getU64(header + 16);
    const std::uint32_t count = getU32(header + 24);
    const std::uint64_t salt = getU64(header + 32);
    if (pageSize < kMinPageSize || pageSize > kMaxPageSize || (pageSize & (pageSize - 1)) != 0) {
        return State::Torn;
    }
    const std::uint64_t recordSize = kRecordHead + pageSize;
    if (length != kHeaderSize + recordSize * count) {
        return State::Torn;
    }
    Journal loaded(pageSize, originalSize);
    loaded.records_.reserve(count);
    std::uint64_t offset = kHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i, offset += recordSize) {
        std::uint8_t head[kRecordHead];
        Record r;
        r.contents.resize(pageSize);
        if (file.readUpTo(offset, head, kRecordHead) != kRecordHead ||
            file.readUpTo(offset + kRecordHead, r.contents.data(), pageSize) != pageSize) {
            return State::Torn;
        }
        r.page = getU32(head);
        // Only pages that existed before the commit have originals.
        if (static_cast<std::uint64_t>(r.page) * pageSize >= originalSize ||
            getU32(head + 4) != recordCrc(salt, r.page, r.contents.data(), pageSize)) {
            return State::Torn;
        }
        loaded.records_.push_back(std::move(r));
    }
    *this = std::move(loaded);
    return State::Hot;
}

void Journal::restore(PagerFile& database) const {
    for (const Record& r : records_) {
        database.writeAt(static_cast<std::uint64_t>(r.page) * pageSize_, r.contents.data(),
                         pageSize_);
    }
    // A partial last page was saved padded to a whole page; cutting to the original size drops
    // the padding again, as well as every page the commit appended.
    database.truncate(originalSize_);
    database.sync();
}

} // namespace corvane::jet
