#include "db/jet/space/DataPage.h"

#include <string>

namespace corvane::jet {

DataPage::DataPage(PagePtr page, Format format, std::uint32_t pageNumber)
    : page_(std::move(page)), view_(*page_), number_(pageNumber) {
    if (view_.u8(0) != PageData) {
        ByteView::corrupt("page " + std::to_string(pageNumber) + " should hold rows but has type " +
                          std::to_string(view_.u8(0)));
    }
    const DataPageFormat& f = DataPageFormat::of(format);
    owner_ = view_.u32(f.ownerAt);
    rowCount_ = view_.u16(f.rowCountAt);
    rowTable_ = f.rowTableAt;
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
    r.deleted = (raw & RowDeleted) != 0;
    r.overflow = (raw & RowMoved) != 0;
    std::size_t start = raw & kRowOffsetMask;
    std::size_t end =
        n == 0 ? view_.size() : (view_.u16(rowTable_ + (std::size_t{n} - 1) * 2) & kRowOffsetMask);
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
