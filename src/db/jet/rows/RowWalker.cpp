#include "db/jet/rows/RowWalker.h"

#include "db/jet/space/UsageMap.h"

namespace corvane::jet {

namespace {
constexpr int kMaxMoves = 16; // a moved row points to its new place; chains stay short
}

RowWalker::RowWalker(Pager& pager, Format format, const TableLayout& table)
    : RowWalker(pager, format, table, pages(pager, format, table)) {}

RowWalker::RowWalker(Pager& pager, Format format, const TableLayout& table,
                     std::vector<std::uint32_t> pages)
    : pager_(pager), format_(format), owner_(table.defPage), pages_(std::move(pages)) {}

std::vector<std::uint32_t> RowWalker::pages(Pager& pager, Format format, const TableLayout& table) {
    return UsageMap::read(pager, format, table.usedPagesRow).pages();
}

bool RowWalker::holdsRowsOf(const PageBuffer& page, std::uint32_t defPage) {
    // The owner lies at the same place in both versions.
    return DataPage::isDataPage(page) && ByteView(page).u32(kDataPageJet4.ownerAt) == defPage;
}

std::optional<ByteView> RowWalker::liveRow(Pager& pager, Format format, const DataPage& page,
                                           std::uint16_t n, std::optional<DataPage>& holder,
                                           RowId* where) {
    DataPage::Row r = page.row(n);
    if (r.deleted) {
        return std::nullopt;
    }
    if (where != nullptr) {
        *where = RowId{page.pageNumber(), n};
    }
    int moves = 0;
    while (r.overflow) {
        if (++moves > kMaxMoves) {
            ByteView::corrupt("a moved row points on in a loop");
        }
        const RowId to = RowId::fromStored(r.bytes.u32(0));
        holder.emplace(pager.read(to.page), format, to.page);
        r = holder->row(to.row);
        if (where != nullptr) {
            *where = to;
        }
    }
    return r.bytes;
}

std::optional<ByteView> RowWalker::lookup(Pager& pager, Format format, PagePtr page, RowId id,
                                          std::optional<DataPage>& holder, RowId* where) {
    const DataPage data(std::move(page), format, id.page);
    if (id.row >= data.rowCount()) {
        return std::nullopt;
    }
    std::optional<DataPage> header;
    std::optional<ByteView> bytes = liveRow(pager, format, data, id.row, header, where);
    if (bytes && !header) {
        holder.emplace(data); // the row lies on the page it was looked up on
    } else if (header) {
        holder = std::move(header);
    }
    return bytes;
}

bool RowWalker::next(ByteView& bytes, std::uint32_t& page, std::uint16_t& row) {
    for (;;) {
        if (!current_ || nextRow_ >= current_->rowCount()) {
            current_.reset();
            if (nextPage_ >= pages_.size()) {
                return false;
            }
            std::uint32_t number = pages_[nextPage_++];
            PagePtr p = pager_.read(number);
            if (!holdsRowsOf(*p, owner_)) {
                continue;
            }
            current_.emplace(std::move(p), format_, number);
            nextRow_ = 0;
            continue;
        }
        std::uint16_t n = nextRow_++;
        std::optional<ByteView> live = liveRow(pager_, format_, *current_, n, moved_);
        if (!live) {
            continue;
        }
        page = current_->pageNumber();
        row = n;
        bytes = *live;
        return true;
    }
}

} // namespace corvane::jet
