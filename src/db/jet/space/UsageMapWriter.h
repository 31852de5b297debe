#pragma once

#include "db/jet/file/Pager.h"

#include <cstdint>
#include <vector>

namespace corvane::jet {

// Changes one usage map of a table (its owned pages, or its pages with free space), held in
// the row that a definition's 4-byte pointer names (row in the low byte, page above).
// An inline map covers a window of pages from its start page; when a page falls outside and
// the window can move to take it the map is rewritten from a new start, otherwise it becomes
// a reference map (a list of bitmap pages of type 0x05), which covers the whole file.
class UsageMapWriter {
public:
    UsageMapWriter(Pager& pager, std::uint32_t rowPointer);

    bool contains(std::uint32_t n) const;
    // Every page in the map, ascending (pages beyond the end of the file left out).
    std::vector<std::uint32_t> pages() const;
    // The highest page in the map; 0 when it is empty.
    std::uint32_t last() const;
    // The page holding the map's row, and the bitmap pages of a reference map (none inline).
    std::uint32_t rowPage() const { return page_; }
    std::vector<std::uint32_t> mapPages() const;
    // Both lists at one reading of the row, into buffers the caller keeps: `mapPages` first,
    // complete even when reading the bitmap pages for `pages` then fails.
    void read(std::vector<std::uint32_t>& pages, std::vector<std::uint32_t>& mapPages) const;

    void add(std::uint32_t n);
    void remove(std::uint32_t n);

private:
    struct Row {
        std::size_t start = 0;
        std::size_t end = 0;
    };
    Row locate() const;
    // The pages the map in row `r` of page `p` lists, and its bitmap pages, added to `out`.
    void pagesAt(const PageBuffer& p, Row r, std::vector<std::uint32_t>& out) const;
    static void mapPagesAt(const PageBuffer& p, Row r, std::vector<std::uint32_t>& out);
    std::uint32_t pagesPerMapPage() const;
    void setBit(std::uint32_t n, bool on);
    void rewriteInline(std::uint32_t firstPage, const std::vector<std::uint32_t>& pages);
    void promote(const std::vector<std::uint32_t>& pages);

    Pager& pager_;
    std::uint32_t page_;
    std::uint16_t row_;
};

} // namespace corvane::jet
