#include "db/jet/rows/LongValueWriter.h"

#include "core/DbError.h"
#include "db/jet/space/DataPage.h"
#include "db/jet/space/DataPageWriter.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/UsageMap.h"
#include "db/jet/space/UsageMapWriter.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace corvane::jet {

LongValueWriter::LongValueWriter(Pager& pager)
    : pager_(pager),
      maxRow_(pager.pageSize() - DataPageFormat::ofPageSize(pager.pageSize()).rowTableAt - 2) {}

bool LongValueWriter::longValuePage(const PageBuffer& page) {
    return page.size() >= 8 && page[0] == 0x01 &&
           getU32(page.data() + 4) == DataPage::kLongValueOwner;
}

bool LongValueWriter::usable(std::uint32_t n) const {
    if (n < 2 || n >= pager_.pageCount()) {
        return false;
    }
    // A free page may still look like a long-value page (a rollback puts a reused page back as
    // it was); only pages in use are written to.
    return longValuePage(*pager_.read(n)) && !PageAllocator::isFree(pager_, n);
}

void LongValueWriter::setColumnMaps(std::vector<std::uint32_t> ownedRows,
                                    std::vector<std::uint32_t> freeRows) {
    ownedRows_ = std::move(ownedRows);
    freeRows_ = std::move(freeRows);
    listed_ = 0;
}

void LongValueWriter::giveBack(std::uint32_t n) {
    listed_ = 0;
    for (const auto* rows : {&ownedRows_, &freeRows_}) {
        for (std::uint32_t r : *rows) {
            UsageMapWriter(pager_, r).remove(n);
        }
    }
    PageAllocator::release(pager_, n);
    if (current_ == n) {
        current_ = 0;
    }
}

std::uint32_t LongValueWriter::pageWithRoomFor(std::size_t size, bool skipOwned) {
    // Pages whose values were released, as the columns' free-space maps list them; one that
    // cannot take the row leaves the map, so that later searches skip it.
    for (std::uint32_t r : freeRows_) {
        UsageMapWriter free(pager_, r);
        for (std::uint32_t n : free.pages()) {
            if (usable(n) && DataPageWriter::fitsAfterCompact(*pager_.read(n), size)) {
                return n;
            }
            free.remove(n);
            listed_ = 0;
        }
    }
    if (skipOwned) {
        return 0;
    }
    // Then the table's long-value pages written before (by earlier statements too), the most
    // recent first: the first few that can take the row; a page far back is not searched for.
    constexpr std::size_t kLooked = 8;
    std::vector<std::uint32_t> pages;
    for (std::uint32_t r : ownedRows_) {
        const Format format = pager_.pageSize() <= 2048 ? Format::Jet3 : Format::Jet4;
        std::vector<std::uint32_t> listed = UsageMap::read(pager_, format, r).pages();
        pages.insert(pages.end(), listed.begin(), listed.end());
    }
    const std::size_t first = std::min(pages.size(), kLooked);
    std::partial_sort(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(first),
                      pages.end(), std::greater<>());
    std::size_t looked = 0;
    for (std::uint32_t n : pages) {
        if (looked++ == kLooked) {
            break;
        }
        if (usable(n) && DataPageWriter::fitsAfterCompact(*pager_.read(n), size)) {
            return n;
        }
    }
    return 0;
}

bool LongValueWriter::lastRowDead(const PageBuffer& page) {
    const std::uint16_t n = ByteView(page).u16(DataPageFormat::ofPageSize(page.size()).rowCountAt);
    return n > 0 && (DataPageWriter::rowFlags(page, static_cast<std::uint16_t>(n - 1)) &
                     DataPageWriter::kDead) != 0;
}

RowId LongValueWriter::store(std::span<const std::uint8_t> row, bool chainPiece) {
    bool currentUsable = usable(current_);
    if (!currentUsable || !DataPageWriter::fitsAfterCompact(*pager_.read(current_), row.size())) {
        // A page this writer added itself is only full: the pages written before it were
        // looked through when it was added.
        current_ = pageWithRoomFor(row.size(), currentAdded_ && currentUsable);
        currentAdded_ = false;
        currentUsable = current_ != 0; // the pages it gives are usable
    }
    // A piece of a chain is not put right after a dead row: some readers take a row's end from
    // the entry before it without its flags, and would read a piece there as too long.
    if (currentUsable && !(chainPiece && lastRowDead(*pager_.read(current_)))) {
        PageBuffer& page = pager_.modify(current_);
        DataPageWriter w(page);
        if (!w.fits(row.size()) && w.reclaimable() > 0) {
            w.compact();
        }
        if (w.fits(row.size())) {
            return RowId{current_, w.addRow(row)};
        }
    }
    std::uint32_t n = PageAllocator::allocate(pager_);
    if (!ownedRows_.empty()) {
        UsageMapWriter(pager_, ownedRows_.front()).add(n);
    }
    PageBuffer& page = pager_.modify(n);
    DataPageWriter::init(page, DataPage::kLongValueOwner);
    DataPageWriter w(page);
    std::uint16_t r = w.addRow(row);
    current_ = n;
    currentAdded_ = true;
    return RowId{n, r};
}

std::vector<std::uint8_t> LongValueWriter::write(std::span<const std::uint8_t> data,
                                                 bool inlineAllowed) {
    if (data.size() > kMaxLength) {
        throw DbError(err::FieldTooSmall, "The value is too long for a Memo or OLE field.");
    }
    const auto length = static_cast<std::uint32_t>(data.size());
    std::vector<std::uint8_t> field(kFieldSize, 0);
    if (inlineAllowed && data.size() <= kMaxInline) {
        std::vector<std::uint8_t> withData(kFieldSize + data.size(), 0);
        putU32(withData.data(), length | kInlineFlag);
        std::copy(data.begin(), data.end(), withData.begin() + kFieldSize);
        return withData;
    }
    if (data.size() <= maxRow_) {
        RowId p = store(data, false);
        putU32(field.data(), length | kSingleRowFlag);
        putU32(field.data() + 4, p.stored());
        return field;
    }
    // A chain: the last piece is stored first, so that each piece knows where the next lives.
    const std::size_t chainData = maxRow_ - LongValueFormat::kChainPointerSize;
    std::size_t pieces = (data.size() + chainData - 1) / chainData;
    std::uint32_t next = 0;
    for (std::size_t k = pieces; k-- > 0;) {
        std::size_t from = k * chainData;
        std::size_t len = std::min(chainData, data.size() - from);
        std::vector<std::uint8_t> row(4 + len);
        putU32(row.data(), next);
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(from),
                  data.begin() + static_cast<std::ptrdiff_t>(from + len), row.begin() + 4);
        RowId p = store(row, true);
        next = p.stored();
    }
    putU32(field.data(), length);
    putU32(field.data() + 4, next);
    return field;
}

std::vector<std::uint32_t> LongValueWriter::rowsOf(Pager& pager, ByteView field) {
    std::vector<std::uint32_t> rows;
    rowsOf(pager, field, rows);
    return rows;
}

void LongValueWriter::rowsOf(Pager& pager, ByteView field, std::vector<std::uint32_t>& rows) {
    rows.clear();
    if (field.size() < kFieldSize) {
        ByteView::corrupt("a Memo or OLE field is shorter than its header");
    }
    const std::uint32_t head = field.u32(0);
    if ((head & kInlineFlag) != 0) {
        return;
    }
    const bool chain = (head & kSingleRowFlag) == 0;
    // A loop is a row met again: looked for among the rows so far while the chain is short
    // (most are: nothing to allocate), through a set once it is long.
    constexpr std::size_t kShortChain = 32;
    std::unordered_set<std::uint32_t> seen;
    auto metBefore = [&](std::uint32_t p) {
        if (rows.size() < kShortChain) {
            return std::find(rows.begin(), rows.end(), p) != rows.end();
        }
        if (seen.empty()) {
            seen.insert(rows.begin(), rows.end());
        }
        return !seen.insert(p).second;
    };
    std::uint32_t pointer = field.u32(4);
    while (pointer != 0) {
        if (chain && metBefore(pointer)) {
            ByteView::corrupt("a long value's chain of pages runs in a loop");
        }
        const RowId where = RowId::fromStored(pointer);
        const std::uint32_t n = where.page;
        const std::uint16_t row = where.row;
        if (n < 2 || n >= pager.pageCount() || !longValuePage(*pager.read(n))) {
            ByteView::corrupt("a long value points to a page that holds no long values");
        }
        rows.push_back(pointer);
        if (!chain) {
            break;
        }
        PagePtr page = pager.read(n);
        auto [start, end] = DataPageWriter::rowBounds(*page, row);
        if (end - start < 4) {
            ByteView::corrupt("a long value's chain row is too short");
        }
        pointer = getU32(page->data() + start);
    }
}

void LongValueWriter::release(ByteView field) {
    std::vector<std::uint32_t> touched;
    for (std::uint32_t pointer : rowsOf(pager_, field)) {
        const std::uint32_t n = RowId::fromStored(pointer).page;
        if (!usable(n)) {
            ByteView::corrupt("a long value points to a page that holds no long values");
        }
        DataPageWriter w(pager_.modify(n));
        const auto row = static_cast<std::uint16_t>(pointer & 0xFF);
        w.bounds(row); // checks the row is there
        w.setFlags(row, DataPageWriter::kDead);
        if (std::find(touched.begin(), touched.end(), n) == touched.end()) {
            touched.push_back(n);
        }
    }
    for (std::uint32_t n : touched) {
        if (DataPageWriter::allDead(*pager_.read(n))) {
            giveBack(n);
        } else if (!freeRows_.empty() && n != listed_) {
            // It has room now: the column's free-space map lists it for later values. (The
            // page listed last is known to be there until this writer takes a page out.)
            UsageMapWriter free(pager_, freeRows_.front());
            if (!free.contains(n)) {
                free.add(n);
            }
            listed_ = n;
        }
    }
}

} // namespace corvane::jet
