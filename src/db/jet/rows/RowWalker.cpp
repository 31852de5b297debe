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
    return DataPage::isDataPage(page) && ByteView(page).u32(4) == defPage;
}

DataPage::Row RowWalker::follow(Pager& pager, Format format, DataPage::Row row,
                                std::optional<DataPage>& holder) {
    int moves = 0;
    while (row.overflow) {
        if (++moves > kMaxMoves) {
            ByteView::corrupt("a moved row points on in a loop");
        }
        RowId to = RowId::fromStored(row.bytes.u32(0));
        holder.emplace(pager.read(to.page), format, to.page);
        row = holder->row(to.row);
    }
    return row;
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
        DataPage::Row r = current_->row(n);
        if (r.deleted) {
            continue;
        }
        page = current_->pageNumber();
        row = n;
        bytes = follow(pager_, format_, r, moved_).bytes;
        return true;
    }
}

} // namespace corvane::jet
