#include "db/jet/schema/TableLayoutWriter.h"

#include "core/DbError.h"
#include "db/jet/file/ByteView.h"
#include "db/jet/rows/RowDecoder.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/TableLayout.h"
#include "db/jet/space/DataPage.h"
#include "db/jet/space/DataPageWriter.h"
#include "db/jet/space/PageAllocator.h"

#include <algorithm>
#include <cstring>

namespace corvane::jet {

namespace {

// Offsets in the definition header: the format's, and the ones only this writer uses.
constexpr const TableLayoutFormat& kFormat = kTableLayoutJet4;
constexpr std::size_t kFreeSpace = 2;
constexpr std::size_t kNextPage = kFormat.nextPageAt;
constexpr std::size_t kLength = kFormat.lengthAt;
constexpr std::size_t kTag = 12;
constexpr std::size_t kAutoNumberFlag = 24;
constexpr std::size_t kTableType = kFormat.tableKindAt;
constexpr std::size_t kNumColumns = kFormat.columnCountAt;
constexpr std::size_t kNumIndexes = kFormat.indexCountAt;
constexpr std::size_t kNumReal = kFormat.realIndexCountAt;
constexpr std::size_t kMaxColumns = 4096;
constexpr std::size_t kMaxIndexes = 4096;
constexpr std::uint16_t kNoColumn = 0xFFFF;

[[noreturn]] void cannotRewrite(const std::string& why) {
    throw DbError(err::UnsupportedWrite,
                  "The table definition cannot be changed safely: " + why + ".");
}

void appendName(std::vector<std::uint8_t>& out, const std::string& name,
                const std::vector<std::uint8_t>& raw) {
    if (raw.empty()) {
        std::vector<std::uint8_t> bytes = TableLayoutWriter::encodeName(name);
        out.insert(out.end(), bytes.begin(), bytes.end());
        return;
    }
    appendU16(out, static_cast<std::uint16_t>(raw.size()));
    out.insert(out.end(), raw.begin(), raw.end());
}

} // namespace

std::uint32_t TableLayoutWriter::Definition::get32(std::size_t at) const {
    return static_cast<std::uint32_t>(header[at]) |
           (static_cast<std::uint32_t>(header[at + 1]) << 8) |
           (static_cast<std::uint32_t>(header[at + 2]) << 16) |
           (static_cast<std::uint32_t>(header[at + 3]) << 24);
}

void TableLayoutWriter::Definition::put16(std::size_t at, std::uint16_t v) {
    putU16(header.data() + at, v);
}

void TableLayoutWriter::Definition::put32(std::size_t at, std::uint32_t v) {
    putU32(header.data() + at, v);
}

std::vector<std::uint8_t> TableLayoutWriter::encodeName(const std::string& utf8) {
    std::u16string units = TextCodec::toUtf16(utf8);
    std::vector<std::uint8_t> out;
    out.reserve(2 + units.size() * 2);
    appendU16(out, static_cast<std::uint16_t>(units.size() * 2));
    for (char16_t u : units) {
        appendU16(out, static_cast<std::uint16_t>(u));
    }
    return out;
}

TableLayoutWriter::Definition TableLayoutWriter::decode(const std::vector<std::uint8_t>& block) {
    ByteView v(block);
    if (v.u8(0) != PageTableDef) {
        ByteView::corrupt("a table definition page has the wrong page type");
    }
    const std::size_t length = v.u32(kLength);
    if (length < kHeaderSize + 2 || length > block.size()) {
        ByteView::corrupt("a table definition gives a length outside its pages");
    }
    if (v.u32(kTag) != kTableTag) {
        cannotRewrite("its header is not one this engine writes");
    }
    Definition def;
    std::memcpy(def.header.data(), block.data(), kHeaderSize);
    const std::size_t numCols = v.u16(kNumColumns);
    const std::size_t numIndexes = v.u32(kNumIndexes);
    const std::size_t numReal = v.u32(kNumReal);
    if (numCols > kMaxColumns || numIndexes > kMaxIndexes || numReal > kMaxIndexes) {
        ByteView::corrupt("a table definition claims an impossible number of columns or indexes");
    }
    ByteView d = v.sub(0, length);
    std::size_t pos = kHeaderSize;
    def.realIndexes.resize(numReal);
    for (auto& r : def.realIndexes) {
        std::memcpy(r.counts.data(), d.sub(pos, kRealCountSize).data(), kRealCountSize);
        pos += kRealCountSize;
    }
    def.columns.resize(numCols);
    for (auto& c : def.columns) {
        std::memcpy(c.bytes.data(), d.sub(pos, kColumnSize).data(), kColumnSize);
        pos += kColumnSize;
    }
    auto readName = [&](std::string& name, std::vector<std::uint8_t>& raw) {
        std::size_t len = d.u16(pos);
        pos += 2;
        ByteView bytes = d.sub(pos, len);
        raw = bytes.toVector();
        name = TextCodec::fromJet4(bytes);
        pos += len;
    };
    for (auto& c : def.columns) {
        readName(c.name, c.rawName);
    }
    for (auto& r : def.realIndexes) {
        std::memcpy(r.bytes.data(), d.sub(pos, kRealIndexSize).data(), kRealIndexSize);
        pos += kRealIndexSize;
    }
    def.indexes.resize(numIndexes);
    for (auto& x : def.indexes) {
        std::memcpy(x.bytes.data(), d.sub(pos, kIndexSize).data(), kIndexSize);
        pos += kIndexSize;
    }
    for (auto& x : def.indexes) {
        readName(x.name, x.rawName);
    }
    for (;;) {
        std::uint16_t column = d.u16(pos);
        pos += 2;
        if (column == kNoColumn) {
            break;
        }
        ColumnMaps maps;
        maps.column = column;
        maps.usedPagesRow = d.u32(pos);
        maps.freePagesRow = d.u32(pos + 4);
        pos += 8;
        def.columnMaps.push_back(maps);
    }
    if (pos != length) {
        cannotRewrite("it holds data after its end marker");
    }
    return def;
}

std::vector<std::uint8_t> TableLayoutWriter::encode(const Definition& def) {
    std::vector<std::uint8_t> out(def.header.begin(), def.header.end());
    for (const auto& r : def.realIndexes) {
        out.insert(out.end(), r.counts.begin(), r.counts.end());
    }
    for (const auto& c : def.columns) {
        out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    }
    for (const auto& c : def.columns) {
        appendName(out, c.name, c.rawName);
    }
    for (const auto& r : def.realIndexes) {
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    for (const auto& x : def.indexes) {
        out.insert(out.end(), x.bytes.begin(), x.bytes.end());
    }
    for (const auto& x : def.indexes) {
        appendName(out, x.name, x.rawName);
    }
    for (const auto& m : def.columnMaps) {
        appendU16(out, m.column);
        appendU32(out, m.usedPagesRow);
        appendU32(out, m.freePagesRow);
    }
    appendU16(out, kNoColumn);
    out[0] = PageTableDef;
    out[1] = 0x01;
    putU32(out.data() + kNextPage, 0);
    putU32(out.data() + kLength, static_cast<std::uint32_t>(out.size()));
    putU16(out.data() + kNumColumns, static_cast<std::uint16_t>(def.columns.size()));
    putU32(out.data() + kNumIndexes, static_cast<std::uint32_t>(def.indexes.size()));
    putU32(out.data() + kNumReal, static_cast<std::uint32_t>(def.realIndexes.size()));
    return out;
}

std::size_t TableLayoutWriter::pagesNeeded(std::size_t size, std::uint32_t pageSize) {
    if (size <= pageSize) {
        return 1;
    }
    const std::size_t perPage = pageSize - kPageHeaderSize;
    return 1 + (size - pageSize + perPage - 1) / perPage;
}

std::vector<PageBuffer> TableLayoutWriter::paginate(const std::vector<std::uint8_t>& block,
                                                    std::uint32_t pageSize,
                                                    const std::vector<std::uint32_t>& pageNumbers) {
    const std::size_t count = pagesNeeded(block.size(), pageSize);
    if (pageNumbers.size() != count) {
        throw std::logic_error("TableLayoutWriter::paginate: wrong number of pages");
    }
    std::vector<PageBuffer> pages;
    std::size_t pos = 0;
    for (std::size_t k = 0; k < count; ++k) {
        PageBuffer page(pageSize, 0);
        std::size_t at = 0;
        if (k > 0) {
            page[0] = PageTableDef;
            page[1] = 0x01;
            at = kPageHeaderSize;
        }
        std::size_t len = std::min<std::size_t>(pageSize - at, block.size() - pos);
        std::memcpy(page.data() + at, block.data() + pos, len);
        pos += len;
        std::size_t used = at + len;
        std::size_t free = pageSize - used >= 8 ? pageSize - used - 8 : 0;
        putU16(page.data() + kFreeSpace, static_cast<std::uint16_t>(free));
        putU32(page.data() + kNextPage, k + 1 < count ? pageNumbers[k + 1] : 0);
        pages.push_back(std::move(page));
    }
    return pages;
}

std::vector<std::uint32_t> TableLayoutWriter::write(Pager& pager, const Definition& def,
                                                    const std::vector<std::uint32_t>& pages,
                                                    std::vector<std::uint32_t>* released) {
    if (pages.empty() || pager.pageSize() == 0) {
        throw std::logic_error("TableLayoutWriter::write: needs the first page and the page size");
    }
    std::vector<std::uint8_t> block = encode(def);
    const std::size_t count = pagesNeeded(block.size(), pager.pageSize());
    std::vector<std::uint32_t> numbers(
        pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(std::min(count, pages.size())));
    while (numbers.size() < count) {
        numbers.push_back(PageAllocator::allocate(pager));
    }
    if (released != nullptr) {
        for (std::size_t k = count; k < pages.size(); ++k) {
            released->push_back(pages[k]);
        }
    }
    std::vector<PageBuffer> images = paginate(block, pager.pageSize(), numbers);
    for (std::size_t k = 0; k < count; ++k) {
        PageBuffer& target = pager.modify(numbers[k]);
        std::memcpy(target.data(), images[k].data(), images[k].size());
    }
    return numbers;
}

TableLayoutWriter::Definition TableLayoutWriter::newTable(std::uint32_t usedPagesRow,
                                                          std::uint32_t freePagesRow,
                                                          std::uint8_t tableType) {
    Definition def;
    def.header[0] = PageTableDef;
    def.header[1] = 0x01;
    def.put32(kTag, kTableTag);
    def.header[kAutoNumberFlag] = 0x01; // autonumbering on, as Access keeps it
    def.header[kTableType] = tableType;
    def.setUsedPagesRow(usedPagesRow);
    def.setFreePagesRow(freePagesRow);
    return def;
}

std::uint16_t TableLayoutWriter::fixedSize(std::uint8_t type) {
    // Yes/No lives in the null mask; the variable-length types take no fixed room.
    return static_cast<std::uint16_t>(RowDecoder::fixedSize(type));
}

std::size_t TableLayoutWriter::addColumn(Definition& def, const ColumnSpec& spec) {
    const std::uint8_t type = spec.type;
    if ((type < dbBoolean || type > dbMemo) && type != dbGUID && type != dbDecimal) {
        throw DbError(err::NotSupported,
                      "Fields of type " + std::to_string(type) + " cannot be created.");
    }
    if (spec.autoNumber && type != dbLong) {
        throw DbError(err::NotSupported, "Only a Long Integer field can be an AutoNumber.");
    }
    if (type == dbDecimal &&
        (spec.precision < 1 || spec.precision > 28 || spec.scale > spec.precision)) {
        throw DbError(err::NotSupported, "A Decimal field has a precision of 1 to 28 and a scale "
                                         "no larger than its precision.");
    }
    if (def.columns.size() >= 255) {
        throw DbError(err::NotSupported, "A table holds at most 255 fields.");
    }
    const bool variable =
        type == dbText || type == dbBinary || type == dbMemo || type == dbLongBinary;
    std::uint16_t length = 0;
    if (type == dbText) {
        if (spec.size == 0 || spec.size > 255) {
            throw DbError(err::NotSupported, "A Text field holds 1 to 255 characters.");
        }
        length = static_cast<std::uint16_t>(spec.size * 2);
    } else if (type == dbBinary) {
        if (spec.size == 0 || spec.size > 255) {
            throw DbError(err::NotSupported, "A Binary field holds 1 to 255 bytes.");
        }
        length = spec.size;
    } else if (type == dbBoolean) {
        length = 1;
    } else if (!variable) {
        length = fixedSize(type);
    }

    std::uint16_t nextId = 0;
    std::uint32_t fixedEnd = 0;
    for (const auto& c : def.columns) {
        nextId = std::max<std::uint16_t>(nextId, static_cast<std::uint16_t>(c.columnId() + 1));
        if (c.fixed()) {
            fixedEnd = std::max<std::uint32_t>(fixedEnd, c.fixedOffset() + fixedSize(c.type()));
        }
    }

    Column c =
        makeColumn(spec.name, type, def.maxColumns(), def.varColumns(), nextId,
                   variable ? 0 : static_cast<std::uint16_t>(fixedEnd), length,
                   static_cast<std::uint8_t>(ColumnCanBeNull | (variable ? 0 : ColumnFixedLength) |
                                             (spec.autoNumber ? ColumnAutoNumber : 0)),
                   (type == dbText || type == dbMemo) ? 0x01 : 0x00); // compressed unicode text
    if (type == dbDecimal) {
        // A Decimal column keeps its precision and scale where text columns keep the sort order.
        c.bytes[kFormat.columnPrecisionAt] = spec.precision;
        c.bytes[kFormat.columnScaleAt] = spec.scale;
    }
    def.columns.push_back(std::move(c));
    def.setMaxColumns(static_cast<std::uint16_t>(def.maxColumns() + 1));
    if (variable) {
        def.setVarColumns(static_cast<std::uint16_t>(def.varColumns() + 1));
    }
    return def.columns.size() - 1;
}

TableLayoutWriter::Column
TableLayoutWriter::makeColumn(const std::string& name, std::uint8_t type, std::uint16_t number,
                              std::uint16_t varIndex, std::uint16_t columnId,
                              std::uint16_t fixedOffset, std::uint16_t length, std::uint8_t flags,
                              std::uint8_t extFlags) {
    Column c;
    auto& b = c.bytes;
    b[kFormat.columnTypeAt] = type;
    putU32(&b[1], kTableTag);
    putU16(&b[kFormat.columnNumberAt], number);
    putU16(&b[kFormat.columnVarIndexAt], varIndex);
    putU16(&b[kColumnIdAt], columnId);
    putU16(&b[kFormat.columnSortOrderAt], kGeneralSortOrder);
    b[kFormat.columnFlagsAt] = flags;
    b[kFormat.columnMiscFlagsAt] = extFlags;
    putU16(&b[kFormat.columnFixedOffsetAt], fixedOffset);
    putU16(&b[kFormat.columnLengthAt], length);
    c.name = name;
    return c;
}

void TableLayoutWriter::addColumnMaps(Definition& def, const ColumnMaps& maps) {
    def.columnMaps.push_back(maps);
}

std::uint32_t TableLayoutWriter::addRealIndex(Definition& def,
                                              const std::vector<IndexColumnSpec>& columns,
                                              std::uint8_t flags, std::uint32_t firstPage,
                                              std::uint32_t usedPagesRow) {
    constexpr std::size_t skip = kFormat.realIndexSkip;
    if (columns.empty() || columns.size() > kFormat.realColumnsCount) {
        throw DbError(err::NotSupported, "An index has 1 to 10 fields.");
    }
    RealIndex r;
    auto& b = r.bytes;
    putU32(&b[0], kIndexColumnsTag);
    for (std::size_t k = 0; k < kFormat.realColumnsCount; ++k) {
        std::uint8_t* slot = &b[skip + k * 3];
        if (k < columns.size()) {
            putU16(slot, columns[k].column);
            slot[2] = columns[k].ascending ? 0x01 : 0x00;
        } else {
            putU16(slot, kNoColumn);
            slot[2] = 0x00;
        }
    }
    putU32(&b[skip + kFormat.realUsedPagesAt], usedPagesRow);
    putU32(&b[skip + kFormat.realFirstPageAt], firstPage);
    // 0x80 is set on every index Access 2000 writes.
    b[skip + kFormat.realFlagsAt] = static_cast<std::uint8_t>(flags | 0x80);
    def.realIndexes.push_back(r);
    return static_cast<std::uint32_t>(def.realIndexes.size() - 1);
}

void TableLayoutWriter::addIndex(Definition& def, const std::string& name, std::uint32_t realIndex,
                                 std::uint8_t indexType) {
    Index x;
    auto& b = x.bytes;
    putU32(&b[0], kTableTag);
    constexpr std::size_t skip = kFormat.indexSkip;
    putU32(&b[skip + kFormat.indexNumberAt], static_cast<std::uint32_t>(def.indexes.size()));
    putU32(&b[skip + kFormat.indexRealAt], realIndex);
    b[skip + kFormat.indexRelatedAt - 1] = 0;               // no related table
    putU32(&b[skip + kFormat.indexRelatedAt], 0xFFFFFFFFu); // no related index
    putU32(&b[skip + kFormat.indexRelatedTableAt], 0);
    // What Access keeps in the cascade bytes of an index without a relationship.
    b[skip + kFormat.indexCascadeUpdatesAt] = 0x04;
    b[skip + kFormat.indexCascadeDeletesAt] = 0x04;
    b[skip + kFormat.indexKindAt] = indexType;
    x.name = name;
    def.indexes.push_back(std::move(x));
}

} // namespace corvane::jet
