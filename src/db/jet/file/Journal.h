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
// File layout (little-endian):
//   header, 48 bytes: magic "CVJOURN1", u32 version (1), u32 page size, u64 original file size,
//                     u32 record count, u32 zero, u64 salt, u32 CRC-32 of bytes 0..39, u32 zero
//   records:          u32 page number, u32 CRC-32 of (salt, page number, contents), contents
// The salt is new for every journal so that records left over from an older journal in the
// same disk blocks never pass as records of this one. A journal whose header or any record
// fails its check, or whose length is not exactly what the header says, was torn by a crash
// while it was being written; at that time the database had not been touched yet.
class Journal {
public:
    enum class State { Missing, Torn, Hot };

    struct Record {
        std::uint32_t page = 0;
        std::vector<std::uint8_t> contents; // pageSize bytes
    };

    Journal() = default;
    Journal(std::uint32_t pageSize, std::uint64_t originalSize);

    static std::string pathFor(const std::string& databasePath) {
        return databasePath + ".cvjournal";
    }

    std::uint32_t pageSize() const { return pageSize_; }
    std::uint64_t originalSize() const { return originalSize_; }
    const std::vector<Record>& records() const { return records_; }
    // contents must be pageSize() bytes.
    void add(std::uint32_t page, std::vector<std::uint8_t> contents);

    // Creates (or replaces) the journal file and writes it whole, without syncing: the caller
    // syncs the returned file and the folder before touching the database.
    PagerFile write(const std::string& journalPath, unsigned perms) const;

    // Reads and checks the journal at journalPath; on Hot, *this holds its contents.
    State load(const std::string& journalPath);

    // Puts the originals back into the database, cuts it to the original size and syncs it.
    void restore(PagerFile& database) const;

    static std::uint32_t crc32(const std::uint8_t* data, std::size_t len, std::uint32_t crc = 0);

private:
    std::uint32_t pageSize_ = 0;
    std::uint64_t originalSize_ = 0;
    std::vector<Record> records_;
};

} // namespace corvane::jet
