/*
 * Turns a row's long value field into the bytes it stands for. view() sorts the field by its kind
 * bits and returns a view into the field or a held page where it can; readOutside() copies what is
 * left, a single row or a chain, into the caller's buffer. Pages come through page(), which tries
 * the caller's pages, then the kept one, then the pager. These const calls change the kept page
 * and its buffers without a lock, so threads must not share a reader.
 */
#include "db/jet/rows/LongValueReader.h"

#include "db/jet/space/DataPage.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace corvane::jet {

std::vector<std::uint8_t> LongValueReader::read(ByteView field) const {
    std::vector<std::uint8_t> out;
    ByteView v = view(field, out);
    // A view that starts elsewhere borrows from the field or a page and has to be copied;
    // otherwise `out` already holds the value.
    if (v.data() != out.data()) {
        return v.toVector();
    }
    return out;
}

ByteView LongValueReader::view(ByteView field, std::vector<std::uint8_t>& scratch) const {
    scratch.clear();
    if (field.empty()) {
        return ByteView(scratch);
    }
    if (field.size() < kHeaderSize) {
        ByteView::corrupt("a long value header is cut short");
    }
    std::uint32_t word = field.u32(0);
    std::size_t length = word & LongValueFormat::kLengthMask;
    const std::uint32_t kind = word & LongValueFormat::kKindMask;
    // For example, the word 0x80000005 is an inline value of 5 bytes, found at offsets 12 to 16 of
    // the field.
    if (kind == LongValueFormat::kInline) {
        if (!field.contains(kHeaderSize, length)) {
            ByteView::corrupt("an inline long value is longer than its row");
        }
        return field.sub(kHeaderSize, length);
    }
    if (kind == LongValueFormat::kSingleRow) {
        // Viewed where it lies when this reader holds its page anyway (looked aside at, or
        // kept as the last one read): no copy.
        const RowId ptr = RowId::fromStored(field.u32(LongValueFormat::kPointerAt));
        // The view outlives this block, so the page must be held by `last_` or the caller; a page
        // held only by a local pointer could go away under it.
        if (keep_ || asidePage(ptr.page)) {
            const DataPage page(this->page(ptr.page), format_, ptr.page);
            const ByteView data = page.row(ptr.row).bytes;
            if (data.size() < length) {
                ByteView::corrupt("a long value is shorter than its header says");
            }
            return data.sub(0, length);
        }
    }
    readOutside(field, scratch);
    return ByteView(scratch);
}

bool LongValueReader::asidePage(std::uint32_t n) const {
    // The lower bound is tested first because the unsigned subtraction would wrap for a smaller n.
    return aside_ != nullptr && n >= asideFirst_ && n - asideFirst_ < aside_->size() &&
           (*aside_)[n - asideFirst_];
}

PagePtr LongValueReader::page(std::uint32_t n) const {
    if (asidePage(n)) {
        return (*aside_)[n - asideFirst_];
    }
    if (!keep_) {
        return pager_.read(n);
    }
    if (!last_ || lastNumber_ != n) {
        // Past the shared cache, in a buffer of this reader's own: readers of one pass in
        // several threads do not wait for one another.
        last_.reset();
        pager_.readStretch(&n, 1, buffers_, stretch_);
        last_ = stretch_.front();
        lastNumber_ = n;
    }
    return last_;
}

void LongValueReader::readOutside(ByteView field, std::vector<std::uint8_t>& out) const {
    std::uint32_t word = field.u32(0);
    std::size_t length = word & LongValueFormat::kLengthMask;
    const std::uint32_t kind = word & LongValueFormat::kKindMask;
    RowId ptr = RowId::fromStored(field.u32(LongValueFormat::kPointerAt));

    if (kind == LongValueFormat::kSingleRow) {
        DataPage page(this->page(ptr.page), format_, ptr.page);
        ByteView data = page.row(ptr.row).bytes;
        if (data.size() < length) {
            ByteView::corrupt("a long value is shorter than its header says");
        }
        out.assign(data.data(), data.data() + length);
        return;
    }
    // Inline values never get here, so this catches both bits set (0xC0000000).
    if (kind != 0) { // a chain
        ByteView::corrupt("a long value has an unknown storage kind");
    }
    // The length comes from the file and can reach 1 GiB, so at most 16 MiB is reserved before any
    // row is read.
    out.reserve(std::min<std::size_t>(length, std::size_t{1} << 24));
    std::set<std::pair<std::uint32_t, std::uint8_t>> seen;
    while (out.size() < length) {
        if (ptr.page == 0 || !seen.insert({ptr.page, ptr.row}).second) {
            ByteView::corrupt(ptr.page == 0 ? "a long value chain ends before its length"
                                            : "a long value chain loops back on itself");
        }
        DataPage page(this->page(ptr.page), format_, ptr.page);
        ByteView data = page.row(ptr.row).bytes;
        if (data.size() < 4) {
            ByteView::corrupt("a long value chain row is cut short");
        }
        // With 10 bytes wanted and 8 in each row, the first row gives 8 and the second 2.
        std::size_t take = std::min(data.size() - 4, length - out.size());
        ByteView part = data.sub(4, take);
        out.insert(out.end(), part.data(), part.data() + part.size());
        ptr = RowId::fromStored(data.u32(0));
        if (take == 0 && out.size() < length) {
            ByteView::corrupt("a long value chain row holds no data");
        }
    }
}

} // namespace corvane::jet
