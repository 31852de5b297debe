#include "db/jet/space/UsageMap.h"

#include "db/jet/file/ByteView.h"
#include "db/jet/space/DataPage.h"

#include <bit>
#include <string>

namespace corvane::jet {

namespace {

void addBits(ByteView bitmap, std::uint64_t firstPage, std::uint32_t pageCount,
             std::vector<std::uint32_t>& out, std::uint64_t& beyondEnd) {
    // The view was bounded when it was made: its bytes are read directly, and only the set
    // bits of each byte are visited.
    const std::uint8_t* bytes = bitmap.data();
    for (std::size_t byte = 0; byte < bitmap.size(); ++byte) {
        for (unsigned b = bytes[byte]; b != 0; b &= b - 1) {
            const std::uint64_t page =
                firstPage + byte * 8 + static_cast<unsigned>(std::countr_zero(b));
            if (page < pageCount) {
                out.push_back(static_cast<std::uint32_t>(page));
            } else {
                ++beyondEnd;
            }
        }
    }
}

} // namespace

UsageMap UsageMap::read(Pager& pager, Format format, std::uint32_t rowPointer) {
    RowId where = RowId::fromStored(rowPointer);
    DataPage page(pager.read(where.page), format, where.page);
    ByteView row = page.row(where.row).bytes;
    UsageMap map;
    std::uint8_t kind = row.u8(0);
    if (kind == Inline) {
        map.kind_ = Inline;
        std::uint32_t start = row.u32(1);
        addBits(row.sub(kInlineBitsAt, row.size() - kInlineBitsAt), start, pager.pageCount(),
                map.pages_, map.beyondEnd_);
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
                    pager.pageCount(), map.pages_, map.beyondEnd_);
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
