#include "db/jet/space/DataPage.h"

#include <string>

namespace corvane::jet {

namespace {
constexpr std::uint16_t kDeletedFlag = 0x8000;
constexpr std::uint16_t kOverflowFlag = 0x4000;
constexpr std::uint16_t kOffsetMask = 0x1FFF;
} // namespace

DataPage::DataPage(PagePtr page, Format format, std::uint32_t pageNumber)
    : page_(std::move(page)), view_(*page_), number_(pageNumber) {
    if (view_.u8(0) != PageData) {
        ByteView::corrupt("page " + std::to_string(pageNumber) + " should hold rows but has type " +
                          std::to_string(view_.u8(0)));
    }
    owner_ = view_.u32(4);
    std::size_t countAt = format == Format::Jet3 ? 8 : 12;
    rowCount_ = view_.u16(countAt);
    rowTable_ = countAt + 2;
    if (rowTable_ + std::size_t{rowCount_} * 2 > view_.size()) {
        ByteView::corrupt("page " + std::to_string(pageNumber) + " claims " +
                          std::to_string(rowCount_) + " rows, more than fit on it");
    }
}

DataPage::Row DataPage::row(std::uint16_t n) const {
    if (n >= rowCount_) {
        ByteView::corrupt("row " + std::to_string(n) + " of page " + std::to_string(number_) +
                          " does not exist");
    }
    std::uint16_t raw = view_.u16(rowTable_ + std::size_t{n} * 2);
    Row r;
    r.deleted = (raw & kDeletedFlag) != 0;
    r.overflow = (raw & kOverflowFlag) != 0;
    std::size_t start = raw & kOffsetMask;
    std::size_t end =
        n == 0 ? view_.size() : (view_.u16(rowTable_ + (std::size_t{n} - 1) * 2) & kOffsetMask);
    std::size_t tableEnd = rowTable_ + std::size_t{rowCount_} * 2;
    if (start < tableEnd || end > view_.size() || start > end) {
        if (r.deleted) {
            return r; // a deleted row's bounds are not used
        }
        ByteView::corrupt("row " + std::to_string(n) + " of page " + std::to_string(number_) +
                          " lies outside the page or overlaps another row");
    }
    r.bytes = view_.sub(start, end - start);
    return r;
}

} // namespace corvane::jet
