#pragma once

#include "db/jet/file/Pager.h"

#include <cstdint>
#include <vector>

namespace corvane::jet {

// Pages for new use, and the database's global usage map (row 0 of page 1), which marks every
// page that is free with a set bit. The map comes in two kinds, as table usage maps do:
// - inline: a start page and a bitmap in the row itself. Pages beyond the bitmap count as in
//   use; the row grows when the file outgrows it, as Access grows it, so that no reader takes a
//   page of ours for a free one. A 4 KB page 1 holds a bitmap for about 32,000 pages (some
//   125 MB); when the file grows past what the row can hold, the map becomes a reference map.
// - reference: a list of bitmap pages (type 0x05, 4 header bytes, then one bit per page), the
//   i-th covering pages i * (page size - 4) * 8 onwards (32,736 pages with 4 KB pages). A slot
//   without a bitmap page (zero, or a number that names no bitmap page) means that none of its
//   pages is free. A map we turn into a reference map gets 17 slots, enough for 2 GB, and each
//   slot gets its bitmap page once the file reaches it.
//
// The file grows to 2 GB at most, the largest an Access database can be; a page beyond is
// refused with DbError(err::DatabaseFull).
//
// Reuse. allocate() takes the lowest free page (2 and up) before it appends one at the end of
// the file. A page freed earlier in the same transaction may be taken again at once: the
// Pager's rollback puts back every page changed since begin() - the freed page's old content,
// the global map and every map or pointer that named the page - so a rollback at any nesting
// depth leaves the old owner whole, and a commit leaves the page with its new owner only. What
// that asks of callers: free a page only once nothing in the file points at it any more, and
// never keep using a page number after freeing it (a page number held in memory is checked
// against the page's type and owner before it is written).
class PageAllocator {
public:
    static constexpr std::uint32_t kGlobalMapPage = 1;

    // A zero-filled page inside the open transaction, marked in use: a free page when the map
    // has one, else one appended to the file.
    static std::uint32_t allocate(Pager& pager);
    // Appends a zero-filled page and marks it in use (never reuses a free page).
    static std::uint32_t append(Pager& pager);
    // Marks page n in use / free in the global map.
    static void markUsed(Pager& pager, std::uint32_t n);
    static void markFree(Pager& pager, std::uint32_t n);
    // Gives page n back to the file: blanked, and free in the global map.
    static void release(Pager& pager, std::uint32_t n);
    // True when the global map counts page n as free (pages it does not cover count as used).
    static bool isFree(Pager& pager, std::uint32_t n);
    // Every page of the file the map counts as free, ascending.
    static std::vector<std::uint32_t> freePages(Pager& pager);
    // The bitmap pages of a reference map (none for an inline one).
    static std::vector<std::uint32_t> mapPages(Pager& pager);
};

} // namespace corvane::jet
