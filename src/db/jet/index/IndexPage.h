#pragma once

#include "db/jet/JetDatabase.h"
#include "db/jet/file/Pager.h"

#include <cstdint>
#include <vector>

namespace corvane::jet {

// One entry of an index page: the key (flag bytes and values), the row it points at and, on an
// intermediate page, the child page whose last entry it repeats.
struct IndexEntry {
    std::vector<std::uint8_t> key;
    RowId row;
    std::uint32_t childPage = 0;

    bool operator==(const IndexEntry&) const = default;
};

// Where the parts of an index page lie in each format.
struct IndexPageLayout {
    std::uint32_t pageSize;
    std::size_t prevPage;
    std::size_t nextPage;
    std::size_t tailPage;
    std::size_t prefixLength;
    std::size_t prefixLengthBytes; // Jet 3: one byte (the next one is 1 on intermediate pages)
    std::size_t mask;
    std::size_t maskSize;
    std::size_t firstEntry() const { return mask + maskSize; }

    static IndexPageLayout forFormat(Format format);
};

// One decoded index page (0x03 intermediate, 0x04 leaf).
//
// Entries follow the bitmask back to back: bit n set means an entry ends n bytes after the
// first entry's start. Every entry but the first leaves out the prefix that all entries of
// the page share (its length is in the header); the first holds it in full. A leaf entry ends
// with the row pointer (3-byte page, 1-byte row, big-endian), an intermediate entry with the
// row pointer and the 4-byte child page. An intermediate page's last child is the tail page of
// its header, which has no entry of its own.
class IndexPage {
public:
    static constexpr std::uint8_t kIntermediateType = 0x03;
    static constexpr std::uint8_t kLeafType = 0x04;

    // Decodes page `number`; throws DbError(CorruptDatabase) on anything out of place.
    static IndexPage parse(const PageBuffer& page, std::uint32_t number, Format format);

    bool leaf() const { return leaf_; }
    std::uint32_t number() const { return number_; }
    std::uint32_t tableDefPage() const { return tableDefPage_; }
    std::uint32_t prevPage() const { return prevPage_; }
    std::uint32_t nextPage() const { return nextPage_; }
    std::uint32_t tailPage() const { return tailPage_; }
    std::size_t prefixLength() const { return prefixLength_; }
    const std::vector<IndexEntry>& entries() const { return entries_; }

    // The child pages of an intermediate page in key order: each entry's child, then the tail.
    std::vector<std::uint32_t> children() const;

private:
    bool leaf_ = true;
    std::uint32_t number_ = 0;
    std::uint32_t tableDefPage_ = 0;
    std::uint32_t prevPage_ = 0;
    std::uint32_t nextPage_ = 0;
    std::uint32_t tailPage_ = 0;
    std::size_t prefixLength_ = 0;
    std::vector<IndexEntry> entries_;
};

} // namespace corvane::jet
