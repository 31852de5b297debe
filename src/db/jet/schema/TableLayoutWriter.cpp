/*
 * Takes a joined table definition apart into its stored parts, extends such parts or makes new
 * ones, and turns them back into a block and then into linked pages. decodeParts() and encode()
 * walk the parts in the same order, so a change to one walk needs the same change in the other.
 * The part vectors decide the column and index counts, which encode() puts into the header. The
 * next column number and the next variable slot live only in the header bytes, and addColumn()
 * moves them on. A physical index is added before the logical index that refers to it by number.
 */
#include "db/jet/schema/TableLayoutWriter.h"

#include "core/DbError.h"
#include "db/jet/file/ByteView.h"
#include "db/jet/rows/CodePageEncoder.h"
#include "db/jet/rows/RowDecoder.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/TableLayout.h"
#include "db/jet/space/DataPage.h"
#include "db/jet/space/DataPageWriter.h"
#include "db/jet/space/PageAllocator.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace corvane::jet {

namespace {

// Offsets only this writer uses; the rest are the format's.
constexpr std::size_t kFreeSpace = 2;        // Jet 4: a page's free space; Jet 3: "VC"
constexpr std::size_t kTag = 12;             // Jet 4 header
constexpr std::size_t kAutoNumberFlag = 24;  // Jet 4 header
constexpr std::size_t kJet3ColumnMarkAt = 7; // Jet 3 column entry: 1 in every one Access writes
constexpr std::size_t kJet3CodePageAt = 11;  // Jet 3 column entry
// These two limits are applied to counts read from a block before any vector is sized by them, so
// a damaged 32-bit index count cannot ask for billions of entries.
constexpr std::size_t kMaxColumns = 4096;
constexpr std::size_t kMaxIndexes = 4096;
// Has two uses: it ends the list of column usage maps, and it fills the unused column slots of a
// physical index.
constexpr std::uint16_t kNoColumn = 0xFFFF;
constexpr std::uint8_t kJet3Mark[2] = {'V', 'C'};

// For a block that can be read but that encode() would not reproduce. Damage goes through
// ByteView::corrupt() instead, so callers can tell the two apart.
[[noreturn]] void cannotRewrite(const std::string& why) {
    throw DbError(err::UnsupportedWrite,
                  "The table definition cannot be changed safely: " + why + ".");
}

// Stored bytes win over the text: as long as `raw` is filled, `name` is not looked at. Code that
// renames a decoded column or index must therefore clear its rawName, or the old name is written
// back.
void appendName(std::vector<std::uint8_t>& out, const TableLayoutWriter::Definition& def,
                const std::string& name, const std::vector<std::uint8_t>& raw) {
    if (raw.empty()) {
        std::vector<std::uint8_t> bytes =
            TableLayoutWriter::encodeName(name, def.format, def.codePage);
        out.insert(out.end(), bytes.begin(), bytes.end());
        return;
    }
    // `raw` has no length in front, so it is put back here in the format's width. It counts bytes,
    // not characters: a stored Jet 4 "ID" is 4 bytes long and gets 04 00.
    if (def.format == Format::Jet4) {
        appendU16(out, static_cast<std::uint16_t>(raw.size()));
    } else {
        out.push_back(static_cast<std::uint8_t>(raw.size()));
    }
    out.insert(out.end(), raw.begin(), raw.end());
}

} // namespace

// Joins the bytes lowest first, whatever the byte order of the machine: 59 06 00 00 gives 0x0659,
// which is 1625. The header must reach at least to `at` + 3.
std::uint32_t TableLayoutWriter::Definition::get32(std::size_t at) const {
    return static_cast<std::uint32_t>(header[at]) |
           (static_cast<std::uint32_t>(header[at + 1]) << 8) |
           (static_cast<std::uint32_t>(header[at + 2]) << 16) |
           (static_cast<std::uint32_t>(header[at + 3]) << 24);
}

// Changes two bytes and leaves the following ones as they were, in keeping with maxColumns() and
// varColumns(), which mask their four-byte read down to the low 16 bits.
void TableLayoutWriter::Definition::put16(std::size_t at, std::uint16_t v) {
    putU16(header.data() + at, v);
}

void TableLayoutWriter::Definition::put32(std::size_t at, std::uint32_t v) {
    putU32(header.data() + at, v);
}

// The result is a position in realIndexes. The offsets in the layout count from behind the entry's
// leading bytes, so indexSkip has to be added to each of them.
std::uint32_t TableLayoutWriter::Definition::realIndexOf(const Index& x) const {
    const TableLayoutFormat& L = layout();
    return ByteView(x.bytes.data(), x.bytes.size()).u32(L.indexSkip + L.indexRealAt);
}

// Needed for each logical index whose physical index has moved within realIndexes, because
// encode() copies the stored number as it stands.
void TableLayoutWriter::Definition::setRealIndexOf(Index& x, std::uint32_t real) const {
    const TableLayoutFormat& L = layout();
    putU32(x.bytes.data() + L.indexSkip + L.indexRealAt, real);
}

// addIndex() numbers an entry by its position, and encode() does not number again. Code that
// removes or reorders entries has to set the numbers itself.
void TableLayoutWriter::Definition::setIndexNumber(Index& x, std::uint32_t number) const {
    const TableLayoutFormat& L = layout();
    putU32(x.bytes.data() + L.indexSkip + L.indexNumberAt, number);
}

// The length in front counts bytes, two for each UTF-16 unit: "ID" becomes 04 00 49 00 44 00. A
// character outside the basic plane takes two units and so four bytes.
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

std::vector<std::uint8_t> TableLayoutWriter::encodeName(const std::string& utf8, Format format,
                                                        std::uint16_t codePage) {
    if (format == Format::Jet4) {
        return encodeName(utf8);
    }
    // An empty optional means that a character has no place in the code page. A name that converts
    // can still be too long, as the one-byte length ends at 255.
    std::optional<std::vector<std::uint8_t>> bytes = CodePageEncoder(codePage).encode(utf8);
    if (!bytes || bytes->size() > 255) {
        throw DbError(err::InvalidName,
                      "The name '" + utf8 + "' cannot be stored in this Access 97 database: " +
                          (bytes ? std::string("it is too long")
                                 : "it holds a character code page " + std::to_string(codePage) +
                                       " does not have") +
                          "; nothing was written.");
    }
    // The braces make a vector of one element, the length byte; parentheses would make that many
    // zero bytes instead. "ID" comes out as 02 49 44.
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(bytes->size())};
    out.insert(out.end(), bytes->begin(), bytes->end());
    return out;
}

namespace {

// The walk of decode() and columnMaps(): with `whole` false the parts before the usage maps are
// passed over (their sizes, names' lengths included, still checked) instead of copied.
TableLayoutWriter::Definition decodeParts(const std::vector<std::uint8_t>& block, Format format,
                                          std::uint16_t codePage, bool whole) {
    using Definition = TableLayoutWriter::Definition;
    // All offsets and sizes below come from the format's layout, so one walk serves both formats.
    const TableLayoutFormat& L = TableLayoutFormat::of(format);
    const bool jet4 = format == Format::Jet4;
    ByteView v(block);
    if (v.u8(0) != PageTableDef) {
        ByteView::corrupt("a table definition page has the wrong page type");
    }
    // The smallest definition is a header and the two-byte end marker. The block may be longer
    // than the length it states, since it is joined from whole pages and the last one is rarely
    // full.
    const std::size_t length = v.u32(L.lengthAt);
    if (length < L.headerSize + 2 || length > block.size()) {
        ByteView::corrupt("a table definition gives a length outside its pages");
    }
    // The condition holds when the mark does not match: Jet 4 is known by its tag, Jet 3 by the
    // two letters kept where Jet 4 has its free space.
    if (jet4 ? v.u32(kTag) != TableLayoutWriter::kTableTag
             : (v.u8(kFreeSpace) != kJet3Mark[0] || v.u8(kFreeSpace + 1) != kJet3Mark[1])) {
        cannotRewrite("its header is not one this engine writes");
    }
    Definition def;
    def.format = format;
    def.codePage = codePage;
    const std::size_t numCols = v.u16(L.columnCountAt);
    const std::size_t numIndexes = v.u32(L.indexCountAt);
    const std::size_t numReal = v.u32(L.realIndexCountAt);
    if (numCols > kMaxColumns || numIndexes > kMaxIndexes || numReal > kMaxIndexes) {
        ByteView::corrupt("a table definition claims an impossible number of columns or indexes");
    }
    // The header is kept with all its bytes, also those without a meaning here. The vectors get
    // their final size now because the callbacks below fill them by position; without `whole` they
    // stay empty and no callback may run.
    if (whole) {
        def.header.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(L.headerSize));
        def.realIndexes.resize(numReal);
        def.columns.resize(numCols);
        def.indexes.resize(numIndexes);
    }
    // Cut to the stated length, so that a part running past it is caught even where the page has
    // more bytes.
    ByteView d = v.sub(0, length);
    std::size_t pos = L.headerSize;
    // `count` parts of `size` bytes, each copied by `into(k)` when the whole is decoded.
    auto take = [&](std::size_t count, std::size_t size, auto&& into) {
        for (std::size_t k = 0; k < count; ++k) {
            // The view is made in both modes, because making it is what checks that the part lies
            // inside the definition.
            ByteView part = d.sub(pos, size);
            if (whole) {
                into(k) = part.toVector();
            }
            pos += size;
        }
    };
    TextCodec codec(format, codePage);
    auto readNames = [&](std::size_t count, auto&& set) {
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t len = d.uint(pos, L.nameLengthSize);
            pos += L.nameLengthSize;
            // The name's length is needed even when the name is skipped, as it alone tells where
            // the next part begins.
            ByteView bytes = d.sub(pos, len);
            if (whole) {
                set(k, jet4 ? TextCodec::fromJet4(bytes) : codec.decode(bytes), bytes.toVector());
            }
            pos += len;
        }
    };
    // No part stores its own offset. Each begins where the one before ended, so these six steps
    // must keep the stored order, and the usage maps can be reached only by passing everything
    // ahead of them.
    take(
        numReal,
        L.realCountSize, [&](std::size_t k) -> auto& { return def.realIndexes[k].counts; });
    take(
        numCols, L.columnSize, [&](std::size_t k) -> auto& {
            // The column's accessors choose their offsets by its format, which starts out as Jet
            // 4. Left unset, a Jet 3 column would be read at the wrong places.
            def.columns[k].format = format;
            return def.columns[k].bytes;
        });
    // Both forms of the name are kept: the text for callers, the raw bytes so that an untouched
    // name is written back byte for byte, even if it would encode differently.
    readNames(numCols, [&](std::size_t k, std::string name, std::vector<std::uint8_t> raw) {
        def.columns[k].name = std::move(name);
        def.columns[k].rawName = std::move(raw);
    });
    take(
        numReal, L.realIndexSize, [&](std::size_t k) -> auto& { return def.realIndexes[k].bytes; });
    take(
        numIndexes, L.indexSize, [&](std::size_t k) -> auto& { return def.indexes[k].bytes; });
    readNames(numIndexes, [&](std::size_t k, std::string name, std::vector<std::uint8_t> raw) {
        def.indexes[k].name = std::move(name);
        def.indexes[k].rawName = std::move(raw);
    });
    // No count is stored for these entries, so only the marker ends the loop. An entry is 2 + 4 +
    // 4 = 10 bytes, and a list without a marker runs into the end of the view and is reported as
    // damage.
    for (;;) {
        std::uint16_t column = d.u16(pos);
        pos += 2;
        if (column == kNoColumn) {
            break;
        }
        TableLayoutWriter::ColumnMaps maps;
        maps.column = column;
        maps.usedPagesRow = d.u32(pos);
        maps.freePagesRow = d.u32(pos + 4);
        pos += 8;
        def.columnMaps.push_back(maps);
    }
    // encode() stops after the end marker, so bytes behind it would be lost on writing. Such a
    // block is refused instead.
    if (pos != length) {
        cannotRewrite("it holds data after its end marker");
    }
    return def;
}

} // namespace

TableLayoutWriter::Definition TableLayoutWriter::decode(const std::vector<std::uint8_t>& block,
                                                        Format format, std::uint16_t codePage) {
    return decodeParts(block, format, codePage, true);
}

std::vector<TableLayoutWriter::ColumnMaps>
TableLayoutWriter::columnMaps(const std::vector<std::uint8_t>& block, Format format) {
    // The code page has no effect on the result, as this mode decodes no name.
    return decodeParts(block, format, 1252, false).columnMaps;
}

std::vector<std::uint8_t> TableLayoutWriter::encode(const Definition& def) {
    const TableLayoutFormat& L = def.layout();
    std::vector<std::uint8_t> out(def.header.begin(), def.header.end());
    // Brings the header to the format's size, so the parts after it start where the reader looks
    // for them.
    out.resize(L.headerSize);
    // Appends one entry at exactly its stored size, filling up with zeros or cutting off. An entry
    // of another size would shift every part behind it.
    auto put = [&](const std::vector<std::uint8_t>& part, std::size_t size) {
        const std::size_t at = out.size();
        out.insert(out.end(), part.begin(), part.end());
        out.resize(at + size);
    };
    for (const auto& r : def.realIndexes) {
        put(r.counts, L.realCountSize);
    }
    for (const auto& c : def.columns) {
        put(c.bytes, L.columnSize);
    }
    for (const auto& c : def.columns) {
        appendName(out, def, c.name, c.rawName);
    }
    for (const auto& r : def.realIndexes) {
        put(r.bytes, L.realIndexSize);
    }
    for (const auto& x : def.indexes) {
        put(x.bytes, L.indexSize);
    }
    for (const auto& x : def.indexes) {
        appendName(out, def, x.name, x.rawName);
    }
    for (const auto& m : def.columnMaps) {
        appendU16(out, m.column);
        appendU32(out, m.usedPagesRow);
        appendU32(out, m.freePagesRow);
    }
    appendU16(out, kNoColumn);
    // These fields are set last because the length is known only now. The counts come from the
    // vectors and replace those in the header, so code that adds or removes parts need not keep
    // them up to date. The next column number and variable slot are left as the header has them.
    out[0] = PageTableDef;
    out[1] = 0x01;
    if (def.format != Format::Jet4) {
        out[kFreeSpace] = kJet3Mark[0];
        out[kFreeSpace + 1] = kJet3Mark[1];
    }
    // paginate() enters the real link once the page numbers are known.
    putU32(out.data() + L.nextPageAt, 0);
    putU32(out.data() + L.lengthAt, static_cast<std::uint32_t>(out.size()));
    putU16(out.data() + L.columnCountAt, static_cast<std::uint16_t>(def.columns.size()));
    putU32(out.data() + L.indexCountAt, static_cast<std::uint32_t>(def.indexes.size()));
    putU32(out.data() + L.realIndexCountAt, static_cast<std::uint32_t>(def.realIndexes.size()));
    return out;
}

// The first page gives all its bytes to the block, further ones lose their header. With pages of
// 4096 bytes and a header of 8, up to 4096 bytes take one page, 4097 to 8184 take two, and 8185
// take three. The early return also keeps the unsigned subtraction from wrapping.
std::size_t TableLayoutWriter::pagesNeeded(std::size_t size, std::uint32_t pageSize) {
    if (size <= pageSize) {
        return 1;
    }
    const std::size_t perPage = pageSize - kPageHeaderSize;
    return 1 + (size - pageSize + perPage - 1) / perPage;
}

std::vector<PageBuffer> TableLayoutWriter::paginate(const std::vector<std::uint8_t>& block,
                                                    std::uint32_t pageSize,
                                                    const std::vector<std::uint32_t>& pageNumbers,
                                                    Format format) {
    const std::size_t count = pagesNeeded(block.size(), pageSize);
    // A mismatch is a mistake of the calling code, not damage in the file, hence the different
    // exception.
    if (pageNumbers.size() != count) {
        throw std::logic_error("TableLayoutWriter::paginate: wrong number of pages");
    }
    const std::size_t nextPageAt = TableLayoutFormat::of(format).nextPageAt;
    std::vector<PageBuffer> pages;
    std::size_t pos = 0;
    for (std::size_t k = 0; k < count; ++k) {
        PageBuffer page(pageSize, 0);
        std::size_t at = 0;
        // The first page's header is already part of the block; only the further pages need one
        // made for them.
        if (k > 0) {
            page[0] = PageTableDef;
            page[1] = 0x01;
            at = kPageHeaderSize;
        }
        std::size_t len = std::min<std::size_t>(pageSize - at, block.size() - pos);
        std::memcpy(page.data() + at, block.data() + pos, len);
        pos += len;
        // Replaces whatever the block held here, such as the free space from before a change. Of a
        // 9000-byte block on 4096-byte pages the third page holds 816 bytes, so 824 are used and
        // 4096 - 824 - 8 = 3264 are recorded. With fewer than 8 bytes left the result is 0 rather
        // than a wrapped number.
        if (format == Format::Jet4) {
            std::size_t used = at + len;
            std::size_t free = pageSize - used >= 8 ? pageSize - used - 8 : 0;
            putU16(page.data() + kFreeSpace, static_cast<std::uint16_t>(free));
        } else {
            page[kFreeSpace] = kJet3Mark[0];
            page[kFreeSpace + 1] = kJet3Mark[1];
        }
        putU32(page.data() + nextPageAt, k + 1 < count ? pageNumbers[k + 1] : 0);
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
    // Comes before any page is allocated or changed, because a name that cannot be stored makes it
    // throw.
    std::vector<std::uint8_t> block = encode(def);
    const std::size_t count = pagesNeeded(block.size(), pager.pageSize());
    // The present pages are used again from the front, so the definition keeps its first page
    // number. With pages 40, 57 and 91 and a need of two, 40 and 57 stay and 91 is released; with
    // a need of four, all three stay and one is allocated.
    std::vector<std::uint32_t> numbers(
        pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(std::min(count, pages.size())));
    while (numbers.size() < count) {
        numbers.push_back(PageAllocator::allocate(pager));
    }
    // Surplus pages are added to what the list already holds, and they are not freed here. Without
    // a list the caller can find them only by comparing the returned numbers with its own.
    if (released != nullptr) {
        for (std::size_t k = count; k < pages.size(); ++k) {
            released->push_back(pages[k]);
        }
    }
    // Needs the complete list of numbers, since each page stores the number of the next.
    std::vector<PageBuffer> images = paginate(block, pager.pageSize(), numbers, def.format);
    for (std::size_t k = 0; k < count; ++k) {
        // The image is a whole page, zeros included, so nothing of the page's earlier content
        // remains.
        PageBuffer& target = pager.modify(numbers[k]);
        std::memcpy(target.data(), images[k].data(), images[k].size());
    }
    return numbers;
}

TableLayoutWriter::Definition TableLayoutWriter::newTable(std::uint32_t usedPagesRow,
                                                          std::uint32_t freePagesRow,
                                                          std::uint8_t tableType, Format format,
                                                          std::uint16_t codePage) {
    Definition def;
    // Set before the header is sized, because layout() depends on it and the default header has
    // the Jet 4 size.
    def.format = format;
    def.codePage = codePage;
    def.header.assign(def.layout().headerSize, 0);
    def.header[0] = PageTableDef;
    def.header[1] = 0x01;
    if (format == Format::Jet4) {
        // decodeParts() refuses a Jet 4 header without this tag, so a new table could not be
        // changed later if it were left out.
        def.put32(kTag, kTableTag);
        def.header[kAutoNumberFlag] = 0x01; // autonumbering on, as Access keeps it
    } else {
        def.header[kFreeSpace] = kJet3Mark[0];
        def.header[kFreeSpace + 1] = kJet3Mark[1];
    }
    def.header[def.layout().tableKindAt] = tableType;
    def.setUsedPagesRow(usedPagesRow);
    def.setFreePagesRow(freePagesRow);
    return def;
}

std::uint16_t TableLayoutWriter::fixedSize(std::uint8_t type) {
    // Yes/No lives in the null mask; the variable-length types take no fixed room.
    return static_cast<std::uint16_t>(RowDecoder::fixedSize(type));
}

// All checks come before the first change to `def`, so a refused column leaves the definition as
// it was.
std::size_t TableLayoutWriter::addColumn(Definition& def, const ColumnSpec& spec) {
    const std::uint8_t type = spec.type;
    const bool jet4 = def.format == Format::Jet4;
    if ((type < dbBoolean || type > dbMemo) && type != dbGUID && (type != dbDecimal || !jet4)) {
        throw DbError(err::NotSupported, "Fields of type " + std::to_string(type) +
                                             " cannot be created" +
                                             (jet4 ? "." : " in an Access 97 database."));
    }
    if (spec.autoNumber && type != dbLong) {
        throw DbError(err::NotSupported, "Only a Long Integer field can be an AutoNumber.");
    }
    // Precision 18 with scale 4 passes; precision 4 with scale 5 does not.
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
    // Memo and OLE columns match no branch below and keep the length 0. A Text field of 50
    // characters gets 100 in Jet 4 and 50 in Jet 3.
    std::uint16_t length = 0;
    if (type == dbText) {
        if (spec.size == 0 || spec.size > 255) {
            throw DbError(err::NotSupported, "A Text field holds 1 to 255 characters.");
        }
        // Jet 4 keeps two bytes a character, Jet 3 one code-page byte.
        length = static_cast<std::uint16_t>(jet4 ? spec.size * 2 : spec.size);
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

    // Both values come from the highest one in use, not from the number of columns, so gaps are
    // not filled: ids 0, 1 and 4 give 5, and Long columns at offsets 0 and 8 put the next fixed
    // column at 12.
    std::uint16_t nextId = 0;
    std::uint32_t fixedEnd = 0;
    for (const auto& c : def.columns) {
        nextId = std::max<std::uint16_t>(nextId, static_cast<std::uint16_t>(c.columnId() + 1));
        if (c.fixed()) {
            fixedEnd = std::max<std::uint32_t>(fixedEnd, c.fixedOffset() + fixedSize(c.type()));
        }
    }

    // The number and the variable slot are the header's counters before they move on. A fixed
    // column is given the current variable count too, but does not take up a slot.
    Column c = makeColumn(
        spec.name, type, def.maxColumns(), def.varColumns(), nextId,
        // A Yes/No value lives in the null mask; Access gives its column the offset 0.
        variable || type == dbBoolean ? 0 : static_cast<std::uint16_t>(fixedEnd), length,
        static_cast<std::uint8_t>(ColumnCanBeNull | (variable ? 0 : ColumnFixedLength) |
                                  (spec.autoNumber ? ColumnAutoNumber : 0)),
        (jet4 && (type == dbText || type == dbMemo)) ? 0x01 : 0x00, // compressed unicode text
        def.format, def.codePage);
    if (type == dbDecimal) {
        // A Decimal column keeps its precision and scale where text columns keep the sort order.
        c.bytes[def.layout().columnPrecisionAt] = spec.precision;
        c.bytes[def.layout().columnScaleAt] = spec.scale;
    }
    def.columns.push_back(std::move(c));
    // With counters at 3 and 1, a new Text column gets number 3 and slot 1 and leaves 4 and 2; a
    // Long would leave 4 and 1.
    def.setMaxColumns(static_cast<std::uint16_t>(def.maxColumns() + 1));
    if (variable) {
        def.setVarColumns(static_cast<std::uint16_t>(def.varColumns() + 1));
    }
    // This is the place in def.columns, which can differ from the column's number. Index columns
    // and usage maps are given by number.
    return def.columns.size() - 1;
}

TableLayoutWriter::Column
TableLayoutWriter::makeColumn(const std::string& name, std::uint8_t type, std::uint16_t number,
                              std::uint16_t varIndex, std::uint16_t columnId,
                              std::uint16_t fixedOffset, std::uint16_t length, std::uint8_t flags,
                              std::uint8_t extFlags, Format format, std::uint16_t codePage) {
    // Nothing is checked here, so the caller answers for the values. rawName stays empty, which
    // makes encode() store the name from its text.
    Column c;
    c.format = format;
    const TableLayoutFormat& L = c.layout();
    c.bytes.assign(L.columnSize, 0);
    auto& b = c.bytes;
    b[L.columnTypeAt] = type;
    putU16(&b[L.columnNumberAt], number);
    putU16(&b[L.columnVarIndexAt], varIndex);
    // Written for every type, so addColumn() can put a Decimal's precision and scale in only after
    // this call.
    putU16(&b[L.columnSortOrderAt], kGeneralSortOrder);
    b[L.columnFlagsAt] = flags;
    putU16(&b[L.columnFixedOffsetAt], fixedOffset);
    putU16(&b[L.columnLengthAt], length);
    if (format == Format::Jet4) {
        putU32(&b[1], kTableTag);
        putU16(&b[kColumnIdAt], columnId);
        b[L.columnMiscFlagsAt] = extFlags;
    } else {
        // Access 97 writes the column id, a 1 and the file's code page in every column.
        putU16(&b[kJet3ColumnIdAt], columnId);
        b[kJet3ColumnMarkAt] = 0x01;
        putU16(&b[kJet3CodePageAt], codePage);
    }
    c.name = name;
    return c;
}

void TableLayoutWriter::addColumnMaps(Definition& def, const ColumnMaps& maps) {
    // The entries are written in the order added. A column number of 0xFFFF must not be used, as
    // the reader would take it for the end of the list.
    def.columnMaps.push_back(maps);
}

std::uint32_t TableLayoutWriter::addRealIndex(Definition& def,
                                              const std::vector<IndexColumnSpec>& columns,
                                              std::uint8_t flags, std::uint32_t firstPage,
                                              std::uint32_t usedPagesRow) {
    const TableLayoutFormat& L = def.layout();
    const std::size_t skip = L.realIndexSkip;
    if (columns.empty() || columns.size() > L.realColumnsCount) {
        throw DbError(err::NotSupported, "An index has 1 to 10 fields.");
    }
    RealIndex r;
    r.counts.assign(L.realCountSize, 0);
    r.bytes.assign(L.realIndexSize, 0);
    auto& b = r.bytes;
    if (def.format == Format::Jet4) {
        putU32(&b[0], kIndexColumnsTag);
    }
    // Every slot is written, because one left at zero would name column 0. An index on column 2
    // ascending and column 5 descending gives 02 00 01, 05 00 00, then FF FF 00 for each slot left
    // over.
    for (std::size_t k = 0; k < L.realColumnsCount; ++k) {
        std::uint8_t* slot = &b[skip + k * 3];
        if (k < columns.size()) {
            putU16(slot, columns[k].column);
            slot[2] = columns[k].ascending ? 0x01 : 0x00;
        } else {
            putU16(slot, kNoColumn);
            slot[2] = 0x00;
        }
    }
    putU32(&b[skip + L.realUsedPagesAt], usedPagesRow);
    putU32(&b[skip + L.realFirstPageAt], firstPage);
    // 0x80 is set on every index Access 2000 writes; Access 97 sets only the index's own flags.
    b[skip + L.realFlagsAt] =
        static_cast<std::uint8_t>(def.format == Format::Jet4 ? flags | 0x80 : flags);
    // Stores a copy, so all bytes must be set by now. The returned number is the entry's position,
    // the value addIndex() takes as `realIndex`.
    def.realIndexes.push_back(r);
    return static_cast<std::uint32_t>(def.realIndexes.size() - 1);
}

void TableLayoutWriter::addIndex(Definition& def, const std::string& name, std::uint32_t realIndex,
                                 std::uint8_t indexType) {
    const TableLayoutFormat& L = def.layout();
    Index x;
    x.bytes.assign(L.indexSize, 0);
    auto& b = x.bytes;
    if (def.format == Format::Jet4) {
        putU32(&b[0], kTableTag);
    }
    const std::size_t skip = L.indexSkip;
    // The entry is not yet in the list, so the present size is the position it will have: the
    // first logical index gets 0, the fourth gets 3.
    putU32(&b[skip + L.indexNumberAt], static_cast<std::uint32_t>(def.indexes.size()));
    putU32(&b[skip + L.indexRealAt], realIndex);
    b[skip + L.indexRelatedAt - 1] = 0;               // no related table
    putU32(&b[skip + L.indexRelatedAt], 0xFFFFFFFFu); // no related index
    putU32(&b[skip + L.indexRelatedTableAt], 0);
    // What Access keeps in the cascade bytes of an index without a relationship.
    b[skip + L.indexCascadeUpdatesAt] = 0x04;
    b[skip + L.indexCascadeDeletesAt] = 0x04;
    b[skip + L.indexKindAt] = indexType;
    x.name = name;
    def.indexes.push_back(std::move(x));
}

} // namespace corvane::jet
