#include "db/jet/space/PageAllocator.h"

#include "core/DbError.h"
#include "db/jet/file/ByteView.h"
#include "db/jet/space/DataPageFormat.h"
#include "db/jet/space/DataPageWriter.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::jet {

namespace {

constexpr std::uint8_t kInline = 0x00;
constexpr std::uint8_t kReference = 0x01;
constexpr std::size_t kInlineBitsAt = 5;  // map kind, then the first page the bitmap covers
constexpr std::size_t kMapPageBitsAt = 4; // bitmap pages: type 0x05, 0x01, two unknown bytes
constexpr std::uint8_t kBitmapPageType = 0x05;
constexpr std::uint32_t kFirstReusable = 2; // the header and the map's own page stay
// Jet 4 files stop at 2 GB, Jet 3 files (2 KB pages) at 1 GB. A reference global map gets
// enough slots for that size: each bitmap page covers (page size - 4) * 8 pages, 32,736 with
// 4 KB pages (17 slots), 16,352 with 2 KB pages (33 slots).
std::uint64_t maxFileBytes(const Pager& pager) {
    return pager.pageSize() <= 2048 ? std::uint64_t{1} << 30 : std::uint64_t{1} << 31;
}

// The global map's row on page 1.
struct MapRow {
    std::uint8_t kind = kInline;
    std::size_t start = 0; // offset of the row in the page
    std::size_t end = 0;
    std::uint32_t firstPage = 0; // inline maps

    std::uint32_t inlinePages() const {
        return static_cast<std::uint32_t>((end - start - kInlineBitsAt) * 8);
    }
    std::size_t slots() const { return (end - start - 1) / 4; }
    std::uint32_t slotRef(const PageBuffer& page, std::size_t slot) const {
        return getU32(page.data() + start + 1 + 4 * slot);
    }
};

MapRow locate(const PageBuffer& page) {
    if (page.size() < 512 || page[0] != 0x01 ||
        ByteView(page).u16(DataPageFormat::ofPageSize(page.size()).rowCountAt) == 0) {
        ByteView::corrupt("the database's page map is missing");
    }
    auto [start, end] = DataPageWriter::rowBounds(page, 0);
    MapRow m;
    m.start = start;
    m.end = end;
    m.kind = end > start ? page[start] : 0xFF;
    if (m.kind == kInline && end - start >= kInlineBitsAt) {
        m.firstPage = getU32(page.data() + start + 1);
        return m;
    }
    if (m.kind == kReference && end - start >= 5) {
        return m;
    }
    ByteView::corrupt("the database's page map is of an unknown kind");
}

std::uint32_t pagesPerBitmap(const Pager& pager) {
    return static_cast<std::uint32_t>((pager.pageSize() - kMapPageBitsAt) * 8);
}

std::size_t referenceSlots(const Pager& pager) {
    const std::uint64_t pages = maxFileBytes(pager) / pager.pageSize();
    return static_cast<std::size_t>((pages + pagesPerBitmap(pager) - 1) / pagesPerBitmap(pager));
}

// The bitmap page a reference slot names; 0 when it names none (zero, outside the file, or a
// page of another kind).
std::uint32_t bitmapPage(Pager& pager, const PageBuffer& global, const MapRow& m,
                         std::size_t slot) {
    const std::uint32_t ref = m.slotRef(global, slot);
    if (ref < kFirstReusable || ref >= pager.pageCount()) {
        return 0;
    }
    return (*pager.read(ref))[0] == kBitmapPageType ? ref : 0;
}

bool bitOf(const PageBuffer& page, std::size_t bitsAt, std::uint32_t bit) {
    return (page[bitsAt + bit / 8] >> (bit % 8) & 1u) != 0;
}

void setBit(PageBuffer& page, std::size_t bitsAt, std::uint32_t bit, bool on) {
    std::uint8_t& b = page[bitsAt + bit / 8];
    const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
    b = on ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
}

// Calls visit(n) for every page below the end of the file that the map counts as free, in
// ascending order, until visit returns false.
template <class F> void forEachFree(Pager& pager, F&& visit) {
    PagePtr global = pager.read(PageAllocator::kGlobalMapPage);
    const MapRow m = locate(*global);
    const std::uint64_t fileEnd = pager.pageCount();
    auto scan = [&](const PageBuffer& bits, std::size_t at, std::size_t bytes,
                    std::uint64_t first) {
        for (std::size_t k = 0; k < bytes; ++k) {
            // Runs of pages in use pass eight bytes at a time.
            while (k + 8 <= bytes && getU64(bits.data() + at + k) == 0) {
                k += 8;
            }
            if (k >= bytes) {
                break;
            }
            const std::uint8_t b = bits[at + k];
            if (b == 0) {
                continue;
            }
            for (unsigned bit = 0; bit < 8; ++bit) {
                const std::uint64_t n = first + k * 8 + bit;
                if (n >= fileEnd) {
                    return false;
                }
                if ((b >> bit & 1u) != 0 && !visit(static_cast<std::uint32_t>(n))) {
                    return false;
                }
            }
        }
        return true;
    };
    if (m.kind == kInline) {
        scan(*global, m.start + kInlineBitsAt, m.end - m.start - kInlineBitsAt, m.firstPage);
        return;
    }
    const std::uint32_t per = pagesPerBitmap(pager);
    for (std::size_t slot = 0; slot < m.slots(); ++slot) {
        const std::uint64_t first = static_cast<std::uint64_t>(slot) * per;
        if (first >= fileEnd) {
            return;
        }
        const std::uint32_t bp = bitmapPage(pager, *global, m, slot);
        if (bp == 0) {
            continue;
        }
        PagePtr bits = pager.read(bp);
        if (!scan(*bits, kMapPageBitsAt, bits->size() - kMapPageBitsAt, first)) {
            return;
        }
    }
}

// A page appended to the file, refused once the file would pass the largest size a file of
// its version may have.
std::uint32_t pageAtEnd(Pager& pager) {
    const std::uint64_t most = maxFileBytes(pager);
    if (static_cast<std::uint64_t>(pager.pageCount()) + 1 > most / pager.pageSize()) {
        throw DbError(err::DatabaseFull,
                      std::string("The database has reached the largest size an Access database "
                                  "can have (") +
                          (most == std::uint64_t{1} << 30 ? "1 GB" : "2 GB") +
                          "); nothing more can be added to it.");
    }
    return pager.allocatePage();
}

// A new bitmap page for reference slot `slot`, every page it covers in use but those beyond the
// end of the file, which are free (as Access leaves them in an inline map).
std::uint32_t addBitmapPage(Pager& pager, const MapRow& m, std::size_t slot) {
    const std::uint32_t bp = pageAtEnd(pager);
    {
        PageBuffer& bits = pager.modify(bp);
        bits[0] = kBitmapPageType;
        bits[1] = 0x01;
        const std::uint32_t per = pagesPerBitmap(pager);
        const std::uint64_t first = static_cast<std::uint64_t>(slot) * per;
        const std::uint64_t fileEnd = pager.pageCount();
        for (std::uint32_t bit = 0; bit < per; ++bit) {
            if (first + bit >= fileEnd) {
                setBit(bits, kMapPageBitsAt, bit, true);
            }
        }
    }
    PageBuffer& global = pager.modify(PageAllocator::kGlobalMapPage);
    putU32(global.data() + m.start + 1 + 4 * slot, bp);
    // The bitmap page itself lies at the end of the file: whichever slot covers it must count it
    // as in use (when that is the next slot, this makes that slot's bitmap page too).
    PageAllocator::markUsed(pager, bp);
    return bp;
}

// Turns the inline global map into a reference map once page 1 cannot hold a row long enough
// for the file. The row becomes a list of bitmap page numbers, enough for a
// file of the largest size; every slot that covers pages of the file gets its bitmap page, and
// the pages the inline map listed as free stay free. Page n (being taken) and every page the
// inline map did not reach count as in use.
void promoteToReference(Pager& pager, const MapRow& m, std::uint32_t n) {
    std::vector<std::uint32_t> freed;
    {
        PagePtr global = pager.read(PageAllocator::kGlobalMapPage);
        const std::uint32_t fileEnd = pager.pageCount();
        const std::uint32_t bits = m.inlinePages();
        for (std::uint32_t bit = 0; bit < bits; ++bit) {
            const std::uint64_t p = static_cast<std::uint64_t>(m.firstPage) + bit;
            if (p >= fileEnd) {
                break;
            }
            if (p != n && p >= kFirstReusable && bitOf(*global, m.start + kInlineBitsAt, bit)) {
                freed.push_back(static_cast<std::uint32_t>(p));
            }
        }
    }
    const std::size_t slots = referenceSlots(pager);
    std::vector<std::uint8_t> row(1 + 4 * slots, 0);
    row[0] = kReference;
    if (!DataPageWriter(pager.modify(PageAllocator::kGlobalMapPage)).replaceRow(0, row)) {
        throw DbError(err::NotSupported,
                      "The database has grown beyond what its page map can describe; "
                      "compact it in Access before changing it further.");
    }
    const std::uint32_t per = pagesPerBitmap(pager);
    for (std::size_t slot = 0; slot < slots; ++slot) {
        if (static_cast<std::uint64_t>(slot) * per >= pager.pageCount()) {
            break;
        }
        PagePtr global = pager.read(PageAllocator::kGlobalMapPage);
        const MapRow ref = locate(*global);
        if (ref.slotRef(*global, slot) == 0) {
            addBitmapPage(pager, ref, slot);
        }
    }
    for (std::uint32_t p : freed) {
        PageAllocator::markFree(pager, p);
    }
}

// Page n lies beyond the inline map's bitmap: the row grows in steps of 32 bytes (256 pages)
// as Access grows it; pages beyond the end of the file are free, pages of the file the map did
// not reach yet were appended by us and are in use. When page 1 cannot hold the longer row,
// the map becomes a reference map.
void growInline(Pager& pager, const MapRow& m, std::uint32_t n) {
    const std::size_t bytes = m.end - m.start - kInlineBitsAt;
    const std::size_t needed = (n - m.firstPage) / 8 + 1;
    const std::size_t grown = (needed + 31) / 32 * 32;
    if (kInlineBitsAt + grown > pager.pageSize()) {
        promoteToReference(pager, m, n);
        return;
    }
    PageBuffer& page = pager.modify(PageAllocator::kGlobalMapPage);
    std::vector<std::uint8_t> row(page.begin() + static_cast<std::ptrdiff_t>(m.start),
                                  page.begin() + static_cast<std::ptrdiff_t>(m.end));
    row.resize(kInlineBitsAt + grown, 0);
    const std::uint32_t fileEnd = pager.pageCount();
    for (std::size_t bit = bytes * 8; bit < grown * 8; ++bit) {
        const std::uint32_t p = m.firstPage + static_cast<std::uint32_t>(bit);
        if (p >= fileEnd) {
            row[kInlineBitsAt + bit / 8] =
                static_cast<std::uint8_t>(row[kInlineBitsAt + bit / 8] | (1u << (bit % 8)));
        }
    }
    const std::uint32_t bit = n - m.firstPage;
    row[kInlineBitsAt + bit / 8] =
        static_cast<std::uint8_t>(row[kInlineBitsAt + bit / 8] & ~(1u << (bit % 8)));
    if (!DataPageWriter(page).replaceRow(0, row)) {
        promoteToReference(pager, m, n);
    }
}

} // namespace

std::uint32_t PageAllocator::append(Pager& pager) {
    const std::uint32_t n = pageAtEnd(pager);
    markUsed(pager, n);
    return n;
}

std::uint32_t PageAllocator::allocate(Pager& pager) {
    std::uint32_t found = 0;
    forEachFree(pager, [&](std::uint32_t n) {
        if (n < kFirstReusable) {
            return true;
        }
        found = n;
        return false;
    });
    if (found == 0) {
        return append(pager);
    }
    PageBuffer& page = pager.modify(found);
    std::fill(page.begin(), page.end(), std::uint8_t{0});
    markUsed(pager, found);
    return found;
}

bool PageAllocator::isFree(Pager& pager, std::uint32_t n) {
    PagePtr global = pager.read(kGlobalMapPage);
    const MapRow m = locate(*global);
    if (m.kind == kInline) {
        if (n < m.firstPage || n - m.firstPage >= m.inlinePages()) {
            return false;
        }
        return bitOf(*global, m.start + kInlineBitsAt, n - m.firstPage);
    }
    const std::uint32_t per = pagesPerBitmap(pager);
    const std::size_t slot = n / per;
    if (slot >= m.slots()) {
        return false;
    }
    const std::uint32_t bp = bitmapPage(pager, *global, m, slot);
    if (bp == 0) {
        return false;
    }
    return bitOf(*pager.read(bp), kMapPageBitsAt, n - static_cast<std::uint32_t>(slot) * per);
}

std::vector<std::uint32_t> PageAllocator::freePages(Pager& pager) {
    std::vector<std::uint32_t> out;
    forEachFree(pager, [&](std::uint32_t n) {
        out.push_back(n);
        return true;
    });
    return out;
}

std::vector<std::uint32_t> PageAllocator::mapPages(Pager& pager) {
    PagePtr global = pager.read(kGlobalMapPage);
    const MapRow m = locate(*global);
    std::vector<std::uint32_t> out;
    if (m.kind == kReference) {
        for (std::size_t slot = 0; slot < m.slots(); ++slot) {
            if (std::uint32_t bp = bitmapPage(pager, *global, m, slot); bp != 0) {
                out.push_back(bp);
            }
        }
    }
    return out;
}

void PageAllocator::release(Pager& pager, std::uint32_t n) {
    PageBuffer& page = pager.modify(n);
    std::fill(page.begin(), page.end(), std::uint8_t{0});
    markFree(pager, n);
}

void PageAllocator::markFree(Pager& pager, std::uint32_t n) {
    if (n < kFirstReusable) {
        throw std::logic_error("PageAllocator::markFree: the header and the page map stay");
    }
    PagePtr global = pager.read(kGlobalMapPage);
    const MapRow m = locate(*global);
    if (m.kind == kInline) {
        if (n < m.firstPage || n - m.firstPage >= m.inlinePages()) {
            return; // outside the map: the page stays counted as used, which is safe
        }
        setBit(pager.modify(kGlobalMapPage), m.start + kInlineBitsAt, n - m.firstPage, true);
        return;
    }
    const std::uint32_t per = pagesPerBitmap(pager);
    const std::size_t slot = n / per;
    if (slot >= m.slots()) {
        return; // beyond the map: stays counted as used
    }
    std::uint32_t bp = bitmapPage(pager, *global, m, slot);
    if (bp == 0) {
        if (m.slotRef(*global, slot) != 0) {
            return; // a slot naming something we do not know: leave its pages as they are
        }
        bp = addBitmapPage(pager, m, slot);
    }
    setBit(pager.modify(bp), kMapPageBitsAt, n - static_cast<std::uint32_t>(slot) * per, true);
}

void PageAllocator::markUsed(Pager& pager, std::uint32_t n) {
    PagePtr global = pager.read(kGlobalMapPage);
    const MapRow m = locate(*global);
    if (m.kind == kInline) {
        if (n < m.firstPage) {
            throw DbError(err::NotSupported,
                          "The database's page map does not cover page " + std::to_string(n) +
                              "; the database cannot be changed. Compact it in Access first.");
        }
        if (n - m.firstPage < m.inlinePages()) {
            if (bitOf(*global, m.start + kInlineBitsAt, n - m.firstPage)) {
                setBit(pager.modify(kGlobalMapPage), m.start + kInlineBitsAt, n - m.firstPage,
                       false);
            }
            return;
        }
        growInline(pager, m, n);
        return;
    }
    const std::uint32_t per = pagesPerBitmap(pager);
    const std::size_t slot = n / per;
    if (slot >= m.slots()) {
        return; // not covered: counted as used already
    }
    const std::uint32_t bp = bitmapPage(pager, *global, m, slot);
    if (bp == 0) {
        // A slot without a bitmap page has no free pages. When the file grows into a slot that
        // has none yet, it gets one, so that every page of the file is described.
        if (m.slotRef(*global, slot) == 0) {
            addBitmapPage(pager, m, slot);
        }
        return;
    }
    const std::uint32_t bit = n - static_cast<std::uint32_t>(slot) * per;
    if (bitOf(*pager.read(bp), kMapPageBitsAt, bit)) {
        setBit(pager.modify(bp), kMapPageBitsAt, bit, false);
    }
}

} // namespace corvane::jet
