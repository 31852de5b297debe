#pragma once

#include "core/Value.h"
#include "db/jet/file/JetHeader.h"
#include "db/jet/rows/CodePageEncoder.h"
#include "db/jet/rows/LongValueWriter.h"
#include "db/jet/schema/TableLayout.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvane::jet {

// Builds the stored form of a row from one value per column (in the order of
// TableLayout::columns): the column count, the fixed-length area, the variable-length values,
// the end-of-data offset, the offset table (last slot first), in Jet 3 the jump table, then
// the count of variable-length columns and the null mask, which also holds the Yes/No values.
// Jet 4 keeps counts and offsets in two bytes and texts in UCS-2; Jet 3 keeps them in one
// byte (the jump table names, for each 256 bytes of row passed, the first offset beyond
// them) and texts in the database's code page. Values are checked against their columns
// first (type, range, size, Required, AllowZeroLength, a text the code page cannot hold), so
// a refused row writes nothing.
class RowEncoder {
    struct Prepared {
        bool present = false;            // null mask bit (the value itself for Yes/No)
        std::vector<std::uint8_t> bytes; // the stored value (long values: their data)
    };

public:
    static constexpr std::size_t kMaxRowSizeJet4 = 4060;
    static constexpr std::size_t kMaxRowSizeJet3 = 2012;

    // `codePage` is the database's (from its header); Jet 3 texts are stored in it.
    RowEncoder(const TableLayout& table, Format format, std::uint16_t codePage);

    // Throws the DbError the values would give (FieldTooSmall, FieldRequired,
    // ZeroLengthNotAllowed, TypeMismatch, NumericOverflow, RecordTooLarge, NotSupported).
    void check(const std::vector<Value>& values) const;
    // The row's bytes, padded with zeros to at least `minSize`; long values that do not stay
    // inline are stored through `longValues`.
    std::vector<std::uint8_t> encode(const std::vector<Value>& values, LongValueWriter& longValues,
                                     std::size_t minSize = 0) const;
    // The same, but a long-value column k with a non-empty kept[k] (Jet 4 only) takes those
    // bytes as its field as they are, whatever values[k] holds: the value a row already has
    // stored, unchanged.
    std::vector<std::uint8_t> encode(const std::vector<Value>& values, LongValueWriter& longValues,
                                     std::span<const ByteView> kept) const;
    // The row's bytes into `out`, whose room is used again (for many rows in a row).
    void encode(const std::vector<Value>& values, LongValueWriter& longValues,
                std::vector<std::uint8_t>& out) const;

    // Rows alike but for some Text columns: the other columns' values are checked and
    // converted once, and each row then only takes its texts.
    class Pattern {
    public:
        // The whole row, the texts' columns Null.
        const std::vector<Value>& values() const { return values_; }
        // The texts' columns (positions in TableLayout::columns), in the order rows give them.
        const std::vector<int>& texts() const { return texts_; }

    private:
        friend class RowEncoder;
        // One variable-length slot of the row: a text of the row, or the same bytes in each.
        struct Slot {
            int text = -1; // index into texts(), or -1
            bool compress = false;
            std::vector<std::uint8_t> bytes;
        };
        std::vector<Value> values_;
        std::vector<int> texts_;
        bool direct_ = false;            // rows are laid out from the parts below (else from
                                         // values_ through encode())
        std::vector<std::uint8_t> head_; // the column count and the fixed-length area
        std::vector<Slot> slots_;        // by slot number
        std::vector<std::uint8_t> mask_; // the null mask, the texts' bits set
    };
    // `values` holds one per column; those at `texts` are left out (variable-length Text
    // columns, each once).
    Pattern pattern(std::vector<Value> values, std::vector<int> texts) const;
    // The pattern's row with texts[i] in column pattern.texts()[i], added at the end of `out`
    // (so that many rows may lie one after the other): the bytes encode() gives for those
    // values. False, with `out` as it was, where the row has to go through encode() instead:
    // a Null or empty text, one longer than its column, a pattern whose values are refused, a
    // Jet 3 file.
    bool append(const Pattern& pattern, std::span<const std::string* const> texts,
                std::vector<std::uint8_t>& out) const;

    // The same row with some fixed-length fields (Yes/No included) set to new values, made
    // from its stored bytes `row` (Jet 4) without encoding the rest again: the bytes to store,
    // as long as the old ones. Checks the new values as check() does. Empty when the row
    // cannot be changed so: another format, a field of variable length, or a row stored with
    // another column count.
    std::vector<std::uint8_t> patch(ByteView row,
                                    std::span<const std::pair<int, Value>> changes) const;

    // Whether a column's values can be written at all (known types).
    static bool writable(const ColumnDef& column);

private:
    // One per column (the list may be longer: the rest is left over from a wider row); valid
    // until the next call in the same thread.
    const std::vector<Prepared>& prepare(const std::vector<Value>& values) const;
    void prepareOne(const ColumnDef& c, const Value& v, Prepared& p) const;
    // prepare()'s list of this thread; trimScratch() gives up the room of long values.
    static std::vector<Prepared>& scratch();
    static void trimScratch();
    std::size_t fixedAreaSize() const;
    std::vector<std::uint8_t> encode(const std::vector<Value>& values, LongValueWriter& longValues,
                                     std::size_t minSize, std::span<const ByteView> kept) const;
    void encode(const std::vector<Value>& values, LongValueWriter& longValues, std::size_t minSize,
                std::span<const ByteView> kept, std::vector<std::uint8_t>& out) const;
    // The row into `row`; `prepared` holds at least one per column.
    void assemble(const std::vector<Prepared>& prepared, LongValueWriter* longValues,
                  std::size_t minSize, std::span<const ByteView> kept,
                  std::vector<std::uint8_t>& row) const;
    // Whether the row is no longer than a page takes however its long values are stored.
    bool surelyFits(const std::vector<Prepared>& prepared, std::span<const ByteView> kept) const;
    // The Jet 3 trailer (end of data, offsets, jump table, their count) after the values.
    void appendJet3Trailer(std::vector<std::uint8_t>& row, std::vector<std::size_t> offsets,
                           std::size_t eod, std::size_t maskLen, std::size_t minSize) const;
    // The stored form of a text, written over `out`.
    void storedText(const ColumnDef& c, const std::string& s, bool compress,
                    std::vector<std::uint8_t>& out) const;
    [[noreturn]] void mismatch(const ColumnDef& c, const Value& v) const;
    std::string fieldName(const ColumnDef& c) const;

    const TableLayout& table_;
    Format format_;
    std::size_t width_;      // of the column count, the offsets and their count
    std::size_t maxRowSize_; // longest row a page takes
    std::shared_ptr<const CodePageEncoder> codePage_; // Jet 3 texts
};

} // namespace corvane::jet
