#include "db/jet/schema/TableLayoutParser.h"

#include "db/jet/file/ByteView.h"
#include "db/jet/schema/TableLayoutFormat.h"
#include "db/jet/space/DataPage.h"

#include <algorithm>
#include <set>

namespace corvane::jet {

namespace {

constexpr std::size_t kMaxColumns = 4096;
constexpr std::size_t kMaxIndexes = 4096;

} // namespace

std::vector<std::uint8_t> TableLayoutParser::gather(std::uint32_t defPage,
                                                    std::vector<std::uint32_t>* pages) const {
    std::vector<std::uint8_t> block;
    std::set<std::uint32_t> seen;
    std::uint32_t next = defPage;
    while (next != 0) {
        if (!seen.insert(next).second) {
            ByteView::corrupt("the definition pages of a table loop back on themselves");
        }
        PagePtr page = pager_.read(next);
        ByteView v(*page);
        if (v.u8(0) != PageTableDef) {
            ByteView::corrupt("page " + std::to_string(next) + " should hold a table definition");
        }
        if (pages != nullptr) {
            pages->push_back(next);
        }
        std::size_t from = block.empty() ? 0 : TableLayoutFormat::of(format_).pageHeaderSize;
        block.insert(block.end(), page->begin() + static_cast<std::ptrdiff_t>(from), page->end());
        next = v.u32(4);
    }
    return block;
}

TableLayout TableLayoutParser::read(std::uint32_t defPage, const std::string& name) const {
    std::vector<std::uint32_t> pages;
    std::vector<std::uint8_t> block = gather(defPage, &pages);
    TableLayout def = parse(block);
    // Found before anyone reserves memory for it.
    if (def.rowCount > mostRows(pager_)) {
        ByteView::corrupt("the definition of table '" + name + "' claims " +
                          std::to_string(def.rowCount) + " rows, more than the file can hold");
    }
    const std::uint64_t perPage = pager_.pageSize() / 2;
    pager_.noteSizeAtLeast(static_cast<std::uint32_t>((def.rowCount + perPage - 1) / perPage));
    def.name = name;
    def.defPage = defPage;
    def.defPages = std::move(pages);
    return def;
}

TableLayout TableLayoutParser::parse(const std::vector<std::uint8_t>& block) const {
    const bool jet4 = format_ == Format::Jet4;
    const TableLayoutFormat& L = TableLayoutFormat::of(format_);
    ByteView v(block);
    TableLayout def;
    def.rowCount = v.u32(L.rowCountAt);
    def.nextAutoNumber = v.u32(L.autoNumberAt);
    def.tableType = v.u8(L.tableKindAt);
    def.maxColumns = v.u16(L.maxColumnsAt);
    def.varColumnCount = v.u16(L.varColumnsAt);
    std::size_t numCols = v.u16(L.columnCountAt);
    std::size_t numIndexes = v.u32(L.indexCountAt);
    std::size_t numReal = v.u32(L.realIndexCountAt);
    def.usedPagesRow = v.u32(L.usedPagesAt);
    def.freePagesRow = v.u32(L.freePagesAt);
    // Counts are checked against what the definition's pages hold before anything is sized.
    if (numCols > kMaxColumns || numIndexes > kMaxIndexes || numReal > kMaxIndexes ||
        L.headerSize + numReal * (L.realCountSize + L.realIndexSize) + numCols * L.columnSize +
                numIndexes * L.indexSize >
            block.size()) {
        ByteView::corrupt("a table definition claims an impossible number of columns or indexes");
    }

    auto readName = [&](std::size_t& pos) {
        std::size_t len = v.uint(pos, L.nameLengthSize);
        pos += L.nameLengthSize;
        ByteView raw = v.sub(pos, len);
        pos += len;
        return jet4 ? TextCodec::fromJet4(raw) : codec_.decode(raw);
    };

    std::size_t pos = L.headerSize + numReal * L.realCountSize;
    std::size_t namePos = pos + numCols * L.columnSize;
    std::vector<ColumnDef> cols(numCols);
    for (std::size_t k = 0; k < numCols; ++k) {
        std::size_t at = pos + k * L.columnSize;
        ColumnDef& c = cols[k];
        c.type = v.u8(at + L.columnTypeAt);
        c.number = v.u16(at + L.columnNumberAt);
        c.varIndex = v.u16(at + L.columnVarIndexAt);
        c.precision = v.u8(at + L.columnPrecisionAt);
        c.scale = v.u8(at + L.columnScaleAt);
        c.sortOrder = v.u16(at + L.columnSortOrderAt);
        c.flags = v.u8(at + L.columnFlagsAt);
        c.miscFlags = jet4 ? v.u8(at + L.columnMiscFlagsAt) : 0;
        c.fixedOffset = v.u16(at + L.columnFixedOffsetAt);
        c.length = v.u16(at + L.columnLengthAt);
    }
    for (auto& c : cols) {
        c.name = readName(namePos);
    }
    // Fields are listed in column-number order, as most definitions store them already.
    const auto byNumber = [](const ColumnDef& a, const ColumnDef& b) {
        return a.number < b.number;
    };
    if (!std::is_sorted(cols.begin(), cols.end(), byNumber)) {
        std::stable_sort(cols.begin(), cols.end(), byNumber);
    }
    def.columns = std::move(cols);

    auto positionOf = [&](std::uint16_t number) {
        for (std::size_t k = 0; k < def.columns.size(); ++k) {
            if (def.columns[k].number == number) {
                return static_cast<int>(k);
            }
        }
        return -1;
    };

    pos = namePos;
    def.realIndexes.resize(numReal);
    for (std::size_t k = 0; k < numReal; ++k) {
        std::size_t at = pos + k * L.realIndexSize + L.realIndexSkip;
        RealIndexDef& r = def.realIndexes[k];
        for (std::size_t c = 0; c < L.realColumnsCount; ++c) {
            std::uint16_t number = v.u16(at + c * 3);
            std::uint8_t order = v.u8(at + c * 3 + 2);
            if (number == 0xFFFF) {
                continue;
            }
            int column = positionOf(number);
            if (column < 0) {
                ByteView::corrupt("an index refers to a column the table does not have");
            }
            r.columns.push_back(IndexColumn{column, (order & 0x01) != 0});
        }
        r.usedPagesRow = v.u32(at + L.realUsedPagesAt);
        r.firstPage = v.u32(at + L.realFirstPageAt);
        r.flags = v.u8(at + L.realFlagsAt);
    }
    pos += numReal * L.realIndexSize;

    def.indexes.resize(numIndexes);
    for (std::size_t k = 0; k < numIndexes; ++k) {
        std::size_t at = pos + k * L.indexSize + L.indexSkip;
        IndexDef& x = def.indexes[k];
        x.number = static_cast<int>(v.u32(at + L.indexNumberAt));
        std::uint32_t real = v.u32(at + L.indexRealAt);
        if (real >= numReal) {
            ByteView::corrupt("an index refers to a physical index the table does not have");
        }
        x.realIndex = static_cast<int>(real);
        x.relatedIndex = static_cast<std::int32_t>(v.u32(at + L.indexRelatedAt));
        x.relatedTablePage = v.u32(at + L.indexRelatedTableAt);
        x.cascadeUpdates = v.u8(at + L.indexCascadeUpdatesAt);
        x.cascadeDeletes = v.u8(at + L.indexCascadeDeletesAt);
        x.indexType = v.u8(at + L.indexKindAt);
    }
    pos += numIndexes * L.indexSize;
    for (auto& x : def.indexes) {
        x.name = readName(pos);
    }
    return def;
}

} // namespace corvane::jet
