#include "db/jet/space/UsageMapWriter.h"

#include "core/DbError.h"
#include "db/jet/file/ByteView.h"
#include "db/jet/space/DataPage.h"
#include "db/jet/space/DataPageWriter.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/RowId.h"
#include "db/jet/space/UsageMap.h"

#include <algorithm>
#include <bit>

namespace corvane::jet {

namespace {
constexpr std::uint8_t kInline = UsageMap::Inline;
constexpr std::uint8_t kReference = UsageMap::Reference;
constexpr std::size_t kInlineBits = UsageMap::kInlineBitsAt;
constexpr std::size_t kMapPageBits = UsageMap::kBitmapPageBitsAt;
constexpr std::uint8_t kMapPageType = PageUsageMap;
} // namespace

UsageMapWriter::UsageMapWriter(Pager& pager, std::uint32_t rowPointer)
    : pager_(pager), page_(RowId::fromStored(rowPointer).page),
      row_(RowId::fromStored(rowPointer).row) {
    if (page_ == 0 || page_ >= pager_.pageCount()) {
        ByteView::corrupt("a table's usage map lies outside the file");
    }
    locate(); // checks the row
}

UsageMapWriter::Row UsageMapWriter::locate() const {
    PagePtr page = pager_.read(page_);
    if ((*page)[0] != 0x01) {
        ByteView::corrupt("a table's usage map is not on a data page");
    }
    auto [start, end] = DataPageWriter::rowBounds(*page, row_);
    std::uint8_t kind = end > start ? (*page)[start] : 0xFF;
    if ((kind == kInline && end - start < kInlineBits + 1) ||
        (kind == kReference && end - start < 5) || (kind != kInline && kind != kReference)) {
        ByteView::corrupt("a table's usage map is of an unknown kind");
    }
    return Row{start, end};
}

std::uint32_t UsageMapWriter::pagesPerMapPage() const {
    return static_cast<std::uint32_t>((pager_.pageSize() - kMapPageBits) * 8);
}

std::vector<std::uint32_t> UsageMapWriter::pages() const {
    Row r = locate();
    PagePtr page = pager_.read(page_);
    std::vector<std::uint32_t> out;
    out.reserve(16); // a small table's pages, without growing in steps
    pagesAt(*page, r, out);
    return out;
}

void UsageMapWriter::read(std::vector<std::uint32_t>& pages,
                          std::vector<std::uint32_t>& mapPages) const {
    pages.clear();
    mapPages.clear();
    Row r = locate();
    PagePtr page = pager_.read(page_);
    mapPagesAt(*page, r, mapPages);
    pagesAt(*page, r, pages);
}

void UsageMapWriter::mapPagesAt(const PageBuffer& p, Row r, std::vector<std::uint32_t>& out) {
    if (p[r.start] == kReference) {
        for (std::size_t at = r.start + 1; at + 4 <= r.end; at += 4) {
            if (std::uint32_t mp = getU32(p.data() + at); mp != 0) {
                out.push_back(mp);
            }
        }
    }
}

void UsageMapWriter::pagesAt(const PageBuffer& p, Row r, std::vector<std::uint32_t>& out) const {
    const std::uint32_t fileEnd = pager_.pageCount();
    auto scan = [&](const std::uint8_t* bits, std::size_t bytes, std::uint64_t first) {
        // Bits past the end of the file are not looked at: the pages are left out anyway.
        bytes = first >= fileEnd ? 0 : std::min<std::uint64_t>(bytes, (fileEnd - first + 7) / 8);
        for (std::size_t k = 0; k < bytes; ++k) {
            // Runs of absent pages pass eight bytes at a time.
            while (k + 8 <= bytes && getU64(bits + k) == 0) {
                k += 8;
            }
            if (k >= bytes) {
                break;
            }
            for (unsigned b = bits[k]; b != 0; b &= b - 1) {
                const std::uint64_t n = first + k * 8 + static_cast<unsigned>(std::countr_zero(b));
                if (n < fileEnd) {
                    out.push_back(static_cast<std::uint32_t>(n));
                }
            }
        }
    };
    if (p[r.start] == kInline) {
        scan(p.data() + r.start + kInlineBits, r.end - r.start - kInlineBits,
             getU32(p.data() + r.start + 1));
    } else {
        std::size_t count = (r.end - r.start - 1) / 4;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t mp = getU32(p.data() + r.start + 1 + 4 * i);
            if (mp == 0) {
                continue;
            }
            if (mp >= fileEnd) {
                ByteView::corrupt("a usage map page lies outside the file");
            }
            PagePtr mapPage = pager_.read(mp);
            if ((*mapPage)[0] != kMapPageType) {
                ByteView::corrupt("a usage map names a page of another kind");
            }
            scan(mapPage->data() + kMapPageBits, mapPage->size() - kMapPageBits,
                 static_cast<std::uint64_t>(i) * pagesPerMapPage());
        }
    }
}

bool UsageMapWriter::contains(std::uint32_t n) const {
    Row r = locate();
    PagePtr page = pager_.read(page_);
    const PageBuffer& p = *page;
    if (p[r.start] == kInline) {
        std::uint32_t first = getU32(p.data() + r.start + 1);
        std::size_t bits = (r.end - r.start - kInlineBits) * 8;
        if (n < first || n - first >= bits) {
            return false;
        }
        std::uint32_t bit = n - first;
        return (p[r.start + kInlineBits + bit / 8] >> (bit % 8) & 1u) != 0;
    }
    std::size_t index = n / pagesPerMapPage();
    if (index >= (r.end - r.start - 1) / 4) {
        return false;
    }
    std::uint32_t mp = getU32(p.data() + r.start + 1 + 4 * index);
    if (mp == 0) {
        return false;
    }
    if (mp >= pager_.pageCount()) {
        ByteView::corrupt("a usage map page lies outside the file");
    }
    PagePtr mapPage = pager_.read(mp);
    std::uint32_t bit = n - static_cast<std::uint32_t>(index) * pagesPerMapPage();
    return ((*mapPage)[kMapPageBits + bit / 8] >> (bit % 8) & 1u) != 0;
}

std::vector<std::uint32_t> UsageMapWriter::mapPages() const {
    Row r = locate();
    PagePtr page = pager_.read(page_);
    std::vector<std::uint32_t> out;
    mapPagesAt(*page, r, out);
    return out;
}

std::uint32_t UsageMapWriter::last() const {
    std::vector<std::uint32_t> all = pages();
    return all.empty() ? 0 : all.back();
}

void UsageMapWriter::setBit(std::uint32_t n, bool on) {
    Row r = locate();
    PageBuffer& p = pager_.modify(page_);
    auto apply = [&](std::uint8_t& b, std::uint32_t bit) {
        std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
        b = on ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
    };
    if (p[r.start] == kInline) {
        std::uint32_t bit = n - getU32(p.data() + r.start + 1);
        apply(p[r.start + kInlineBits + bit / 8], bit);
        return;
    }
    std::size_t index = n / pagesPerMapPage();
    std::uint32_t mp = getU32(p.data() + r.start + 1 + 4 * index);
    if (mp == 0) {
        if (!on) {
            return;
        }
        mp = PageAllocator::allocate(pager_);
        PageBuffer& mapPage = pager_.modify(mp);
        mapPage[0] = kMapPageType;
        mapPage[1] = 0x01;
        PageBuffer& again = pager_.modify(page_); // the reference may have moved
        putU32(again.data() + r.start + 1 + 4 * index, mp);
    }
    PageBuffer& mapPage = pager_.modify(mp);
    std::uint32_t bit = n - static_cast<std::uint32_t>(index) * pagesPerMapPage();
    apply(mapPage[kMapPageBits + bit / 8], bit);
}

void UsageMapWriter::rewriteInline(std::uint32_t firstPage,
                                   const std::vector<std::uint32_t>& pages) {
    Row r = locate();
    PageBuffer& p = pager_.modify(page_);
    std::fill(p.begin() + static_cast<std::ptrdiff_t>(r.start + 1),
              p.begin() + static_cast<std::ptrdiff_t>(r.end), std::uint8_t{0});
    putU32(p.data() + r.start + 1, firstPage);
    for (std::uint32_t n : pages) {
        std::uint32_t bit = n - firstPage;
        p[r.start + kInlineBits + bit / 8] =
            static_cast<std::uint8_t>(p[r.start + kInlineBits + bit / 8] | (1u << (bit % 8)));
    }
}

void UsageMapWriter::promote(const std::vector<std::uint32_t>& pages) {
    Row r = locate();
    std::size_t slots = (r.end - r.start - 1) / 4;
    if (!pages.empty() && pages.back() / pagesPerMapPage() >= slots) {
        throw DbError(err::NotSupported, "A table's page map cannot describe a file this large.");
    }
    {
        PageBuffer& p = pager_.modify(page_);
        std::fill(p.begin() + static_cast<std::ptrdiff_t>(r.start),
                  p.begin() + static_cast<std::ptrdiff_t>(r.end), std::uint8_t{0});
        p[r.start] = kReference;
    }
    for (std::uint32_t n : pages) {
        setBit(n, true);
    }
}

void UsageMapWriter::add(std::uint32_t n) {
    Row r = locate();
    PagePtr page = pager_.read(page_);
    const PageBuffer& p = *page;
    if (p[r.start] == kReference) {
        std::size_t slots = (r.end - r.start - 1) / 4;
        if (n / pagesPerMapPage() >= slots) {
            throw DbError(err::NotSupported,
                          "A table's page map cannot describe a file this large.");
        }
        setBit(n, true);
        return;
    }
    std::uint32_t first = getU32(p.data() + r.start + 1);
    std::size_t bits = (r.end - r.start - kInlineBits) * 8;
    if (n >= first && n - first < bits) {
        setBit(n, true);
        return;
    }
    std::vector<std::uint32_t> all = pages();
    all.push_back(n);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.back() - all.front() < bits) {
        rewriteInline(all.front(), all);
    } else {
        promote(all);
    }
}

void UsageMapWriter::remove(std::uint32_t n) {
    if (contains(n)) {
        setBit(n, false);
    }
}

} // namespace corvane::jet
