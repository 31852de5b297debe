#include "db/jet/space/DataPageWriter.h"

#include "db/jet/file/ByteView.h"

#include <algorithm>
#include <cstring>

namespace corvane::jet {

namespace {
// Every place in a page's header follows from the page's size (its Jet version).
const DataPageFormat& formatOf(const PageBuffer& page) {
    return DataPageFormat::ofPageSize(page.size());
}
} // namespace

DataPageWriter::DataPageWriter(PageBuffer& page) : page_(page) {
    if (page_.size() < 512 || page_[0] != 0x01) {
        ByteView::corrupt("a page expected to hold rows is of another kind");
    }
    std::size_t rows = rowCount();
    if (rows > kMaxRows || formatOf(page_).rowTableAt + 2 * rows > page_.size()) {
        ByteView::corrupt("a data page lists more rows than it can hold");
    }
}

void DataPageWriter::init(PageBuffer& page, std::uint32_t owner) {
    std::fill(page.begin(), page.end(), std::uint8_t{0});
    page[0] = 0x01;
    page[1] = 0x01;
    putU16(page.data() + formatOf(page).freeSpaceAt,
           static_cast<std::uint16_t>(page.size() - formatOf(page).rowTableAt));
    putU32(page.data() + formatOf(page).ownerAt, owner);
}

std::uint16_t DataPageWriter::u16(std::size_t at) const {
    return static_cast<std::uint16_t>(page_[at] | (page_[at + 1] << 8));
}

void DataPageWriter::put16(std::size_t at, std::uint16_t v) {
    putU16(page_.data() + at, v);
}

std::uint16_t DataPageWriter::rowCount() const {
    return u16(formatOf(page_).rowCountAt);
}
std::uint16_t DataPageWriter::freeSpace() const {
    return u16(formatOf(page_).freeSpaceAt);
}
std::uint32_t DataPageWriter::owner() const {
    return getU32(page_.data() + formatOf(page_).ownerAt);
}

std::pair<std::size_t, std::size_t> DataPageWriter::rowBounds(const PageBuffer& page,
                                                              std::uint16_t n) {
    ByteView v(page);
    std::size_t count = v.u16(formatOf(page).rowCountAt);
    if (n >= count || formatOf(page).rowTableAt + 2 * count > page.size()) {
        ByteView::corrupt("a row number lies beyond the rows of its page");
    }
    std::size_t start = v.u16(formatOf(page).rowTableAt + 2u * n) & kOffsetMask;
    std::size_t end =
        n == 0 ? page.size() : (v.u16(formatOf(page).rowTableAt + 2u * (n - 1)) & kOffsetMask);
    std::size_t tableEnd = formatOf(page).rowTableAt + 2 * count;
    if (start < tableEnd || end > page.size() || start > end) {
        ByteView::corrupt("a row reaches outside its page");
    }
    return {start, end};
}

std::uint16_t DataPageWriter::rowFlags(const PageBuffer& page, std::uint16_t n) {
    return static_cast<std::uint16_t>(ByteView(page).u16(formatOf(page).rowTableAt + 2u * n) &
                                      ~kOffsetMask);
}

std::uint16_t DataPageWriter::flags(std::uint16_t n) const {
    return rowFlags(page_, n);
}

void DataPageWriter::setFlags(std::uint16_t n, std::uint16_t f) {
    std::size_t at = formatOf(page_).rowTableAt + 2u * n;
    put16(at, static_cast<std::uint16_t>((u16(at) & kOffsetMask) | f));
}

bool DataPageWriter::fits(std::size_t size) const {
    return rowCount() < kMaxRows && size + 2 <= freeSpace();
}

std::uint16_t DataPageWriter::addRow(std::span<const std::uint8_t> bytes, std::uint16_t f) {
    std::uint16_t n = rowCount();
    if (!fits(bytes.size())) {
        throw std::logic_error("DataPageWriter::addRow: the row does not fit");
    }
    std::size_t end = n == 0 ? page_.size() : bounds(static_cast<std::uint16_t>(n - 1)).first;
    std::size_t start = end - bytes.size();
    std::memcpy(page_.data() + start, bytes.data(), bytes.size());
    put16(formatOf(page_).rowTableAt + 2u * n, static_cast<std::uint16_t>(start | f));
    put16(formatOf(page_).rowCountAt, static_cast<std::uint16_t>(n + 1));
    put16(formatOf(page_).freeSpaceAt, static_cast<std::uint16_t>(freeSpace() - bytes.size() - 2));
    return n;
}

void DataPageWriter::layout(const std::vector<std::vector<std::uint8_t>>& rows,
                            const std::vector<std::uint16_t>& f) {
    std::size_t tableEnd = formatOf(page_).rowTableAt + 2 * rows.size();
    std::size_t pos = page_.size();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        pos -= rows[k].size();
        if (!rows[k].empty()) {
            std::memcpy(page_.data() + pos, rows[k].data(), rows[k].size());
        }
        put16(formatOf(page_).rowTableAt + 2 * k, static_cast<std::uint16_t>(pos | f[k]));
    }
    // The space between the row table and the lowest row is free; keep it clean.
    std::fill(page_.begin() + static_cast<std::ptrdiff_t>(tableEnd),
              page_.begin() + static_cast<std::ptrdiff_t>(pos), std::uint8_t{0});
    put16(formatOf(page_).freeSpaceAt, static_cast<std::uint16_t>(pos - tableEnd));
}

bool DataPageWriter::replaceRow(std::uint16_t n, std::span<const std::uint8_t> bytes) {
    std::uint16_t count = rowCount();
    if (n < count) {
        // As long as before: written where the row lies, the rest of the page as it is.
        auto [start, end] = bounds(n);
        if (end - start == bytes.size()) {
            std::copy(bytes.begin(), bytes.end(),
                      page_.begin() + static_cast<std::ptrdiff_t>(start));
            return true;
        }
    }
    // Laid out again as layout() would, from a copy of the page, without a buffer per row.
    struct Span {
        std::size_t start;
        std::size_t end;
        std::uint16_t flags;
    };
    thread_local std::vector<Span> spans;
    thread_local std::vector<std::uint8_t> before;
    spans.clear();
    std::size_t total = 0;
    for (std::uint16_t k = 0; k < count; ++k) {
        auto [start, end] = bounds(k);
        spans.push_back({start, end, flags(k)});
        total += k == n ? bytes.size() : end - start;
    }
    if (n >= count) {
        ByteView::corrupt("a row number lies beyond the rows of its page");
    }
    const std::size_t rowTableAt = formatOf(page_).rowTableAt;
    if (rowTableAt + 2u * count + total > page_.size()) {
        return false;
    }
    before.assign(page_.begin(), page_.end());
    const std::size_t tableEnd = rowTableAt + 2u * count;
    std::size_t pos = page_.size();
    for (std::uint16_t k = 0; k < count; ++k) {
        const Span& r = spans[k];
        const std::size_t size = k == n ? bytes.size() : r.end - r.start;
        pos -= size;
        if (size > 0) {
            std::memcpy(page_.data() + pos, k == n ? bytes.data() : before.data() + r.start, size);
        }
        put16(rowTableAt + 2u * k, static_cast<std::uint16_t>(pos | r.flags));
    }
    std::fill(page_.begin() + static_cast<std::ptrdiff_t>(tableEnd),
              page_.begin() + static_cast<std::ptrdiff_t>(pos), std::uint8_t{0});
    put16(formatOf(page_).freeSpaceAt, static_cast<std::uint16_t>(pos - tableEnd));
    return true;
}

std::size_t DataPageWriter::reclaimable() const {
    std::size_t sum = 0;
    for (std::uint16_t k = 0; k < rowCount(); ++k) {
        if ((flags(k) & kDead) == kDead) {
            auto [start, end] = bounds(k);
            sum += end - start;
        }
    }
    return sum;
}

void DataPageWriter::compact() {
    std::uint16_t count = rowCount();
    std::vector<std::vector<std::uint8_t>> rows(count);
    std::vector<std::uint16_t> f(count);
    for (std::uint16_t k = 0; k < count; ++k) {
        f[k] = flags(k);
        if ((f[k] & kDead) != kDead) {
            auto [start, end] = bounds(k);
            rows[k].assign(page_.begin() + static_cast<std::ptrdiff_t>(start),
                           page_.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    layout(rows, f);
}

bool DataPageWriter::fitsAfterCompact(const PageBuffer& page, std::size_t size) {
    ByteView v(page);
    const std::uint16_t count = v.u16(formatOf(page).rowCountAt);
    std::size_t room = v.u16(formatOf(page).freeSpaceAt);
    bool deadSlot = false;
    for (std::uint16_t k = 0; k < count; ++k) {
        if ((rowFlags(page, k) & kDead) == kDead) {
            auto [start, end] = rowBounds(page, k);
            room += end - start;
            deadSlot = true;
        }
    }
    return (count < kMaxRows && size + 2 <= room) || (deadSlot && size <= room);
}

int DataPageWriter::reuseDeadSlot(std::span<const std::uint8_t> bytes, std::uint16_t f) {
    const std::uint16_t count = rowCount();
    for (std::uint16_t k = 0; k < count; ++k) {
        if ((flags(k) & kDead) != kDead) {
            continue;
        }
        if (!replaceRow(k, bytes)) {
            return -1;
        }
        setFlags(k, f);
        return k;
    }
    return -1;
}

bool DataPageWriter::allDead(const PageBuffer& page) {
    const std::uint16_t count = ByteView(page).u16(formatOf(page).rowCountAt);
    if (formatOf(page).rowTableAt + 2u * count > page.size()) {
        ByteView::corrupt("a data page lists more rows than it can hold");
    }
    for (std::uint16_t k = 0; k < count; ++k) {
        if ((rowFlags(page, k) & kDead) != kDead) {
            return false;
        }
    }
    return true;
}

} // namespace corvane::jet
