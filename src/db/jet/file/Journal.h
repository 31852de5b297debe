#pragma once

#include "db/jet/file/PagerFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::jet {

// The rollback journal of one commit: the original contents of every page the commit is about
// to overwrite and the file's original size. It is written and made durable beside the database
// before the first byte of the database changes, so that a crash at any later point can be
// undone by writing the originals back and cutting the file to its original size.
//
// A journal also names the state it was made for, so that it is only ever played back onto
// the file it belongs to: for every page it restores and every page the commit appends, a
// digest of each 512-byte piece as the commit leaves it, and the file's size before and after
// the commit. A crash leaves every piece of such a page either as it was or as the commit
// wrote it, and the file's size between the two; a file in any other state (another database
// put under the name, the same one restored from a backup or changed by another program) does
// not fit, and the journal is not played back. The header page is always among the pages
// kept, changed or not, and the commit may name more pages it leaves as they are (the tables'
// definitions and usage maps), whose digests must then match exactly: a file changed
// elsewhere in those pages does not fit either.
//
// File layout (little-endian):
//   header, 64 bytes: magic "CVJOURN2", u32 version (2), u32 page size, u64 original file
//                     size, u64 size after the commit, u32 count of kept pages, u32 count of
//                     appended pages, u64 salt, u32 count of watched pages, 8 zero bytes,
//                     u32 CRC-32 of bytes 0..59
//   kept pages:       u32 page number, u32 CRC-32 of (salt, the rest of the record), the
//                     digests after the commit (u64 per piece), the original contents
//   appended pages:   u32 page number, u32 CRC-32 as above, the digests after the commit
//   watched pages:    u32 page number, u32 CRC-32 as above, the digests (the same before and
//                     after the commit)
// The salt is new for every journal so that records left over from an older journal in the
// same disk blocks never pass as records of this one. A journal whose header or any record
// fails its check, or whose length is not exactly what the header says, was torn by a crash
// while it was being written; at that time the database had not been touched yet.
class Journal {
public:
    // Unverifiable: a journal of the first layout, which names no state to match.
    enum class State { Missing, Torn, Hot, Unverifiable };

    static constexpr std::uint32_t kPieceSize = 512;

    struct Record {
        std::uint32_t page = 0;
        std::vector<std::uint64_t> after;   // digest of each piece as the commit leaves it
        std::vector<std::uint8_t> contents; // the original, pageSize bytes; empty when appended
    };

    Journal() = default;
    Journal(std::uint32_t pageSize, std::uint64_t originalSize, std::uint64_t newSize);

    static std::string pathFor(const std::string& databasePath) {
        return databasePath + ".cvjournal";
    }
    // Where a journal that does not fit its file is moved: the first of
    // "<journal>.does-not-fit", "<journal>.does-not-fit-2", ... that does not exist.
    static std::string asidePathFor(const std::string& journalPath);

    std::uint32_t pageSize() const { return pageSize_; }
    std::uint64_t originalSize() const { return originalSize_; }
    std::uint64_t newSize() const { return newSize_; }
    const std::vector<Record>& records() const { return records_; }
    const std::vector<Record>& appended() const { return appended_; }
    const std::vector<Record>& watched() const { return watched_; }

    // A page the commit overwrites: its original (pageSize() bytes) and what the commit writes
    // there (pageSize() bytes, the same for a page kept unchanged).
    void add(std::uint32_t page, std::vector<std::uint8_t> original, const std::uint8_t* after);
    // A page the commit appends, with what it writes there.
    void addAppended(std::uint32_t page, const std::uint8_t* after);
    // A page the commit leaves as it is (pageSize() bytes) but whose state the file must show.
    void addWatched(std::uint32_t page, const std::uint8_t* now);

    // Creates (or replaces) the journal file and writes it whole, without syncing: the caller
    // syncs the returned file and the folder before touching the database.
    PagerFile write(const std::string& journalPath, unsigned perms) const;

    // Writes a journal record by record, so that a commit of many pages never holds all their
    // originals: the kept pages first, then the appended ones, then the watched ones, in the
    // order of the calls of add(), addAppended() and addWatched() above. The file is created
    // at the first record (or by finish()); finish() writes the header (last, so that a journal cut
    // short before it reads as torn) and gives the file, not yet synced.
    class Writer {
    public:
        Writer(std::string journalPath, unsigned perms, std::uint32_t pageSize,
               std::uint64_t originalSize, std::uint64_t newSize);
        void add(std::uint32_t page, const std::uint8_t* original, const std::uint8_t* after);
        void addAppended(std::uint32_t page, const std::uint8_t* after);
        void addWatched(std::uint32_t page, const std::uint8_t* now);
        // Records written so far.
        std::size_t size() const { return kept_ + appended_ + watched_; }
        PagerFile finish();

    private:
        friend class Journal;
        enum class Part { Kept, Appended, Watched };
        // The digests from `after`, or given (`digests`) when `after` is null.
        void put(Part part, std::uint32_t page, const std::uint8_t* original,
                 const std::uint8_t* after, const std::uint64_t* digests = nullptr);
        void open();
        void flush();

        std::string path_;
        unsigned perms_;
        std::uint32_t pageSize_;
        std::uint64_t originalSize_;
        std::uint64_t newSize_;
        PagerFile file_;
        std::uint64_t salt_ = 0;
        std::uint64_t offset_ = 0; // where the buffer goes
        std::vector<std::uint8_t> buffer_;
        Part part_ = Part::Kept;
        std::uint32_t kept_ = 0;
        std::uint32_t appended_ = 0;
        std::uint32_t watched_ = 0;
    };

    // Reads and checks the journal at journalPath; on Hot, *this holds its contents.
    State load(const std::string& journalPath);

    // Why the journal does not belong to the database as it is now, in words for the user;
    // empty when every page and the size are in a state the commit could have left.
    std::string mismatch(const PagerFile& database) const;

    // Puts the originals back into the database, cuts it to the original size and syncs it.
    void restore(PagerFile& database) const;

    static std::uint32_t crc32(const std::uint8_t* data, std::size_t len, std::uint32_t crc = 0);
    static std::uint64_t digest(const std::uint8_t* data, std::size_t len);

private:
    std::vector<std::uint64_t> digests(const std::uint8_t* page) const;
    std::size_t pieces() const { return pageSize_ / kPieceSize; }

    std::uint32_t pageSize_ = 0;
    std::uint64_t originalSize_ = 0;
    std::uint64_t newSize_ = 0;
    std::vector<Record> records_;
    std::vector<Record> appended_;
    std::vector<Record> watched_;
};

} // namespace corvane::jet
