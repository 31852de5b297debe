#include "db/jet/rows/RowDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace corvane::jet {

struct RowDecoder::Layout {
    std::size_t columnCount = 0; // columns the row was written with
    ByteView nullMask;
    std::size_t fixedEnd = 0; // end of the area fixed-length values may occupy
    // var_len + 1 entries, the last is the data end
    const std::size_t* varOffsets = nullptr;
    std::size_t varCount = 0;
};

RowDecoder::RowDecoder(const TableLayout& table, Format format, const TextCodec& codec,
                       const LongValueReader& longValues)
    : table_(table), format_(format), codec_(codec), longValues_(longValues) {
    const std::size_t width = format_ == Format::Jet4 ? 2 : 1;
    places_.reserve(table_.columns.size());
    for (const ColumnDef& c : table_.columns) {
        if (!c.isFixed() && c.type != dbBoolean) {
            firstVarNumber_ = std::min<std::size_t>(firstVarNumber_, c.number);
        }
        Place p{};
        p.number = c.number;
        p.boolean = c.type == dbBoolean;
        p.fixed = c.isFixed();
        if (p.fixed) {
            std::size_t size = fixedSize(c.type);
            p.size = static_cast<std::uint32_t>(size == 0 ? c.length : size);
            p.index = static_cast<std::uint32_t>(width + c.fixedOffset);
        } else {
            p.index = c.varIndex;
        }
        places_.push_back(p);
    }
}

std::size_t RowDecoder::fixedSize(std::uint8_t type) {
    switch (type) {
    case dbByte:
        return 1;
    case dbInteger:
        return 2;
    case dbLong:
    case dbSingle:
        return 4;
    case dbCurrency:
    case dbDouble:
    case dbDate:
        return 8;
    case dbGUID:
        return 16;
    case dbDecimal:
        return 17;
    default:
        return 0;
    }
}

RowDecoder::Layout RowDecoder::parse(ByteView row) const {
    const bool jet4 = format_ == Format::Jet4;
    const std::size_t width = jet4 ? 2 : 1;
    Layout l;
    l.columnCount = row.uint(0, width);
    std::size_t maskLen = (l.columnCount + 7) / 8;
    if (row.size() < width + maskLen) {
        ByteView::corrupt("a row is shorter than its null mask");
    }
    std::size_t maskAt = row.size() - maskLen;
    l.nullMask = row.sub(maskAt, maskLen);
    l.fixedEnd = maskAt;
    if (table_.varColumnCount == 0 || l.columnCount <= firstVarNumber_) {
        return l; // no variable-length part (see TableLayout::rowHasVariablePart)
    }
    if (maskAt < width + width) {
        ByteView::corrupt("a row is too short for its variable-length columns");
    }
    std::size_t varLenAt = maskAt - width;
    std::size_t varLen = row.uint(varLenAt, width);
    if (offsets_.size() < varLen + 1) {
        offsets_.resize(varLen + 1);
    }
    std::size_t* offsets = offsets_.data();
    l.varOffsets = offsets;
    l.varCount = varLen + 1;
    if (jet4) {
        if (varLenAt < 2 * (varLen + 1)) {
            ByteView::corrupt("a row's offset table is larger than the row");
        }
        // The table lies within the row (checked just above): read without a check per entry.
        const std::uint8_t* entry = row.data() + varLenAt;
        for (std::size_t k = 0; k <= varLen; ++k) {
            entry -= 2;
            offsets[k] = static_cast<std::size_t>(entry[0] | (entry[1] << 8));
        }
    } else {
        // One-byte offsets; every 256 bytes of row the jump table names the first entry
        // that lies beyond the next 256-byte boundary. Its entries sit just before var_len.
        std::size_t jumps = (row.size() - 1) / 256;
        if (varLenAt < jumps + varLen + 1) {
            ByteView::corrupt("a row's offset table is larger than the row");
        }
        std::size_t tableAt = varLenAt - jumps - 1; // entry 0 of the offset table
        std::size_t usable = jumps;
        // The count follows the row size, so the last entry may be a filler.
        if ((tableAt - varLen) / 256 < usable) {
            --usable;
        }
        std::size_t used = 0;
        for (std::size_t k = 0; k <= varLen; ++k) {
            while (used < usable && row.u8(varLenAt - 1 - used) == k) {
                ++used;
            }
            offsets[k] = row.u8(tableAt - k) + 256 * used;
        }
    }
    std::size_t tableStart = jet4 ? varLenAt - 2 * (varLen + 1) : varLenAt;
    // Rising from at least `width` up to the table: every offset lies within the row.
    bool sound = offsets[0] >= width && offsets[varLen] <= tableStart;
    for (std::size_t k = 1; k <= varLen; ++k) {
        sound = sound && offsets[k] >= offsets[k - 1];
    }
    if (!sound) {
        ByteView::corrupt("a variable-length column lies outside its row");
    }
    l.fixedEnd = offsets[0];
    return l;
}

RowDecoder::Cell RowDecoder::cell(ByteView row, const Layout& l, int position) const {
    const auto at = static_cast<std::size_t>(position);
    if (at >= places_.size()) {
        throw std::out_of_range("RowDecoder: no column at this position");
    }
    const Place& p = places_[at];
    Cell out;
    out.column = &table_.columns[at];
    // The null mask holds a bit for each of the row's columns (parse() checked its length).
    out.present =
        p.number < l.columnCount && ((l.nullMask.data()[p.number / 8] >> (p.number % 8)) & 1u) != 0;
    // A Yes/No column added after the row was written reads as No, as Access shows it.
    if (p.boolean || !out.present) {
        return out;
    }
    if (p.fixed) {
        if (std::size_t{p.index} + p.size > l.fixedEnd) {
            ByteView::corrupt("a fixed-length column lies outside its row");
        }
        out.bytes = ByteView(row.data() + p.index, p.size);
        return out;
    }
    if (p.index + 1u >= l.varCount) {
        out.present = false; // written before the column was added
        return out;
    }
    // parse() checked that the offsets rise and lie within the row.
    const std::size_t start = l.varOffsets[p.index];
    const std::size_t end = l.varOffsets[p.index + 1u];
    out.bytes = ByteView(row.data() + start, end - start);
    return out;
}

Value RowDecoder::value(const Cell& cell) const {
    if (cell.column->type == dbBoolean) {
        return Value::boolean(cell.present);
    }
    return cell.present ? convert(*cell.column, cell.bytes) : Value::null();
}

void RowDecoder::decode(ByteView row, const std::vector<int>& columns,
                        std::vector<Value>& out) const {
    Layout l = parse(row);
    out.clear();
    out.reserve(columns.size());
    for (int position : columns) {
        out.push_back(value(cell(row, l, position)));
    }
}

void RowDecoder::locate(ByteView row, const std::vector<int>& columns,
                        std::vector<Cell>& out) const {
    const Layout l = parse(row);
    // Written in place: the vector keeps its size from row to row.
    out.resize(columns.size());
    Cell* cells = out.data();
    for (std::size_t k = 0; k < columns.size(); ++k) {
        cells[k] = cell(row, l, columns[k]);
    }
}

std::optional<Value> RowDecoder::fixedValue(std::uint8_t type, ByteView d) {
    if (d.size() < fixedSize(type)) {
        return std::nullopt;
    }
    switch (type) {
    case dbByte:
        return Value::byte(d.u8(0));
    case dbInteger:
        return Value::integer(static_cast<std::int16_t>(d.u16(0)));
    case dbLong:
        return Value::longInt(static_cast<std::int32_t>(d.u32(0)));
    case dbCurrency:
        return Value::currency(static_cast<std::int64_t>(d.u64(0)));
    case dbSingle: {
        std::uint32_t bits = d.u32(0);
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return Value::single(f);
    }
    case dbDouble:
    case dbDate: {
        std::uint64_t bits = d.u64(0);
        double x = 0;
        std::memcpy(&x, &bits, sizeof x);
        return type == dbDouble ? Value::real(x) : Value::date(x);
    }
    case dbGUID: {
        Guid g{};
        std::memcpy(g.data(), d.data(), g.size());
        return Value::guid(g);
    }
    default:
        throw std::invalid_argument("RowDecoder::fixedValue: not a number, date or GUID type");
    }
}

Value RowDecoder::convert(const ColumnDef& c, ByteView d) const {
    auto need = [&](std::size_t n) {
        if (d.size() < n) {
            ByteView::corrupt("a value is shorter than its type");
        }
    };
    switch (c.type) {
    case dbByte:
    case dbInteger:
    case dbLong:
    case dbCurrency:
    case dbSingle:
    case dbDouble:
    case dbDate:
    case dbGUID:
        if (auto v = fixedValue(c.type, d)) {
            return *v;
        }
        ByteView::corrupt("a value is shorter than its type");
    case dbDecimal: {
        need(17);
        Decimal dec;
        dec.negative = (d.u8(0) & 0x80) != 0;
        dec.precision = c.precision;
        dec.scale = c.scale;
        // Four 32-bit words, most significant first, each little-endian; the top word
        // lies beyond the 96 bits a Decimal holds.
        dec.magnitude[0] = d.u32(13);
        dec.magnitude[1] = d.u32(9);
        dec.magnitude[2] = d.u32(5);
        if (d.u32(1) != 0) {
            ByteView::corrupt("a Decimal value is wider than 96 bits");
        }
        return Value::decimal(dec);
    }
    case dbText:
        return Value::text(codec_.decode(d));
    case dbMemo: {
        // Read where it lies when it is kept in the row, else into room used again.
        Value v = Value::memo(codec_.decode(longValues_.view(d, longScratch_)));
        if (longScratch_.capacity() > kLongScratchKept) {
            std::vector<std::uint8_t>().swap(longScratch_);
        }
        return v;
    }
    case dbLongBinary:
        return Value::binary(longValues_.read(d));
    case dbBinary:
        return Value::binary(d.toVector());
    default:
        // Types this reader does not know (replication ids of other kinds, complex
        // columns): their bytes, so that a row still reads.
        return Value::binary(d.toVector());
    }
}

} // namespace corvane::jet
