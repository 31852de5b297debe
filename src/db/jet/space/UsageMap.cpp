#include "db/jet/space/UsageMap.h"

#include "db/jet/file/ByteView.h"
#include "db/jet/space/DataPage.h"

#include <algorithm>
#include <bit>
#include <string>

namespace corvane::jet {

namespace {

// The set bits of `bitmap` go to `out`, or only those of pages past the end are counted when
// `out` is null: the bytes of pages before the end are then passed over.
void addBits(ByteView bitmap, std::uint64_t firstPage, std::uint32_t pageCount,
             std::vector<std::uint32_t>* out, std::uint64_t& beyondEnd) {
    const std::uint8_t* bits = bitmap.data();
    const std::size_t size = bitmap.size();
    std::size_t from = 0;
    if (out == nullptr && pageCount > firstPage) {
        from = static_cast<std::size_t>(std::min<std::uint64_t>(size, (pageCount - firstPage) / 8));
    }
    for (std::size_t byte = from; byte < size; ++byte) {
        // Runs of absent pages pass eight bytes at a time.
        while (byte + 8 <= size && getU64(bits + byte) == 0) {
            byte += 8;
        }
        if (byte >= size) {
            break;
        }
        for (unsigned b = bits[byte]; b != 0; b &= b - 1) {
            std::uint64_t page =
                firstPage + byte * 8 + static_cast<std::uint64_t>(std::countr_zero(b));
            if (page < pageCount) {
                if (out != nullptr) {
                    out->push_back(static_cast<std::uint32_t>(page));
                }
            } else {
                ++beyondEnd;
            }
        }
    }
}

} // namespace

UsageMap UsageMap::read(Pager& pager, Format format, std::uint32_t rowPointer) {
    return read(pager, format, rowPointer, true);
}

std::uint64_t UsageMap::listedBeyondEnd(Pager& pager, Format format, std::uint32_t rowPointer) {
    return read(pager, format, rowPointer, false).beyondEnd_;
}

UsageMap UsageMap::read(Pager& pager, Format format, std::uint32_t rowPointer, bool listPages) {
    RowId where = RowId::fromStored(rowPointer);
    DataPage page(pager.read(where.page), format, where.page);
    ByteView row = page.row(where.row).bytes;
    UsageMap map;
    std::vector<std::uint32_t>* const into = listPages ? &map.pages_ : nullptr;
    if (into != nullptr) {
        into->reserve(16); // a small table's pages, without growing in steps
    }
    std::uint8_t kind = row.u8(0);
    if (kind == Inline) {
        map.kind_ = Inline;
        std::uint32_t start = row.u32(1);
        addBits(row.sub(kInlineBitsAt, row.size() - kInlineBitsAt), start, pager.pageCount(), into,
                map.beyondEnd_);
    } else if (kind == Reference) {
        map.kind_ = Reference;
        const std::uint64_t perPage = (std::uint64_t{pager.pageSize()} - kBitmapPageBitsAt) * 8;
        std::size_t count = (row.size() - kReferencesAt) / 4;
        for (std::size_t k = 0; k < count; ++k) {
            std::uint32_t mapPage = row.u32(kReferencesAt + k * 4);
            if (mapPage == 0) {
                continue;
            }
            PagePtr bits = pager.read(mapPage);
            ByteView v(*bits);
            if (v.u8(0) != PageUsageMap) {
                ByteView::corrupt("page " + std::to_string(mapPage) +
                                  " should be a page usage bitmap");
            }
            addBits(v.sub(kBitmapPageBitsAt, v.size() - kBitmapPageBitsAt), k * perPage,
                    pager.pageCount(), into, map.beyondEnd_);
        }
    } else {
        ByteView::corrupt("unknown usage map kind " + std::to_string(kind) + " on page " +
                          std::to_string(where.page));
    }
    if (map.beyondEnd_ > 0) {
        pager.noteSizeUsed(); // the file's growth would bring those pages in
    }
    return map;
}

} // namespace corvane::jet
