/*
 * Keeps what is needed to undo an interrupted save of a database file. A journal holds the old
 * contents of the pages the save overwrites, and digests of what it writes there, of the pages it
 * appends and of pages it only relies on staying unchanged. Records are either gathered in memory
 * and written by write(), or streamed through Writer; both end in Writer::put, and finish() adds
 * the header last. For recovery, load() accepts only a complete journal, mismatch() then tells
 * whether the database can be the one that save left behind, and restore() puts the old pages and
 * size back.
 */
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

constexpr char kMagic[8] = {'C', 'V', 'J', 'O', 'U', 'R', 'N', '2'};
constexpr char kFirstMagic[8] = {'C', 'V', 'J', 'O', 'U', 'R', 'N', '1'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 64;
// The header's CRC fills its last four bytes and covers the 60 before them.
constexpr std::size_t kHeaderCrcAt = 60;
// Each record starts with its page number and its CRC, four bytes each; the digests follow, and
// for a kept page its old contents.
constexpr std::size_t kRecordHead = 8;
constexpr std::uint32_t kMinPageSize = 512;
constexpr std::uint32_t kMaxPageSize = 65536;

// The CRC of one record: the salt and the page number, then the rest of the record after its
// CRC field.
std::uint32_t recordCrc(std::uint64_t salt, std::uint32_t page, const std::uint8_t* rest,
                        std::size_t len) {
    // The salt is not stored in the record, only in the header. A record left over from another
    // journal therefore fails its check even when its own bytes are intact. The second call
    // continues the CRC of the first, as if both parts lay in one buffer.
    std::uint8_t head[12];
    putU64(head, salt);
    putU32(head + 8, page);
    return Journal::crc32(rest, len, Journal::crc32(head, sizeof head));
}

std::uint64_t newSalt() {
    // Mixed with the process id and the clock: a forked child starts with its parent's state.
    static std::mt19937_64 gen{std::random_device{}()};
    auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return gen() ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^ now;
}

// Each step can be reversed (a shift folded in by XOR, a multiplication by an odd number), so two
// different words never give the same result.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

bool allZero(const std::uint8_t* data, std::size_t len) {
    return std::all_of(data, data + len, [](std::uint8_t b) { return b == 0; });
}

} // namespace

// Passing an earlier result as crc continues it over more data: the inversion on return is
// cancelled by the one at the start. A run over two parts in order equals one run over both
// joined.
std::uint32_t Journal::crc32(const std::uint8_t* data, std::size_t len, std::uint32_t crc) {
    // Eight tables, so that eight bytes are taken in one step: table k gives a byte's part of
    // the remainder k bytes further on.
    using Table = std::array<std::uint32_t, 256>;
    // Built once, on the first call; C++ makes the initialization of a local static safe between
    // threads.
    static const std::array<Table, 8> tables = [] {
        std::array<Table, 8> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[0][i] = c;
        }
        for (std::size_t k = 1; k < 8; ++k) {
            for (std::uint32_t i = 0; i < 256; ++i) {
                // Moves the entry of the table before one zero byte further through the CRC, which
                // is what makes table k stand for a byte with k more bytes behind it.
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
            }
        }
        return t;
    }();
    // Puts the bytes together by shifts, so the result depends neither on the machine's byte order
    // nor on the alignment of p.
    const auto word = [](const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    };
    const auto step = [&](std::uint32_t c, const std::uint8_t* p) {
        // The running CRC is folded into the first four bytes only. The first byte has seven more
        // behind it in the step and uses table 7; the last has none and uses table 0.
        const std::uint32_t lo = c ^ word(p);
        const std::uint32_t hi = word(p + 4);
        return tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^
               tables[4][lo >> 24] ^ tables[3][hi & 0xFF] ^ tables[2][(hi >> 8) & 0xFF] ^
               tables[1][(hi >> 16) & 0xFF] ^ tables[0][hi >> 24];
    };
    crc = ~crc;
    std::size_t i = 0;
    // Whole pages mostly: 32 bytes a round, then 8.
    for (; i + 32 <= len; i += 32) {
        crc = step(step(step(step(crc, data + i), data + i + 8), data + i + 16), data + i + 24);
    }
    for (; i + 8 <= len; i += 8) {
        crc = step(crc, data + i);
    }
    // The up to seven bytes left over go through table 0 one at a time, which gives the same CRC
    // as the wide steps would.
    for (; i < len; ++i) {
        crc = tables[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

// A 64-bit fingerprint for telling page contents apart, not a cryptographic hash. The state is
// multiplied and rotated after each word, so the same words in another order give a different
// course. The words are read in the machine's own byte order.
std::uint64_t Journal::digest(const std::uint8_t* data, std::size_t len) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ len;
    const auto step = [&](const std::uint8_t* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ mix(w)) * 0x100000001B3ull;
        h = (h << 27) | (h >> 37);
    };
    std::size_t i = 0;
    for (; i + 32 <= len; i += 32) {
        step(data + i);
        step(data + i + 8);
        step(data + i + 16);
        step(data + i + 24);
    }
    for (; i + 8 <= len; i += 8) {
        step(data + i);
    }
    // At most seven bytes remain. Their count goes into the top byte, so that a short tail and the
    // same tail followed by zero bytes do not look alike to mix.
    std::uint64_t tail = 0;
    std::memcpy(&tail, data + i, len - i);
    return mix(h ^ mix(tail ^ (static_cast<std::uint64_t>(len - i) << 56)));
}

Journal::Journal(std::uint32_t pageSize, std::uint64_t originalSize, std::uint64_t newSize)
    : pageSize_(pageSize), originalSize_(originalSize), newSize_(newSize) {}

// Finds a name not yet in use, so that a journal set aside earlier is not replaced. For "a.jnl" it
// tries "a.jnl.does-not-fit", then the same with "-2", "-3" and so on.
std::string Journal::asidePathFor(const std::string& journalPath) {
    std::string base = journalPath + ".does-not-fit";
    std::string candidate = base;
    for (int n = 2; ::access(candidate.c_str(), F_OK) == 0; ++n) {
        candidate = base + "-" + std::to_string(n);
    }
    return candidate;
}

// Reads a whole page from the pointer, so a partial last page has to be padded by the caller. One
// digest per piece lets mismatch() judge a page that was only partly written.
std::vector<std::uint64_t> Journal::digests(const std::uint8_t* page) const {
    std::vector<std::uint64_t> out(pieces());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = digest(page + i * kPieceSize, kPieceSize);
    }
    return out;
}

// The old contents must be one full page, since load() and restore() count on that length. The
// length of after cannot be checked here; it has to be a full page too.
void Journal::add(std::uint32_t page, std::vector<std::uint8_t> original,
                  const std::uint8_t* after) {
    if (original.size() != pageSize_) {
        throw std::logic_error("Journal::add: a record must hold exactly one page");
    }
    records_.push_back(Record{page, digests(after), std::move(original)});
}

// The empty contents mark the page as one that had none before the save; mismatch() goes by this
// when it chooses what to compare with.
void Journal::addAppended(std::uint32_t page, const std::uint8_t* after) {
    appended_.push_back(Record{page, digests(after), {}});
}

void Journal::addWatched(std::uint32_t page, const std::uint8_t* now) {
    watched_.push_back(Record{page, digests(now), {}});
}

// Follows the order put() insists on: kept, appended, watched. The digests were made when the
// records were added, so they are passed on and no page is needed.
PagerFile Journal::write(const std::string& journalPath, unsigned perms) const {
    Writer writer(journalPath, perms, pageSize_, originalSize_, newSize_);
    for (const Record& r : records_) {
        writer.put(Writer::Part::Kept, r.page, r.contents.data(), nullptr, r.after.data());
    }
    for (const Record& r : appended_) {
        writer.put(Writer::Part::Appended, r.page, nullptr, nullptr, r.after.data());
    }
    for (const Record& r : watched_) {
        writer.put(Writer::Part::Watched, r.page, nullptr, nullptr, r.after.data());
    }
    return writer.finish();
}

// ---- Writer

Journal::Writer::Writer(std::string journalPath, unsigned perms, std::uint32_t pageSize,
                        std::uint64_t originalSize, std::uint64_t newSize)
    : path_(std::move(journalPath)), perms_(perms), pageSize_(pageSize),
      originalSize_(originalSize), newSize_(newSize) {}

void Journal::Writer::add(std::uint32_t page, const std::uint8_t* original,
                          const std::uint8_t* after) {
    put(Part::Kept, page, original, after);
}

void Journal::Writer::addAppended(std::uint32_t page, const std::uint8_t* after) {
    put(Part::Appended, page, nullptr, after);
}

void Journal::Writer::addWatched(std::uint32_t page, const std::uint8_t* now) {
    put(Part::Watched, page, nullptr, now);
}

// Takes either the page as it will be, in after, or its finished digests; one of the two must be
// given. The old contents are given for kept pages only, and their presence decides the size of
// the record.
void Journal::Writer::put(Part part, std::uint32_t page, const std::uint8_t* original,
                          const std::uint8_t* after, const std::uint64_t* digests) {
    // The file has no mark for the kind of a record. load() tells it from the position and the
    // counts in the header, so a kept record after an appended one would be misread.
    if (part < part_) {
        throw std::logic_error("Journal::Writer: records out of order");
    }
    part_ = part;
    // Has to come before the record is built, because opening the file draws the salt that goes
    // into the CRC.
    open();
    const std::size_t pageSize = pageSize_;
    const std::size_t pieces = pageSize_ / kPieceSize;
    const std::size_t digestBytes = pieces * 8;
    const std::size_t size = kRecordHead + digestBytes + (original != nullptr ? pageSize : 0);
    // Gathers about 1 MiB before writing. The maximum lets a single record larger than that into
    // an empty buffer.
    if (buffer_.size() + size > std::max<std::size_t>(1 << 20, size)) {
        flush();
    }
    const std::size_t at = buffer_.size();
    buffer_.resize(at + size);
    // Taken after the resize, which may move the buffer.
    std::uint8_t* record = buffer_.data() + at;
    putU32(record, page);
    std::uint8_t* rest = record + kRecordHead;
    for (std::size_t k = 0; k < pieces; ++k) {
        putU64(rest + 8 * k,
               after != nullptr ? digest(after + k * kPieceSize, kPieceSize) : digests[k]);
    }
    if (original != nullptr) {
        std::memcpy(rest + digestBytes, original, pageSize);
    }
    // Comes after the digests and contents are in place, since it covers both; the CRC field
    // itself, at offset 4, is left out.
    putU32(record + 4, recordCrc(salt_, page, rest, size - kRecordHead));
    (part == Part::Kept ? kept_ : part == Part::Appended ? appended_ : watched_) += 1;
}

// The file is created by the first record, or by finish() when there was none, and an existing
// file at the path is emptied. Until finish() writes the header the file does not start with the
// magic, so load() takes a save that stopped earlier for a torn journal.
void Journal::Writer::open() {
    if (!file_.isOpen()) {
        file_ = PagerFile::tryOpen(path_, O_WRONLY | O_CREAT | O_TRUNC, perms_);
        if (!file_.isOpen()) {
            throw DbError(err::IoError, "Could not create the journal '" + path_ +
                                            "': " + std::strerror(errno) + ".");
        }
        salt_ = newSalt();
        offset_ = kHeaderSize; // the header comes last
    }
}

void Journal::Writer::flush() {
    if (!buffer_.empty()) {
        file_.writeAt(offset_, buffer_.data(), buffer_.size());
        offset_ += buffer_.size();
        buffer_.clear();
    }
}

// Writes out the buffered records before the header, whose counts vouch for them. A journal
// without records is valid too: a header of 64 bytes and nothing more. The open file goes to the
// caller, and no sync is made here.
PagerFile Journal::Writer::finish() {
    open();
    flush();
    std::uint8_t header[kHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    putU32(header + 8, kVersion);
    putU32(header + 12, pageSize_);
    putU64(header + 16, originalSize_);
    putU64(header + 24, newSize_);
    putU32(header + 32, kept_);
    putU32(header + 36, appended_);
    putU64(header + 40, salt_);
    putU32(header + 48, watched_);
    // Computed after all other fields; the unused bytes from 52 to 59 are zero and are covered as
    // well.
    putU32(header + kHeaderCrcAt, crc32(header, kHeaderCrcAt));
    file_.writeAt(0, header, kHeaderSize);
    return std::move(file_);
}

// The object is emptied first and filled only at the very end, so every outcome except Hot, an
// exception included, leaves an empty journal. Damage is reported as Torn; failing to open a file
// that exists throws.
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
    const std::size_t got = file.readUpTo(0, header, kHeaderSize);
    // The older format is known by its magic alone and is looked for first, since the test below
    // would call it torn.
    if (got >= sizeof kFirstMagic && std::memcmp(header, kFirstMagic, sizeof kFirstMagic) == 0) {
        return State::Unverifiable;
    }
    // The length is tested first because the later tests read fields that a short read would not
    // have filled.
    if (got != kHeaderSize || std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
        getU32(header + 8) != kVersion ||
        getU32(header + kHeaderCrcAt) != crc32(header, kHeaderCrcAt)) {
        return State::Torn;
    }
    const std::uint32_t pageSize = getU32(header + 12);
    const std::uint64_t originalSize = getU64(header + 16);
    const std::uint64_t newSize = getU64(header + 24);
    const std::uint32_t kept = getU32(header + 32);
    const std::uint32_t added = getU32(header + 36);
    const std::uint64_t salt = getU64(header + 40);
    const std::uint32_t watched = getU32(header + 48);
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 3000 & 2999
    // is not. A save can keep or raise the file size but not lower it, hence the test of the two
    // sizes.
    if (pageSize < kMinPageSize || pageSize > kMaxPageSize || (pageSize & (pageSize - 1)) != 0 ||
        newSize < originalSize) {
        return State::Torn;
    }
    Journal loaded(pageSize, originalSize, newSize);
    const std::uint64_t digestBytes = loaded.pieces() * 8;
    const std::uint64_t keptSize = kRecordHead + digestBytes + pageSize;
    const std::uint64_t addedSize = kRecordHead + digestBytes;
    // The length is checked before anything is reserved, so that a damaged count costs nothing.
    if (length != kHeaderSize + keptSize * kept + addedSize * (std::uint64_t{added} + watched)) {
        return State::Torn;
    }
    loaded.records_.reserve(kept);
    loaded.appended_.reserve(added);
    loaded.watched_.reserve(watched);
    // One buffer serves all records, as a kept record is the largest kind.
    std::vector<std::uint8_t> bytes(keptSize);
    std::uint64_t offset = kHeaderSize;
    for (std::uint64_t i = 0; i < std::uint64_t{kept} + added + watched; ++i) {
        // With 3 kept, 2 appended and 1 watched records, i from 0 to 2 is kept, 3 and 4 are
        // appended and 5 is watched.
        const bool isKept = i < kept;
        const bool isWatched = i >= std::uint64_t{kept} + added;
        const std::size_t size = isKept ? keptSize : addedSize;
        if (file.readUpTo(offset, bytes.data(), size) != size) {
            return State::Torn;
        }
        offset += size;
        Record r;
        r.page = getU32(bytes.data());
        // Widened before multiplying, so that a high page number does not wrap round to an offset
        // that looks valid. With pages of 4096 bytes and an original size of 10000, page 2 starts
        // at 8192 and can be kept; page 3 starts at 12288 and can only be appended.
        const std::uint64_t at = static_cast<std::uint64_t>(r.page) * pageSize;
        // Kept pages existed before the commit; appended ones lie between the two sizes.
        const bool placed =
            isKept || isWatched ? at < originalSize : at >= originalSize && at < newSize;
        if (!placed || getU32(bytes.data() + 4) !=
                           recordCrc(salt, r.page, bytes.data() + 8, size - kRecordHead)) {
            return State::Torn;
        }
        r.after.resize(loaded.pieces());
        for (std::size_t k = 0; k < r.after.size(); ++k) {
            r.after[k] = getU64(bytes.data() + kRecordHead + 8 * k);
        }
        if (isKept) {
            r.contents.assign(bytes.begin() + static_cast<long>(kRecordHead + digestBytes),
                              bytes.begin() + static_cast<long>(size));
            loaded.records_.push_back(std::move(r));
        } else if (isWatched) {
            loaded.watched_.push_back(std::move(r));
        } else {
            loaded.appended_.push_back(std::move(r));
        }
    }
    *this = std::move(loaded);
    return State::Hot;
}

// Returns an empty string when the database fits the journal, and otherwise the reason for the
// message. It only reads. Kept and appended pages may be in their old or new state, piece by
// piece, since the save can have stopped anywhere; watched pages must be unchanged.
std::string Journal::mismatch(const PagerFile& database) const {
    const std::uint64_t size = database.size();
    if (size < originalSize_ || size > newSize_) {
        return "the file is " + std::to_string(size) +
               " bytes long, the interrupted save left it "
               "between " +
               std::to_string(originalSize_) + " and " + std::to_string(newSize_) + " bytes";
    }
    std::vector<std::uint8_t> page(pageSize_);
    auto check = [&](const Record& r) -> std::string {
        const std::size_t got = database.readUpTo(static_cast<std::uint64_t>(r.page) * pageSize_,
                                                  page.data(), pageSize_);
        for (std::size_t k = 0; k < r.after.size(); ++k) {
            const std::size_t start = k * kPieceSize;
            if (start >= got) {
                break; // beyond the end of the file, which lies between the two sizes
            }
            // Shorter than a piece only where the file ends inside it. With an original size of
            // 10000 and pages of 4096 bytes, page 2 yields 1808 bytes as long as the file has not
            // grown.
            const std::size_t len = std::min<std::size_t>(kPieceSize, got - start);
            const std::uint8_t* piece = page.data() + start;
            const bool before = r.contents.empty()
                                    ? allZero(piece, len) // appended, not yet written
                                    : std::memcmp(piece, r.contents.data() + start, len) == 0;
            // An appended piece the file ends inside was cut by the crash, which leaves nothing
            // to compare; the last piece of a kept page may only be cut as it was before.
            const bool after =
                len == kPieceSize ? digest(piece, kPieceSize) == r.after[k] : r.contents.empty();
            if (!before && !after) {
                return "page " + std::to_string(r.page) +
                       " holds neither what it held before the save nor what the save wrote";
            }
        }
        return {};
    };
    for (const Record& r : records_) {
        if (std::string why = check(r); !why.empty()) {
            return why;
        }
    }
    for (const Record& r : appended_) {
        if (std::string why = check(r); !why.empty()) {
            return why;
        }
    }
    for (const Record& r : watched_) {
        const std::size_t got = database.readUpTo(static_cast<std::uint64_t>(r.page) * pageSize_,
                                                  page.data(), pageSize_);
        // Only pieces read in full are compared, because the digest was taken over a full piece.
        for (std::size_t k = 0; (k + 1) * kPieceSize <= got; ++k) {
            if (digest(page.data() + k * kPieceSize, kPieceSize) != r.after[k]) {
                return "page " + std::to_string(r.page) +
                       " was changed since, which the interrupted save did not do";
            }
        }
    }
    return {};
}

// Checks nothing itself, so it is meant for a database that mismatch() has accepted. Watched pages
// are left alone, as the save did not write them. Writing the old pages depends on nothing in the
// database, so doing it twice gives the same contents.
void Journal::restore(PagerFile& database) const {
    for (const Record& r : records_) {
        database.writeAt(static_cast<std::uint64_t>(r.page) * pageSize_, r.contents.data(),
                         pageSize_);
    }
    // A partial last page was saved padded to a whole page; cutting to the original size drops
    // the padding again, as well as every page the commit appended.
    database.truncate(originalSize_);
    // Comes last so that it covers the page writes and the new length together.
    database.sync();
}

} // namespace corvane::jet
