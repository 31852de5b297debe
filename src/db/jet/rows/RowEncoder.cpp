/*
 * Turns one value per column into the bytes of a Jet row, in the layout RowDecoder reads back.
 * Values go first through prepareOne(), which converts and refuses, then through assemble(), which
 * lays out the fixed area, variable values, offsets and null mask; encode() may run assemble()
 * twice so that an oversized row fails before a long value is stored. patch() rewrites fixed
 * columns in a copy of a stored row, while pattern() and append() precompute what repeated rows
 * share. Prepared values live in one list per thread, so a result of prepare() lasts until the
 * next call in that thread.
 */
#include "db/jet/rows/RowEncoder.h"

#include "core/DbError.h"
#include "db/jet/rows/RowDecoder.h"
#include "db/jet/rows/TextEncoder.h"
#include "db/jet/space/DataPageWriter.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

namespace corvane::jet {

namespace {

constexpr std::uint8_t kCompressedText = 0x01; // ext flag: text kept in the compressed form

const char* typeName(ValueType t) {
    switch (t) {
    case ValueType::Null:
        return "Null";
    case ValueType::Boolean:
        return "Yes/No";
    case ValueType::Byte:
        return "Byte";
    case ValueType::Integer:
        return "Integer";
    case ValueType::Long:
        return "Long Integer";
    case ValueType::Currency:
        return "Currency";
    case ValueType::Single:
        return "Single";
    case ValueType::Double:
        return "Double";
    case ValueType::Date:
        return "Date/Time";
    case ValueType::Text:
        return "Text";
    case ValueType::Binary:
        return "Binary";
    case ValueType::Memo:
        return "Memo";
    case ValueType::Guid:
        return "GUID";
    case ValueType::Decimal:
        return "Decimal";
    }
    // Reached only for a number that is none of the enumerators; the text goes into an error
    // message, so it must still be a string.
    return "?";
}

// Yes/No counts as a whole number here, so such a value can go into any numeric column through
// asInt(), and a number can go into a Yes/No column.
bool isIntegral(ValueType t) {
    return t == ValueType::Boolean || t == ValueType::Byte || t == ValueType::Integer ||
           t == ValueType::Long;
}

// A date counts as a floating value: it is taken as its double, so it converts to the numeric
// columns that accept doubles, and a double converts to a date column.
bool isFloating(ValueType t) {
    return t == ValueType::Single || t == ValueType::Double || t == ValueType::Date;
}

// `out` becomes v's `width` bytes, least significant first (its room kept).
void setLe(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t width) {
    out.resize(width);
    for (std::size_t k = 0; k < width; ++k) {
        out[k] = static_cast<std::uint8_t>((v >> (8 * k)) & 0xFF);
    }
}

// 96-bit magnitude helpers for Decimal values (least significant word first).
using Magnitude = std::array<std::uint32_t, 3>;

// Multiplies in place, carrying from the low word up; word * f + carry cannot exceed 64 bits.
// False means the product passed 96 bits, and m then holds only its low part, so callers must give
// the value up.
bool mulSmall(Magnitude& m, std::uint32_t f) {
    std::uint64_t carry = 0;
    for (auto& w : m) {
        std::uint64_t x = static_cast<std::uint64_t>(w) * f + carry;
        w = static_cast<std::uint32_t>(x);
        carry = x >> 32;
    }
    return carry == 0;
}

// Long division from the top word down, returning the remainder. Since rem stays below d, each
// quotient fits 32 bits. For 2^32, stored as {0, 1, 0}, divided by 10: the middle word gives 0
// remainder 1, the low word 429496729 remainder 6.
std::uint32_t divSmall(Magnitude& m, std::uint32_t d) {
    std::uint64_t rem = 0;
    for (std::size_t k = m.size(); k-- > 0;) {
        std::uint64_t x = (rem << 32) | m[k];
        m[k] = static_cast<std::uint32_t>(x / d);
        rem = x % d;
    }
    return static_cast<std::uint32_t>(rem);
}

// Counts decimal digits on its own copy, so the caller's magnitude is kept. Zero has 0 digits and
// therefore passes any precision test.
int digits(Magnitude m) {
    int n = 0;
    while (m[0] != 0 || m[1] != 0 || m[2] != 0) {
        divSmall(m, 10);
        ++n;
    }
    return n;
}

} // namespace

// Checks the definition once, so that the other methods can index by column number and slot
// without testing again. An Access 97 row stores its column count and slot count in one byte each,
// hence the limit of 255; the code page encoder exists only for that format.
RowEncoder::RowEncoder(const TableLayout& table, Format format, std::uint16_t codePage)
    : table_(table), format_(format), width_(format == Format::Jet4 ? 2 : 1),
      maxRowSize_(format == Format::Jet4 ? kMaxRowSizeJet4 : kMaxRowSizeJet3) {
    if (format_ == Format::Jet3) {
        codePage_ = std::make_shared<const CodePageEncoder>(codePage);
        if (table_.maxColumns > 255 || table_.varColumnCount > 255) {
            throw DbError(err::CorruptDatabase,
                          "The definition of table '" + table_.name +
                              "' is damaged: it counts more columns than an Access 97 row holds.");
        }
    }
    // The null mask has maxColumns bits and the slot lists varColumnCount entries. A number or
    // slot beyond them would make assemble(), patch() and pattern() write outside their buffers.
    for (const ColumnDef& c : table_.columns) {
        if (c.number >= table_.maxColumns ||
            (!c.isFixed() && c.type != dbBoolean && c.varIndex >= table_.varColumnCount)) {
            throw DbError(err::CorruptDatabase,
                          "The definition of table '" + table_.name +
                              "' is damaged: a column lies outside its row layout.");
        }
    }
}

// The storage form must match the type: numbers, dates and GUIDs only in the fixed area, binary
// and long values only in the variable part. Text may be in either.
bool RowEncoder::writable(const ColumnDef& c) {
    switch (c.type) {
    case dbBoolean:
    case dbByte:
    case dbInteger:
    case dbLong:
    case dbCurrency:
    case dbSingle:
    case dbDouble:
    case dbDate:
    case dbGUID:
    case dbDecimal:
        return c.isFixed();
    case dbText:
        return true; // a fixed-length one padded to its size
    case dbBinary:
    case dbMemo:
    case dbLongBinary:
        return !c.isFixed();
    default:
        return false;
    }
}

std::string RowEncoder::fieldName(const ColumnDef& c) const {
    return table_.name + "." + c.name;
}

// Does not return. The conversion lambdas in prepareOne() rely on that, since they have no value
// to hand back after calling it.
void RowEncoder::mismatch(const ColumnDef& c, const Value& v) const {
    throw DbError(err::TypeMismatch, "Data type mismatch: field '" + fieldName(c) +
                                         "' cannot take a value of type " + typeName(v.type()) +
                                         ".");
}

// Converts one value to its stored bytes, or throws a DbError that names the field. The result has
// three forms: absent (Null, or No), present without bytes (Yes, or an empty value), and present
// with bytes. A fixed-length column that is present gets exactly its stored size, which assemble()
// and patch() copy without a further check.
void RowEncoder::prepareOne(const ColumnDef& c, const Value& v, Prepared& p) const {
    p.present = false;
    // Entries are used again from row to row: an old value must go, but its capacity stays.
    p.bytes.clear();
    if (v.isNull()) {
        // Null in a Yes/No column is no error even when the column is required: its bit stays
        // clear, which reads as No.
        if (c.required && c.type != dbBoolean) {
            throw DbError(err::FieldRequired,
                          "The field '" + fieldName(c) +
                              "' cannot contain a Null value because the Required property for "
                              "this field is set to True. Enter a value in this field.");
        }
        return;
    }
    // Tested after Null, so a column of an unsupported kind does not stop a row that leaves it
    // empty.
    if (!writable(c)) {
        throw DbError(err::NotSupported,
                      "Field '" + fieldName(c) + "' is of a kind that cannot be written.");
    }
    const ValueType t = v.type();
    auto overflow = [&]() -> void {
        throw DbError(err::NumericOverflow,
                      "Numeric field overflow: the value does not fit field '" + fieldName(c) +
                          "'.");
    };
    // A whole number for the integer types; fractions are rounded half to even, as the
    // engine converts them.
    auto whole = [&](double lo, double hi) -> std::int64_t {
        double x = 0;
        if (isIntegral(t)) {
            x = static_cast<double>(v.asInt());
        } else if (t == ValueType::Currency || isFloating(t) || t == ValueType::Decimal) {
            x = t == ValueType::Decimal ? v.asDecimal().toDouble() : v.asDouble();
            // Rounds before the range test: with the default rounding mode 2.5 gives 2 and 3.5
            // gives 4, and for a Byte column 255.4 still fits while 255.5 becomes 256 and
            // overflows.
            x = std::nearbyint(x);
        } else {
            mismatch(c, v);
        }
        // Written as a negated "inside" test so that NaN, for which every comparison is false, is
        // refused too; casting it to an integer would be undefined.
        if (!(x >= lo && x <= hi)) {
            overflow();
        }
        return static_cast<std::int64_t>(x);
    };
    // The value as a double for the Currency, Single, Double and Date/Time columns. A Decimal with
    // more digits than a double holds loses the excess here.
    auto number = [&]() -> double {
        if (isIntegral(t) || t == ValueType::Currency || isFloating(t)) {
            return v.asDouble();
        }
        if (t == ValueType::Decimal) {
            return v.asDecimal().toDouble();
        }
        mismatch(c, v);
    };
    // An empty string is a value of its own, distinct from Null; whether it is accepted depends on
    // the column's setting.
    auto text = [&]() -> const std::string& {
        if (!v.isText()) {
            mismatch(c, v);
        }
        if (v.asText().empty() && c.refusesZeroLength()) {
            throw DbError(err::ZeroLengthNotAllowed,
                          "Field '" + fieldName(c) + "' cannot be a zero-length string.");
        }
        return v.asText();
    };
    auto tooSmall = [&]() -> void {
        throw DbError(err::FieldTooSmall,
                      "The field '" + fieldName(c) +
                          "' is too small to accept the amount of data you attempted to add. "
                          "Try inserting or pasting less data.");
    };

    p.present = true;
    switch (c.type) {
    case dbBoolean:
        // Any whole number other than 0 is Yes. The answer goes into `present`, and so into the
        // null mask, and no bytes are produced.
        if (!isIntegral(t)) {
            mismatch(c, v);
        }
        p.present = v.asInt() != 0;
        break;
    case dbByte:
        setLe(p.bytes, static_cast<std::uint64_t>(whole(0, 255)), 1);
        break;
    case dbInteger:
        // The cast to unsigned keeps the two's complement pattern, and setLe() takes its low
        // bytes: -2 becomes FE FF. Long works the same way with four bytes.
        setLe(p.bytes, static_cast<std::uint64_t>(whole(-32768, 32767)), 2);
        break;
    case dbLong:
        setLe(p.bytes, static_cast<std::uint64_t>(whole(-2147483648.0, 2147483647.0)), 4);
        break;
    // Currency is a 64-bit count of ten-thousandths: 1.5 is stored as 15000. A Currency value is
    // copied in that form, so it keeps digits that a double could lose.
    case dbCurrency: {
        std::int64_t scaled = 0;
        if (t == ValueType::Currency) {
            scaled = v.asCurrencyScaled();
        } else if (isIntegral(t)) {
            std::int64_t i = v.asInt();
            // The largest whole amount whose product with 10000 still fits 64 bits; testing first
            // keeps the multiplication below from overflowing.
            if (i > 922337203685477 || i < -922337203685477) {
                overflow();
            }
            scaled = i * 10000;
        } else {
            double x = std::nearbyint(number() * 10000.0);
            // The upper bound is exclusive because that constant is 2^63 as a double, one more
            // than the largest 64-bit integer, while -2^63 itself can be stored. NaN fails the
            // test as well.
            if (!(x >= -9.2233720368547758e18 && x < 9.2233720368547758e18)) {
                overflow();
            }
            scaled = static_cast<std::int64_t>(x);
        }
        appendU64(p.bytes, static_cast<std::uint64_t>(scaled));
        break;
    }
    case dbSingle: {
        double x = number();
        // The range is tested in double, before narrowing. A value within it is rounded to the
        // nearest Single without an error, so 0.1 loses digits.
        if (!std::isfinite(x) || std::fabs(x) > std::numeric_limits<float>::max()) {
            overflow();
        }
        auto f = static_cast<float>(x);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        setLe(p.bytes, bits, 4);
        break;
    }
    case dbDouble:
    case dbDate: {
        double x = number();
        // Infinities and NaN are refused for numbers and dates alike; any finite double is stored
        // bit for bit, with no further range test for a date.
        if (!std::isfinite(x)) {
            overflow();
        }
        std::uint64_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        setLe(p.bytes, bits, 8);
        break;
    }
    case dbGUID:
        if (t != ValueType::Guid) {
            mismatch(c, v);
        }
        p.bytes.assign(v.asGuid().begin(), v.asGuid().end());
        break;
    // Only Decimal and whole numbers are taken; Currency and floating values are a type mismatch.
    // The magnitude is then brought to the column's scale, since a row stores no scale: RowDecoder
    // takes it from the column definition.
    case dbDecimal: {
        Decimal d;
        if (t == ValueType::Decimal) {
            d = v.asDecimal();
        } else if (isIntegral(t)) {
            std::int64_t i = v.asInt();
            d.negative = i < 0;
            // Negated in unsigned arithmetic, where it is defined even for the most negative
            // 64-bit number.
            std::uint64_t m =
                d.negative ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
            d.magnitude = {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32), 0};
            d.scale = 0;
        } else {
            mismatch(c, v);
        }
        Magnitude m = d.magnitude;
        int scale = d.scale;
        // Raising the scale adds zeros: 1.5 is 15 at scale 1 and becomes 1500 at scale 3. The
        // value is the same unless it no longer fits 96 bits.
        while (scale < c.scale) {
            if (!mulSmall(m, 10)) {
                overflow();
            }
            ++scale;
        }
        // Drops one digit per step and rounds on the last dropped digit alone, as that digit
        // decides whether the rest is half or more. 1.2349 to scale 2 goes 12349, 1234, then 123
        // with remainder 4, giving 1.23. 1.2350 leaves remainder 5 and gives 1.24.
        while (scale > c.scale) {
            std::uint32_t rem = divSmall(m, 10);
            --scale;
            if (scale == c.scale && rem >= 5) { // round half away from zero
                Magnitude one{1, 0, 0};
                std::uint64_t carry = 0;
                for (std::size_t k = 0; k < 3; ++k) {
                    std::uint64_t x = static_cast<std::uint64_t>(m[k]) + one[k] + carry;
                    m[k] = static_cast<std::uint32_t>(x);
                    carry = x >> 32;
                }
                if (carry != 0) {
                    overflow();
                }
            }
        }
        // Counted after rescaling, so decimals use up precision too. With precision 5 and scale 2,
        // 1234.5 has become 123450, six digits, and overflows. A column that states no precision
        // is held to 18 digits.
        if (digits(m) > (c.precision == 0 ? 18 : c.precision)) {
            overflow();
        }
        // A negative value that rounded to nothing, such as -0.001 at scale 2, is stored without
        // the sign.
        bool zero = m[0] == 0 && m[1] == 0 && m[2] == 0;
        // One sign byte, then four little-endian words, the most significant first. The top word
        // at bytes 1 to 4 stays zero; RowDecoder::convert() reports a row as corrupt when it is
        // not.
        p.bytes.assign(17, 0);
        p.bytes[0] = d.negative && !zero ? 0x80 : 0x00;
        putU32(p.bytes.data() + 5, m[2]);
        putU32(p.bytes.data() + 9, m[1]);
        putU32(p.bytes.data() + 13, m[0]);
        break;
    }
    case dbText: {
        const std::string& s = text();
        // A text never has more UTF-16 units than UTF-8 bytes: only a longer one is counted.
        if (format_ == Format::Jet4 && s.size() > c.textSize(true) &&
            TextEncoder::units(s) > c.textSize(true)) {
            tooSmall();
        }
        storedText(c, s, (c.miscFlags & kCompressedText) != 0, p.bytes);
        // In an Access 97 file the limit is in code page bytes, so it can be tested only once the
        // text has been converted.
        if (format_ == Format::Jet3 && p.bytes.size() > c.textSize(false)) {
            tooSmall();
        }
        if (c.isFixed()) {
            // Filled up with blanks to the field's size, as the engine keeps a fixed-length
            // text: UTF-16 code units in a Jet 4 file, the code page's bytes in a Jet 3 one.
            if (format_ == Format::Jet4) {
                // Encoded again without compression: a fixed-length field has no compressed form,
                // and the blanks added after it are two-byte units.
                p.bytes = TextEncoder::encode(s, false);
                while (p.bytes.size() + 2 <= c.length) {
                    p.bytes.push_back(0x20);
                    p.bytes.push_back(0x00);
                }
            } else {
                while (p.bytes.size() < c.length) {
                    p.bytes.push_back(0x20);
                }
            }
            // Makes the value exactly the field's size. With an odd length of 7, "ab" takes 4
            // bytes, one blank makes 6, and the last byte is zero here.
            p.bytes.resize(c.length, 0x00);
        }
        break;
    }
    case dbMemo: {
        const std::string& s = text();
        // Compression depends on the column's flag and on the length in UTF-16 units; a longer
        // memo is stored plain even if the column asks for compression.
        bool compress = (c.miscFlags & kCompressedText) != 0 &&
                        TextEncoder::units(s) <= TextEncoder::kMaxCompressedMemoUnits;
        storedText(c, s, compress, p.bytes);
        break;
    }
    case dbBinary:
        if (t != ValueType::Binary) {
            mismatch(c, v);
        }
        if (v.asBytes().size() > c.length) {
            tooSmall();
        }
        p.bytes = v.asBytes();
        break;
    // The column's length sets no limit here, unlike for dbBinary above: a long value can live
    // outside the row.
    case dbLongBinary:
        if (t != ValueType::Binary) {
            mismatch(c, v);
        }
        p.bytes = v.asBytes();
        break;
    default:
        break; // refused by writable() above
    }
}

// Puts the text into the file's encoding. `compress` matters for Jet 4 only; Access 97 text is one
// code page string whatever the flag says.
void RowEncoder::storedText(const ColumnDef& c, const std::string& s, bool compress,
                            std::vector<std::uint8_t>& out) const {
    if (format_ == Format::Jet4) {
        TextEncoder::encode(s, compress, out);
        return;
    }
    std::optional<std::vector<std::uint8_t>> bytes = codePage_->encode(s);
    // Text the code page cannot express is refused, not altered. The encode() methods prepare all
    // columns before storing the first long value, so this refusal comes before the row has
    // changed the file.
    if (!bytes) {
        throw DbError(err::TypeMismatch,
                      "The text for field '" + fieldName(c) +
                          "' holds a character that this Access 97 database (code page " +
                          std::to_string(codePage_->codePage()) +
                          ") cannot store; nothing was written.");
    }
    out = std::move(*bytes);
}

// The returned list belongs to the thread and is overwritten by the next prepare() there. It can
// be longer than this table's columns, since it only grows, and entries past the last column are
// leftovers of a wider table.
const std::vector<RowEncoder::Prepared>&
RowEncoder::prepare(const std::vector<Value>& values) const {
    if (values.size() != table_.columns.size()) {
        throw std::invalid_argument("RowEncoder: one value per column is needed");
    }
    std::vector<Prepared>& out = scratch();
    if (out.size() < values.size()) {
        out.resize(values.size());
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
        prepareOne(table_.columns[k], values[k], out[k]);
    }
    return out;
}

std::vector<RowEncoder::Prepared>& RowEncoder::scratch() {
    // One list per thread, its values' room kept from one row to the next: rows are encoded
    // one at a time in each thread.
    thread_local std::vector<Prepared> prepared;
    return prepared;
}

void RowEncoder::trimScratch() {
    // A long value's room is not kept for the rows after it.
    constexpr std::size_t kKept = 4096;
    for (Prepared& p : scratch()) {
        if (p.bytes.capacity() > kKept) {
            // Swapping with an empty vector releases the memory; clear() would keep the capacity.
            std::vector<std::uint8_t>().swap(p.bytes);
        }
    }
}

// The furthest end of a fixed column, not a sum of sizes, because offsets can leave gaps. A 4-byte
// column at 0 and an 8-byte one at 4 give 12. Yes/No columns take no room, and a type without a
// size of its own counts with its declared length.
std::size_t RowEncoder::fixedAreaSize() const {
    std::size_t end = 0;
    for (const ColumnDef& c : table_.columns) {
        if (c.isFixed() && c.type != dbBoolean) {
            std::size_t size = RowDecoder::fixedSize(c.type);
            end = std::max(end, c.fixedOffset + (size == 0 ? c.length : size));
        }
    }
    return end;
}

// Lays out column count, fixed area, variable data, padding, offset trailer and null mask. With
// `longValues` null it is a trial: long values get zero-filled fields of the expected size and
// nothing is stored. A non-empty kept[k] is a stored long-value field to take over as it is. On an
// exception `row` holds an unfinished row.
void RowEncoder::assemble(const std::vector<Prepared>& all, LongValueWriter* longValues,
                          std::size_t minSize, std::span<const ByteView> kept,
                          std::vector<std::uint8_t>& row) const {
    // Cuts off the entries a wider table may have left at the end of the thread's list.
    const std::span<const Prepared> prepared(all.data(), table_.columns.size());
    // The count is maxColumns, not the number of columns listed: mask bits go by column number,
    // and numbers can have gaps.
    const std::size_t columnCount = table_.maxColumns;
    const std::size_t maskLen = (columnCount + 7) / 8;
    const std::size_t fixedEnd = width_ + fixedAreaSize();
    // Zeros also remain in the place of fixed values that are Null.
    row.assign(fixedEnd, 0);
    {
        // Room for the whole row at once: the values, long values kept whole, the trailer.
        std::size_t size = fixedEnd + maskLen + width_ * (table_.varColumnCount + 2) + 8;
        for (const Prepared& p : prepared) {
            size += p.bytes.size() + LongValueWriter::kFieldSize;
        }
        // Capped, because a large long value goes to other pages and needs only its field here.
        row.reserve(std::min(size, maxRowSize_ + 64));
    }
    if (width_ == 2) {
        putU16(row.data(), static_cast<std::uint16_t>(columnCount));
    } else {
        row[0] = static_cast<std::uint8_t>(columnCount);
    }
    // The lists below are kept per thread from one row to the next.
    thread_local std::vector<std::uint8_t> mask;
    mask.assign(maskLen, 0);

    // A kept field stands for its value whatever `values` holds there.
    auto keptAt = [&](std::size_t k) { return k < kept.size() && !kept[k].empty(); };
    for (std::size_t k = 0; k < prepared.size(); ++k) {
        const ColumnDef& c = table_.columns[k];
        const Prepared& p = prepared[k];
        // A set bit means "has a value", or Yes for a Yes/No column. Column number 10 is bit 2 of
        // byte 1.
        if (p.present || keptAt(k)) {
            mask[c.number / 8] =
                static_cast<std::uint8_t>(mask[c.number / 8] | (1u << (c.number % 8)));
        }
        if (p.present && c.isFixed() && c.type != dbBoolean) {
            std::memcpy(row.data() + width_ + c.fixedOffset, p.bytes.data(), p.bytes.size());
        }
    }

    const std::size_t slots = table_.varColumnCount;
    if (slots > 0) {
        thread_local std::vector<int> bySlot;
        // Maps each slot to its column's position, as slot order need not follow the order of the
        // columns; -1 marks a slot without a column.
        bySlot.assign(slots, -1);
        std::size_t longCount = 0;
        for (std::size_t k = 0; k < table_.columns.size(); ++k) {
            const ColumnDef& c = table_.columns[k];
            if (!c.isFixed() && c.type != dbBoolean) {
                bySlot[c.varIndex] = static_cast<int>(k);
                longCount += (c.isLongValue() && (prepared[k].present || keptAt(k))) ? 1 : 0;
            }
        }
        // (Jet 3: without its jump table, a byte for each 256 bytes of row.)
        const std::size_t trailer = width_ * (slots + 2) + maskLen;
        // Room left for variable-length data, a long-value field's 12 bytes held back for each.
        std::ptrdiff_t budget =
            static_cast<std::ptrdiff_t>(maxRowSize_) -
            static_cast<std::ptrdiff_t>(fixedEnd + trailer) -
            static_cast<std::ptrdiff_t>(LongValueWriter::kFieldSize * longCount);
        thread_local std::vector<std::size_t> offsets;
        offsets.assign(slots, 0);
        for (std::size_t s = 0; s < slots; ++s) {
            // Noted before the tests below, so a slot without data starts where the next one does
            // and reads as zero bytes long.
            offsets[s] = row.size();
            if (bySlot[s] < 0) {
                continue; // a deleted column's slot stays empty
            }
            const ColumnDef& c = table_.columns[static_cast<std::size_t>(bySlot[s])];
            const Prepared& p = prepared[static_cast<std::size_t>(bySlot[s])];
            const auto column = static_cast<std::size_t>(bySlot[s]);
            if (!p.present && !keptAt(column)) {
                continue;
            }
            if (c.isLongValue() && keptAt(column)) {
                const ByteView field = kept[column];
                // The 12 bytes of the field were held back in advance, so only what follows them
                // is charged: a kept field of 12 bytes costs nothing more, one of 40 costs 28.
                budget -= static_cast<std::ptrdiff_t>(field.size() - LongValueWriter::kFieldSize);
                row.insert(row.end(), field.data(), field.data() + field.size());
            } else if (c.isLongValue()) {
                // Both limits apply: a 40-byte value is short enough to stay inline, but goes to a
                // long-value page when only 30 bytes are left in the budget.
                bool inlineAllowed = p.bytes.size() <= LongValueWriter::kMaxInline &&
                                     static_cast<std::ptrdiff_t>(p.bytes.size()) <= budget;
                std::vector<std::uint8_t> field;
                if (longValues != nullptr) {
                    field = longValues->write(p.bytes, inlineAllowed);
                } else {
                    // The trial run needs only the length: 12 bytes, plus the value when it would
                    // stay inline.
                    field.assign(LongValueWriter::kFieldSize + (inlineAllowed ? p.bytes.size() : 0),
                                 0);
                }
                budget -= static_cast<std::ptrdiff_t>(field.size() - LongValueWriter::kFieldSize);
                row.insert(row.end(), field.begin(), field.end());
            } else {
                budget -= static_cast<std::ptrdiff_t>(p.bytes.size());
                row.insert(row.end(), p.bytes.begin(), p.bytes.end());
            }
            if (row.size() > maxRowSize_) {
                break; // refused below
            }
        }
        if (format_ == Format::Jet3) {
            // Taken before the trailer is added; the end of the data cannot be told from the row's
            // size afterwards.
            const std::size_t eod = row.size();
            appendJet3Trailer(row, offsets, eod, maskLen, minSize);
            row.insert(row.end(), mask.begin(), mask.end());
            // A caller's minimum size may lie above the usual limit, so the larger of the two is
            // the bound.
            if (row.size() > std::max(maxRowSize_, minSize)) {
                throw DbError(err::RecordTooLarge,
                              "Record is too large for table '" + table_.name + "'.");
            }
            return;
        }
        const auto eod = static_cast<std::uint16_t>(row.size());
        // Padding goes between data and trailer while the end-of-data entry keeps the real end, so
        // it belongs to no value. With three slots and a one-byte mask the trailer is 11 bytes:
        // data ending at 20 with minSize 50 is filled to 39.
        if (row.size() + trailer < minSize) {
            row.resize(minSize - trailer, 0);
        }
        std::uint8_t two[2];
        putU16(two, eod);
        row.insert(row.end(), two, two + 2);
        // Readers walk backwards from the slot count, so slot 0 stands last, right before the
        // count, and the end of data first.
        for (std::size_t s = slots; s-- > 0;) {
            putU16(two, static_cast<std::uint16_t>(offsets[s]));
            row.insert(row.end(), two, two + 2);
        }
        putU16(two, static_cast<std::uint16_t>(slots));
        row.insert(row.end(), two, two + 2);
    } else if (row.size() + maskLen < minSize) {
        row.resize(minSize - maskLen, 0);
    }
    row.insert(row.end(), mask.begin(), mask.end());
    if (row.size() > std::max(maxRowSize_, minSize)) {
        throw DbError(err::RecordTooLarge, "Record is too large for table '" + table_.name + "'.");
    }
}

// Appends all of the Jet 3 trailer except the null mask, which the caller adds next; maskLen is
// needed because the mask counts towards the row size that fixes the jump table's length.
// `offsets` is a copy, as the end of data is added to it.
void RowEncoder::appendJet3Trailer(std::vector<std::uint8_t>& row, std::vector<std::size_t> offsets,
                                   std::size_t eod, std::size_t maskLen,
                                   std::size_t minSize) const {
    const std::size_t slots = offsets.size();
    offsets.push_back(eod); // the end of data is the offset table's last entry
    // Readers take the jump table's length from the row's size, (size - 1) / 256, and
    // drop its last entry when the end-of-data entry lies below that many 256-byte steps:
    // so the table holds one entry for each step the offsets pass, and at most one filler
    // that names no entry. Rows padded to `minSize` keep the padding before the trailer.
    const std::size_t needed = eod / 256;
    std::size_t jumps = needed;
    std::size_t dataEnd = eod;
    // The jump table lengthens the row, and the row's size sets the table's length, so lengths are
    // tried until they agree. With data ending at 250, 4 slots and a 1-byte mask, no jumps give
    // 257 bytes, which calls for one; one jump gives 258 bytes, which also calls for one. That
    // entry is a filler.
    for (;; ++jumps) {
        const std::size_t trailer = (slots + 1) + jumps + 1 + maskLen;
        // The comparison avoids an unsigned subtraction below zero when the trailer alone exceeds
        // minSize.
        dataEnd = std::max(eod, minSize > trailer ? minSize - trailer : 0);
        if ((dataEnd + trailer - 1) / 256 == jumps) {
            break;
        }
        // Ends a search that would not settle; a wrong table length would make every offset in the
        // row unreadable.
        if (jumps > needed + 8) {
            throw std::logic_error("RowEncoder: no jump table fits the row");
        }
    }
    // A filler is the byte 0xFF, meaning entry 255. With 255 slots that is the real end-of-data
    // entry, so such a row is refused; with fewer slots no entry has that number.
    if (jumps > needed && slots >= 255) {
        throw DbError(err::RecordTooLarge, "Record is too large for table '" + table_.name + "'.");
    }
    row.resize(dataEnd, 0);
    // The offset table, last entry (the end of data) first, low bytes only.
    for (std::size_t k = offsets.size(); k-- > 0;) {
        // The high part is left to the jump table: 300 is stored as 44, and one jump passed before
        // it adds 256.
        row.push_back(static_cast<std::uint8_t>(offsets[k] & 0xFF));
    }
    // The jump table, read from its end: entry j names the first offset at or past 256 * (j + 1).
    std::vector<std::uint8_t> jumpTable(jumps, 0xFF);
    // For offsets 10, 200, 300 and end 600, two entries are needed: the first at or past 256 is
    // number 2, the first at or past 512 is number 3. The search stops at the end of data at the
    // latest, since that is at least 256 * needed.
    for (std::size_t j = 0; j < needed; ++j) {
        std::size_t k = 0;
        while (offsets[k] < 256 * (j + 1)) {
            ++k;
        }
        jumpTable[j] = static_cast<std::uint8_t>(k);
    }
    // Written in reverse, so entry 0 lies next to the slot count, where RowDecoder::parse() starts
    // reading.
    for (std::size_t j = jumps; j-- > 0;) {
        row.push_back(jumpTable[j]);
    }
    row.push_back(static_cast<std::uint8_t>(slots));
}

// Copies a stored row and changes fixed-length and Yes/No columns in place, so the size and all
// offsets stay as they are. An empty result means the row cannot be changed this way; a refused
// value throws as in encode(). The given row is not modified in either case.
std::vector<std::uint8_t> RowEncoder::patch(ByteView row,
                                            std::span<const std::pair<int, Value>> changes) const {
    const std::size_t maskLen = (table_.maxColumns + 7) / 8;
    // A row with another column count has a null mask of another length and may lack fixed
    // columns, so the positions worked out from today's definition would not apply to it.
    if (format_ != Format::Jet4 || row.size() < width_ + fixedAreaSize() + maskLen ||
        row.u16(0) != table_.maxColumns) {
        return {};
    }
    for (const auto& [column, value] : changes) {
        if (column < 0 || static_cast<std::size_t>(column) >= table_.columns.size()) {
            return {};
        }
        const ColumnDef& c = table_.columns[static_cast<std::size_t>(column)];
        // A variable-length value could change its length and shift what follows. All changes are
        // tested before the first is made, so the answer covers the whole set.
        if (!c.isFixed() && c.type != dbBoolean) {
            return {};
        }
    }
    std::vector<std::uint8_t> out(row.data(), row.data() + row.size());
    std::uint8_t* mask = out.data() + out.size() - maskLen;
    for (const auto& [column, value] : changes) {
        const ColumnDef& c = table_.columns[static_cast<std::size_t>(column)];
        Prepared p;
        // Uses an entry of its own, so a list returned by prepare() in this thread stays intact.
        prepareOne(c, value, p);
        const auto bit = static_cast<std::uint8_t>(1u << (c.number % 8));
        // The bit is cleared as well as set, since the old row may have held a value, or a Yes,
        // here.
        mask[c.number / 8] = static_cast<std::uint8_t>(p.present ? mask[c.number / 8] | bit
                                                                 : mask[c.number / 8] & ~bit);
        if (c.type != dbBoolean) {
            std::uint8_t* at = out.data() + width_ + c.fixedOffset;
            const std::size_t size = RowDecoder::fixedSize(c.type);
            // Clearing first leaves a Null column with zeros, just as assemble() would, instead of
            // the old value's bytes.
            std::fill(at, at + (size == 0 ? c.length : size), std::uint8_t{0});
            if (p.present) {
                std::memcpy(at, p.bytes.data(), p.bytes.size());
            }
        }
    }
    return out;
}

// Prepares what rows differing only in some text columns have in common. `texts` lists those
// columns in the order append() receives their strings. A misused argument throws, but a value or
// column the direct way cannot handle merely turns `direct` off, and append() then returns false
// for every row.
RowEncoder::Pattern RowEncoder::pattern(std::vector<Value> values, std::vector<int> texts) const {
    if (values.size() != table_.columns.size()) {
        throw std::invalid_argument("RowEncoder: one value per column is needed");
    }
    Pattern p;
    bool direct = format_ == Format::Jet4;
    // For each column, its index in `texts`, or -1 when its value is constant; an index already
    // set reveals a column listed twice.
    std::vector<int> textOf(values.size(), -1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const int t = texts[i];
        if (t < 0 || static_cast<std::size_t>(t) >= values.size() ||
            textOf[static_cast<std::size_t>(t)] >= 0) {
            throw std::invalid_argument("RowEncoder::pattern: a text column out of range or twice");
        }
        textOf[static_cast<std::size_t>(t)] = static_cast<int>(i);
        // Whatever was passed for a text column is dropped, since each row brings its own.
        values[static_cast<std::size_t>(t)] = Value();
        const ColumnDef& c = table_.columns[static_cast<std::size_t>(t)];
        direct = direct && c.type == dbText && !c.isFixed();
    }
    std::vector<Prepared> prepared(values.size());
    for (std::size_t k = 0; k < values.size() && direct; ++k) {
        const ColumnDef& c = table_.columns[k];
        // A Memo or OLE column rules out the direct way even when it is Null, as append() has no
        // writer for long values.
        direct = !c.isLongValue();
        if (direct && textOf[k] < 0) {
            try {
                prepareOne(c, values[k], prepared[k]);
            } catch (const DbError&) {
                direct = false; // each row is refused by encode() as it comes
            }
        } else {
            prepared[k].present = true; // a text (the rows with none go the other way)
        }
    }
    if (direct) {
        // The row as assemble() lays it out, but for the texts: the column count and the
        // fixed-length area, the variable-length values by slot, the null mask.
        p.head_.assign(width_ + fixedAreaSize(), 0);
        putU16(p.head_.data(), static_cast<std::uint16_t>(table_.maxColumns));
        p.mask_.assign((table_.maxColumns + 7) / 8, 0);
        p.slots_.assign(table_.varColumnCount, Pattern::Slot{});
        for (std::size_t k = 0; k < values.size(); ++k) {
            const ColumnDef& c = table_.columns[k];
            const Prepared& v = prepared[k];
            if (v.present) {
                p.mask_[c.number / 8] =
                    static_cast<std::uint8_t>(p.mask_[c.number / 8] | (1u << (c.number % 8)));
            }
            if (c.isFixed() && c.type != dbBoolean) {
                if (v.present) {
                    std::memcpy(p.head_.data() + width_ + c.fixedOffset, v.bytes.data(),
                                v.bytes.size());
                }
            } else if (c.type != dbBoolean) {
                Pattern::Slot& slot = p.slots_[c.varIndex];
                slot.text = textOf[k];
                // Kept per slot so that append() need not look the column up again for each text.
                slot.compress = (c.miscFlags & kCompressedText) != 0;
                if (textOf[k] < 0 && v.present) {
                    slot.bytes = v.bytes;
                }
            }
        }
    }
    // Filled whether or not the direct way is open, so the pattern still describes its rows
    // completely.
    p.values_ = std::move(values);
    p.texts_ = std::move(texts);
    p.direct_ = direct;
    return p;
}

namespace {

// Below 0x80 one UTF-8 byte is one character and one UTF-16 unit, which lets sizes be worked out
// from the string's length alone.
bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether an ASCII text is stored in the compressed form when its column asks for it (as
// TextEncoder decides), and its stored size.
bool compressedAscii(const std::string& s, bool compress) {
    // Compression adds a two-byte mark and saves one byte per letter: "a" would grow from 2 bytes
    // to 3, while "ab" takes 4 either way and is compressed. A text containing a NUL stays plain.
    return compress && s.size() >= 2 && s.find('\0') == std::string::npos;
}
// Must agree with putAscii(): append() sizes the row with this and then writes without a bounds
// check. "abc" takes 5 bytes compressed and 6 plain.
std::size_t asciiSize(const std::string& s, bool compress) {
    return compressedAscii(s, compress) ? s.size() + 2 : 2 * s.size();
}

// Writes an ASCII text's stored form, asciiSize() bytes, at `to`.
void putAscii(const std::string& s, bool compress, std::uint8_t* to) {
    if (compressedAscii(s, compress)) {
        // The mark FF FE tells the compressed form from plain UTF-16.
        to[0] = 0xFF;
        to[1] = 0xFE;
        std::memcpy(to + 2, s.data(), s.size());
        return;
    }
    for (std::size_t k = 0; k < s.size(); ++k) {
        to[2 * k] = static_cast<std::uint8_t>(s[k]);
        to[2 * k + 1] = 0;
    }
}

} // namespace

// Adds one row to the end of `out`, leaving earlier contents in place. False means the row must go
// through encode(), which stores it or explains the refusal; every such return comes before `out`
// is touched, so the caller has nothing to undo.
bool RowEncoder::append(const Pattern& pattern, std::span<const std::string* const> texts,
                        std::vector<std::uint8_t>& out) const {
    if (!pattern.direct_ || texts.size() != pattern.texts_.size()) {
        return false;
    }
    // The texts as prepareOne() takes them without refusing them.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string* s = texts[i];
        const ColumnDef& c = table_.columns[static_cast<std::size_t>(pattern.texts_[i])];
        // A missing text is a Null and an empty one depends on the column's settings, so both are
        // left to prepareOne(). The byte length is compared first because counting units is needed
        // only for a longer text.
        if (s == nullptr || s->empty() ||
            (s->size() > c.textSize(true) && TextEncoder::units(*s) > c.textSize(true))) {
            return false;
        }
    }
    // Each slot's stored size, so that the row is written in one go: an ASCII text (the usual
    // case) is stored straight from its letters, any other encoded first into stored[slot]
    // (never empty: the text is not).
    const std::size_t slots = pattern.slots_.size();
    thread_local std::vector<std::vector<std::uint8_t>> stored;
    if (stored.size() < slots) {
        stored.resize(slots);
    }
    // Slot offsets, end of data and slot count, two bytes each. The mask is not included here,
    // unlike in assemble()'s trailer.
    const std::size_t trailer = slots > 0 ? 2 * (slots + 2) : 0;
    std::size_t size = pattern.head_.size() + trailer + pattern.mask_.size();
    for (std::size_t s = 0; s < slots; ++s) {
        const Pattern::Slot& slot = pattern.slots_[s];
        if (slot.text < 0) {
            size += slot.bytes.size();
            continue;
        }
        const std::string& text = *texts[static_cast<std::size_t>(slot.text)];
        if (isAscii(text)) {
            // Being empty is the sign that the text is ASCII. Without the clear, the encoded text
            // of an earlier row would be written in place of this one.
            stored[s].clear(); // written at its place below
            size += asciiSize(text, slot.compress);
        } else {
            TextEncoder::encode(text, slot.compress, stored[s]);
            size += stored[s].size();
        }
    }
    if (size > maxRowSize_) {
        return false; // refused by the other way
    }
    // Laid out as assemble() does (Jet 4, no long values, nothing to pad); offsets count from
    // the row's start.
    const std::size_t start = out.size();
    out.resize(start + size);
    // Taken after the resize, which may move the buffer; nothing below makes it grow again.
    std::uint8_t* const row = out.data() + start;
    std::memcpy(row, pattern.head_.data(), pattern.head_.size());
    std::size_t at = pattern.head_.size();
    // Points at slot 0's entry, which lies before the two-byte slot count and the mask, and moves
    // down two bytes per slot.
    std::uint8_t* offsets = slots > 0 ? row + size - pattern.mask_.size() - 4 : nullptr;
    for (std::size_t s = 0; s < slots; ++s) {
        const Pattern::Slot& slot = pattern.slots_[s];
        // The offset table runs from the last slot to the first, before the slot count.
        putU16(offsets, static_cast<std::uint16_t>(at));
        offsets -= 2;
        const std::vector<std::uint8_t>* bytes = &slot.bytes;
        if (slot.text >= 0) {
            if (stored[s].empty()) {
                const std::string& text = *texts[static_cast<std::size_t>(slot.text)];
                putAscii(text, slot.compress, row + at);
                at += asciiSize(text, slot.compress);
                continue;
            }
            bytes = &stored[s];
        }
        // A Null value has no bytes, and an empty vector may return a null pointer, which memcpy
        // must not be given.
        if (!bytes->empty()) {
            std::memcpy(row + at, bytes->data(), bytes->size());
        }
        at += bytes->size();
    }
    if (slots > 0) {
        // All slots are written, so `at` is where the data ends and the trailer begins.
        putU16(row + at, static_cast<std::uint16_t>(at)); // the end of the data
        putU16(row + at + trailer - 2, static_cast<std::uint16_t>(slots));
    }
    // Without slots the trailer is 0 bytes and the mask follows the fixed area directly.
    std::memcpy(row + at + trailer, pattern.mask_.data(), pattern.mask_.size());
    return true;
}

// Runs the conversions and a trial layout and throws what they refuse, without storing anything.
// The row it builds is dropped.
void RowEncoder::check(const std::vector<Value>& values) const {
    std::vector<std::uint8_t> row;
    assemble(prepare(values), nullptr, 0, {}, row);
    trimScratch();
}

std::vector<std::uint8_t> RowEncoder::encode(const std::vector<Value>& values,
                                             LongValueWriter& longValues,
                                             std::size_t minSize) const {
    return encode(values, longValues, minSize, {});
}

// For rewriting a row: a non-empty kept[k] is column k's stored long-value field, which goes into
// the new row unchanged, so its value is not stored again.
std::vector<std::uint8_t> RowEncoder::encode(const std::vector<Value>& values,
                                             LongValueWriter& longValues,
                                             std::span<const ByteView> kept) const {
    return encode(values, longValues, 0, kept);
}

std::vector<std::uint8_t> RowEncoder::encode(const std::vector<Value>& values,
                                             LongValueWriter& longValues, std::size_t minSize,
                                             std::span<const ByteView> kept) const {
    std::vector<std::uint8_t> row;
    encode(values, longValues, minSize, kept, row);
    return row;
}

void RowEncoder::encode(const std::vector<Value>& values, LongValueWriter& longValues,
                        std::vector<std::uint8_t>& out) const {
    encode(values, longValues, 0, {}, out);
}

// The other overloads end here. `out` is replaced, not appended to, and its capacity is used
// again.
void RowEncoder::encode(const std::vector<Value>& values, LongValueWriter& longValues,
                        std::size_t minSize, std::span<const ByteView> kept,
                        std::vector<std::uint8_t>& out) const {
    const std::vector<Prepared>& prepared = prepare(values);
    // An oversized row is refused before any of its long values is stored; with none to store,
    // assembling it once refuses it as well.
    if (!surelyFits(prepared, kept)) {
        for (std::size_t k = 0; k < table_.columns.size(); ++k) {
            if (prepared[k].present && table_.columns[k].isLongValue()) {
                // One trial covers the whole row, so the first long value found is enough. It
                // throws if the row is too large; its output is overwritten by the real run below.
                assemble(prepared, nullptr, 0, kept, out);
                break;
            }
        }
    }
    assemble(prepared, &longValues, minSize, kept, out);
    // Must follow the last use of `prepared`, which refers to the list whose large buffers are
    // released here.
    trimScratch();
}

// Adds up an upper bound to spare the trial run. False means "not certain", not "too large": a
// long value counts as up to 12 + 64 bytes even if it will leave the row. Jet 3 rows are not
// estimated, as their trailer depends on the final size.
bool RowEncoder::surelyFits(const std::vector<Prepared>& prepared,
                            std::span<const ByteView> kept) const {
    if (format_ != Format::Jet4) {
        return false;
    }
    // The longest the row can come out: every long value kept whole in the row.
    const std::size_t maskLen = (table_.maxColumns + 7) / 8;
    std::size_t size = width_ + fixedAreaSize() + width_ * (table_.varColumnCount + 2) + maskLen;
    for (std::size_t k = 0; k < table_.columns.size(); ++k) {
        const ColumnDef& c = table_.columns[k];
        const bool keptHere = k < kept.size() && !kept[k].empty();
        // Fixed columns are already in fixedAreaSize() and Yes/No values in the mask, so only
        // present variable-length values add to the size.
        if ((!prepared[k].present && !keptHere) || c.isFixed() || c.type == dbBoolean) {
            continue;
        }
        if (c.isLongValue()) {
            size += keptHere ? kept[k].size()
                             : LongValueWriter::kFieldSize +
                                   std::min(prepared[k].bytes.size(), LongValueWriter::kMaxInline);
        } else {
            size += prepared[k].bytes.size();
        }
    }
    return size <= maxRowSize_;
}

} // namespace corvane::jet
