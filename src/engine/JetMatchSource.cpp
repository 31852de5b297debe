#include "engine/JetMatchSource.h"

#include "core/DbError.h"
#include "core/SideBySide.h"
#include "db/jet/rows/LongValueReader.h"
#include "db/jet/rows/RowDecoder.h"
#include "db/jet/rows/RowWalker.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/space/DataPage.h"
#include "engine/Digest.h"
#include "engine/FormHash.h"
#include "engine/KeyJoin.h"
#include "engine/PackedForm.h"
#include "engine/RecordMatcher.h"
#include "engine/ValueEquality.h"
#include "engine/WorkerPool.h"

#include <sched.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace corvane::engine {

namespace {

// The distinct columns to decode, and for each wanted position its slot among them.
std::vector<int> distinctColumns(int key, const std::vector<int>& compared, int change) {
    std::vector<int> cols{key};
    auto add = [&cols](int c) {
        if (c >= 0 && std::find(cols.begin(), cols.end(), c) == cols.end()) {
            cols.push_back(c);
        }
    };
    for (int c : compared) {
        add(c);
    }
    add(change);
    return cols;
}

std::size_t slotOf(const std::vector<int>& cols, int c) {
    return static_cast<std::size_t>(std::find(cols.begin(), cols.end(), c) - cols.begin());
}

// A record's id is its stored row pointer (page and row number in 32 bits).
jet::RowId fromId(RowId id) {
    if (id > 0xFFFFFFFFu) {
        throw DbError(err::NoCurrentRecord,
                      "No current record: no row has the id " + std::to_string(id) + ".");
    }
    return jet::RowId::fromStored(static_cast<std::uint32_t>(id));
}

// Records read again are taken in groups that lie on at most this many pages of each table,
// each group's pages read in one go.
constexpr std::size_t kGroupPages = 32;

// The end of the group that starts at ids[first] (before `end`), and its pages, ascending and
// each once, into `pages`.
std::size_t groupOf(std::span<const RowId> ids, std::size_t first, std::size_t end,
                    std::vector<std::uint32_t>& pages) {
    pages.clear();
    std::size_t i = first;
    for (; i < end; ++i) {
        const std::uint32_t page = fromId(ids[i]).page;
        if (pages.empty() || pages.back() != page) {
            if (pages.size() == kGroupPages) {
                break;
            }
            pages.push_back(page);
        }
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return i;
}

std::string_view chars(jet::ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

} // namespace

// Decodes rows into summaries; one per thread, as it keeps buffers between rows.
class JetMatchSource::Reader {
public:
    // `pass`: the reader walks the table in one pass, so the long values' last page is kept.
    Reader(const JetMatchSource& source, bool pass)
        : pass_(pass), pager_(source.db_->pager()), owner_(source.table_->defPage),
          columns_(source.columns_), keySlot_(source.keySlot_), slots_(source.slots_),
          changeSlot_(source.changeSlot_),
          storedDigest_(source.storedDigest_), keyColumn_{source.key_},
          format_(source.db_->header().format), codec_(format_, source.db_->header().codePage),
          longValues_(source.db_->pager(), format_),
          decoder_(*source.table_, format_, codec_, longValues_) {
        longValues_.keepLastPage(pass);
        for (std::size_t s : slots_) {
            movable_.push_back(std::count(slots_.begin(), slots_.end(), s) == 1 && s != keySlot_ &&
                               static_cast<int>(s) != changeSlot_);
        }
    }

    // The stored bytes of one record, by its row id, valid until the next call. A reader of one
    // pass reads the page past the shared cache, into a buffer of its own.
    jet::ByteView row(jet::RowId id) {
        jet::Pager& pager = pager_;
        jet::PagePtr buffer = heldPage(id.page);
        if (buffer) {
            // Read with the others of its group (hold()).
        } else if (pass_) {
            // Records read again mostly come in stored order, several from one page.
            if (id.page != lastPage_ || !last_) {
                // Let go of the page before, so that its buffer is read into again rather
                // than a new one made.
                holder_.reset();
                last_.reset();
                pager.readStretch(&id.page, 1, buffers_, stretch_);
                last_ = stretch_.front();
                lastPage_ = id.page;
            }
            buffer = last_;
        } else {
            buffer = pager.read(id.page);
        }
        const std::optional<jet::ByteView> bytes =
            jet::RowWalker::lookup(pager, format_, std::move(buffer), id, holder_);
        if (!bytes) {
            throw DbError(err::RecordDeleted, "Record is deleted.");
        }
        return *bytes;
    }

    // One record again, by its row id; with `keyOnly` its key alone.
    void read(jet::RowId id, MatchRecord& out, bool keyOnly = false) {
        const jet::ByteView bytes = row(id);
        if (keyOnly) {
            decoder_.decode(bytes, keyColumn_, values_);
            out.key = std::move(values_.front());
            return;
        }
        decoder_.decode(bytes, columns_, values_);
        // The key and change field may be compared fields too, and a field may be compared
        // twice: those are copied, the others moved.
        out.key = values_[keySlot_];
        out.change = changeSlot_ < 0 ? Value() : values_[static_cast<std::size_t>(changeSlot_)];
        out.values.clear();
        for (std::size_t k = 0; k < slots_.size(); ++k) {
            if (movable_[k]) {
                out.values.push_back(std::move(values_[slots_[k]]));
            } else {
                out.values.push_back(values_[slots_[k]]);
            }
        }
    }

    // Reads this table's record `id1` and `other`'s record `id2` again and finds the first of
    // their first `compared` values that differ (`compared` when none does). Values whose
    // stored bytes are the same are equal, so only the others are decoded and compared. For a
    // pair that differs, `out1` gets this record's key and change value and `out2` the other
    // record's key.
    std::size_t firstDifference(Reader& other, jet::RowId id1, jet::RowId id2, std::size_t compared,
                                MatchRecord& out1, MatchRecord& out2) {
        decoder_.locate(row(id1), columns_, cells_);
        other.decoder_.locate(other.row(id2), other.columns_, other.cells_);
        std::size_t i = 0;
        while (i < compared && sameValue(cells_[slots_[i]], other, other.cells_[other.slots_[i]])) {
            ++i;
        }
        if (i < compared) {
            out1.key = decoder_.value(cells_[keySlot_]);
            out1.change = changeSlot_ < 0
                              ? Value()
                              : decoder_.value(cells_[static_cast<std::size_t>(changeSlot_)]);
            out2.key = other.decoder_.value(other.cells_[other.keySlot_]);
        }
        return i;
    }

    // Forgets the pages kept from earlier calls.
    void forget() {
        longValues_.keepLastPage(pass_);
        holder_.reset();
        last_.reset();
        release();
    }

    // Reads the pages of the records about to be read again (`pages`, ascending, each once)
    // in one go, with the pages between them where they lie close together, as a pass reads
    // its stretches: the long values of their rows mostly lie there. row() looks there first,
    // until the next call.
    void hold(const std::vector<std::uint32_t>& pages) {
        release();
        if (pages.empty()) {
            return;
        }
        const std::uint32_t first = pages.front();
        const std::uint32_t last = pages.back();
        heldWhole_ = std::size_t{last - first} < kSpan * pages.size();
        if (heldWhole_) {
            heldPages_.resize(std::size_t{last - first} + 1);
            for (std::size_t k = 0; k < heldPages_.size(); ++k) {
                heldPages_[k] = first + static_cast<std::uint32_t>(k);
            }
        } else {
            heldPages_ = pages;
        }
        pager_.readStretch(heldPages_.data(), heldPages_.size(), buffers_, held_);
        if (heldWhole_) {
            longValues_.lookAside(first, &held_);
        }
    }

    // A stretch of the table's pages, summed up into `rows` and `forms`; a damaged row ends it
    // with `error`, after the rows before it.
    struct Chunk {
        struct Row {
            RowId row;
            std::uint64_t digest;
            std::uint64_t formHash;   // FormHash::of the form, unless a Null key
            std::uint64_t packedForm; // PackedForm::pack of the form, 0 when it does not pack
            std::uint32_t formAt;
            std::uint32_t formSize;
            std::uint8_t flags;
        };
        static constexpr std::uint8_t kNullKey = 1, kEmptyKey = 2, kChange = 4, kCoarse = 8;
        std::vector<Row> rows;
        std::string forms;
        std::exception_ptr error;
        bool ready = false;
    };

    void fill(Chunk& chunk, const std::uint32_t* pages, std::size_t count, const KeyJoin& join,
              std::size_t compared) {
        chunk.rows.clear();
        chunk.forms.clear();
        chunk.error = nullptr;
        try {
            // The whole stretch at once, in buffers of this thread's own, so that the workers
            // neither share the page cache nor make a system call for every page. Where the
            // table's pages lie close together, the pages between them are read as well: the
            // long values of the stretch's rows are mostly kept there.
            jet::Pager& pager = pager_;
            const std::uint32_t first = pages[0];
            const std::uint32_t last = pages[count - 1];
            const bool whole =
                std::is_sorted(pages, pages + count) && std::size_t{last - first} < kSpan * count;
            if (whole) {
                heldPages_.resize(std::size_t{last - first} + 1);
                for (std::size_t k = 0; k < heldPages_.size(); ++k) {
                    heldPages_[k] = first + static_cast<std::uint32_t>(k);
                }
                pager.readStretch(heldPages_.data(), heldPages_.size(), buffers_, stretch_);
                longValues_.lookAside(first, &stretch_);
            } else {
                pager.readStretch(pages, count, buffers_, stretch_);
            }
            const std::uint32_t owner = owner_;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t number = pages[i];
                jet::RowWalker::eachRow(pager, format_, owner, stretch_[whole ? number - first : i],
                                        number, [&](std::uint16_t n, jet::ByteView bytes) {
                                            chunk.rows.push_back(
                                                summarise(bytes, join, compared, chunk.forms));
                                            chunk.rows.back().row = jet::RowId{number, n}.stored();
                                        });
            }
        } catch (...) {
            chunk.error = std::current_exception();
        }
        longValues_.lookAside(0, nullptr);
    }

private:
    Chunk::Row summarise(jet::ByteView bytes, const KeyJoin& join, std::size_t compared,
                         std::string& forms) {
        decoder_.locate(bytes, columns_, cells_);
        Chunk::Row r{};
        if (!wholeNumberForm(cells_[keySlot_]) && !asciiTextForm(cells_[keySlot_], join, r.flags)) {
            Value key = decoder_.value(cells_[keySlot_]);
            if (!join.form(key, form_)) {
                r.flags |= Chunk::kNullKey;
            }
            if (key.isText() && key.asText().empty()) {
                r.flags |= Chunk::kEmptyKey;
            }
        }
        if (numberKey_) {
            r.formHash = FormHash::mix(numberBits_);
        } else if ((r.flags & Chunk::kNullKey) == 0) {
            r.packedForm = PackedForm::pack(form_).value_or(0);
            r.formHash = r.packedForm != 0 ? FormHash::packed(r.packedForm) : FormHash::of(form_);
        }
        r.formAt = static_cast<std::uint32_t>(forms.size());
        r.formSize = static_cast<std::uint32_t>(form_.size());
        forms.append(form_);
        if (changeSlot_ >= 0 && RecordMatcher::changeFlag(decoder_.value(
                                    cells_[static_cast<std::size_t>(changeSlot_)]))) {
            r.flags |= Chunk::kChange;
        }
        if (compared > 0 && storedDigest_) {
            Digest::List d;
            for (std::size_t i = 0; i < compared; ++i) {
                d.add(storedHash(cells_[slots_[i]]));
            }
            r.digest = d.value();
        } else if (compared > 0) {
            Digest::List d;
            bool coarse = false;
            for (std::size_t i = 0; i < compared; ++i) {
                d.add(hash(cells_[slots_[i]], coarse));
            }
            r.digest = d.value();
            if (coarse) {
                r.flags |= Chunk::kCoarse;
            }
        }
        return r;
    }

    // The page `number` when hold() read it, else null.
    jet::PagePtr heldPage(std::uint32_t number) const {
        if (held_.empty()) {
            return nullptr;
        }
        if (heldWhole_) {
            const std::uint32_t first = heldPages_.front();
            return number >= first && number - first < held_.size() ? held_[number - first]
                                                                    : nullptr;
        }
        const auto at = std::lower_bound(heldPages_.begin(), heldPages_.end(), number);
        return at != heldPages_.end() && *at == number
                   ? held_[static_cast<std::size_t>(at - heldPages_.begin())]
                   : nullptr;
    }

    void release() {
        longValues_.lookAside(0, nullptr);
        holder_.reset();
        held_.clear();
    }

    // Whether cell `a` of this table's row and cell `b` of `other`'s hold equal values
    // (ValueEquality): at once when their stored bytes are the same, else through the values.
    bool sameValue(const jet::RowDecoder::Cell& a, Reader& other, const jet::RowDecoder::Cell& b) {
        return sameStored(a, other, b) ||
               ValueEquality::equal(decoder_.value(a), other.decoder_.value(b));
    }

    // True when both cells are of one type and hold the same stored value, which then decodes
    // to the same value; false says nothing.
    bool sameStored(const jet::RowDecoder::Cell& a, Reader& other, const jet::RowDecoder::Cell& b) {
        const std::uint8_t type = a.column->type;
        if (type != b.column->type) {
            return false;
        }
        if (type == dbBoolean || !a.present || !b.present) {
            // A Yes/No value is its presence; otherwise Null equals Null alone.
            return a.present == b.present;
        }
        switch (type) {
        case dbByte:
        case dbInteger:
        case dbLong:
        case dbCurrency:
        case dbSingle:
        case dbDouble:
        case dbDate:
        case dbGUID:
        case dbText:
        case dbBinary:
            return sameBytes(a.bytes, b.bytes);
        case dbDecimal:
            return a.column->scale == b.column->scale && sameBytes(a.bytes, b.bytes);
        case dbMemo:
        case dbLongBinary:
            return sameBytes(longValues_.view(a.bytes, scratch_),
                             other.longValues_.view(b.bytes, other.scratch_));
        default:
            return false;
        }
    }

    static bool sameBytes(jet::ByteView a, jet::ByteView b) {
        return a.size() == b.size() &&
               (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }

    // The join form of a Byte, Integer or Long key (the usual key), made from its stored
    // bytes; false for any other key.
    bool wholeNumberForm(const jet::RowDecoder::Cell& cell) {
        numberKey_ = false;
        if (!cell.present) {
            return false;
        }
        const jet::ByteView b = cell.bytes;
        switch (cell.column->type) {
        case dbLong:
            if (b.size() >= 4) {
                numberKey(static_cast<std::int32_t>(b.u32(0)));
                return true;
            }
            return false;
        case dbInteger:
            if (b.size() >= 2) {
                numberKey(static_cast<std::int16_t>(b.u16(0)));
                return true;
            }
            return false;
        case dbByte:
            if (b.size() >= 1) {
                numberKey(b.u8(0));
                return true;
            }
            return false;
        default:
            return false;
        }
    }

    // The form of a whole-number key into form_, its word into numberBits_.
    void numberKey(double x) {
        numberBits_ = KeyJoin::numberBits(x);
        KeyJoin::numberFormOfBits(numberBits_, form_);
        numberKey_ = true;
    }

    // The join form of a Jet 4 text key stored in its one-byte form with ASCII characters
    // alone (the usual text key), made from the stored bytes, which are then its UTF-8 as well;
    // false for any other key.
    bool asciiTextForm(const jet::RowDecoder::Cell& cell, const KeyJoin& join,
                       std::uint8_t& flags) {
        if (!cell.present || cell.column->type != dbText || format_ != jet::Format::Jet4) {
            return false;
        }
        const std::optional<jet::ByteView> units = jet::TextCodec::jet4OneByteUnits(cell.bytes);
        if (!units) {
            return false;
        }
        const std::string_view text = chars(*units);
        for (char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return false;
            }
        }
        join.textForm(text, form_);
        if (text.empty()) {
            flags |= Chunk::kEmptyKey;
        }
        return true;
    }

    // A hash of the cell's stored value (its bytes, a long value's wherever it is kept), for
    // digests of stored values (digestStoredValues()).
    std::uint64_t storedHash(const jet::RowDecoder::Cell& cell) {
        // Null, No and Yes: words no stored value's hash comes near but by chance.
        constexpr std::uint64_t kAbsent = 0x6E756C6C206F7220ull;
        constexpr std::uint64_t kYes = 0x7965732C20747275ull;
        if (cell.column->type == dbBoolean) {
            return cell.present ? kYes : kAbsent;
        }
        if (!cell.present) {
            return kAbsent;
        }
        if (cell.column->isLongValue()) {
            return Digest::ofBytes(chars(longValues_.view(cell.bytes, scratch_)));
        }
        if (cell.column->type == dbDecimal) {
            // Decoded all the same, so that a value beyond what a Decimal holds is reported as
            // damage, as when its value is hashed.
            decoder_.value(cell);
        }
        return Digest::ofBytes(chars(cell.bytes));
    }

    // ValueEquality::hash of the cell's value, straight from the stored bytes where that is
    // cheaper than making a Value first.
    std::uint64_t hash(const jet::RowDecoder::Cell& cell, bool& coarse) {
        if (cell.column->type == dbBoolean) {
            // Its presence is its value: Yes counts as -1.
            return ValueEquality::hashNumber(cell.present ? -1.0 : 0.0);
        }
        if (cell.present) {
            const jet::ByteView b = cell.bytes;
            switch (cell.column->type) {
            case dbText:
                return hashText(b);
            case dbMemo:
                return hashText(longValues_.view(b, scratch_));
            case dbLongBinary:
                return ValueEquality::hashBinary(chars(longValues_.view(b, scratch_)));
            case dbByte:
                if (b.size() >= 1) {
                    return ValueEquality::hashNumber(b.u8(0));
                }
                break;
            case dbInteger:
                if (b.size() >= 2) {
                    return ValueEquality::hashNumber(static_cast<std::int16_t>(b.u16(0)));
                }
                break;
            case dbLong:
                if (b.size() >= 4) {
                    return ValueEquality::hashNumber(static_cast<std::int32_t>(b.u32(0)));
                }
                break;
            case dbCurrency:
                if (b.size() >= 8) {
                    return ValueEquality::hashCurrency(static_cast<std::int64_t>(b.u64(0)), coarse);
                }
                break;
            case dbDouble:
            case dbDate:
                if (b.size() >= 8) {
                    return ValueEquality::hashNumber(std::bit_cast<double>(b.u64(0)));
                }
                break;
            case dbSingle:
            case dbGUID:
            case dbDecimal:
                break;
            default: // Binary, and types kept as their bytes
                return ValueEquality::hashBinary(chars(b));
            }
        }
        // Null, the rarer types and damaged values: through the Value, which also
        // reports the damage.
        Value v = decoder_.value(cell);
        coarse = coarse || ValueEquality::hashIsCoarse(v);
        return ValueEquality::hash(v);
    }

    // A stored text's hash. Jet 4 texts are hashed by their code units as stored, unless a
    // surrogate among them needs the conversion's handling of unpaired halves.
    std::uint64_t hashText(jet::ByteView b) {
        if (format_ == jet::Format::Jet4) {
            if (auto oneByte = jet::TextCodec::jet4OneByteUnits(b)) {
                return ValueEquality::hashNarrowText(chars(*oneByte));
            }
            jet::TextCodec::jet4Units(b, units_);
            bool surrogate = false;
            for (std::size_t i = 1; i < units_.size(); i += 2) {
                auto high = static_cast<unsigned char>(units_[i]);
                surrogate = surrogate || (high >= 0xD8 && high <= 0xDF);
            }
            if (!surrogate) {
                return ValueEquality::hashUtf16Text(units_);
            }
        }
        codec_.decodeInto(b, text_);
        return ValueEquality::hashText(text_);
    }

    // Copies of the source's layout: the source itself is written by the calling thread for
    // every record, and reading it from the workers would make them share its cache lines.
    bool pass_;
    jet::Pager& pager_;
    std::uint32_t owner_;
    std::vector<int> columns_;
    std::size_t keySlot_;
    std::vector<std::size_t> slots_;
    std::vector<bool> movable_; // per compared value: its slot serves it alone
    int changeSlot_;
    bool storedDigest_;                // digests of the stored values rather than of the values
    const std::vector<int> keyColumn_; // the key's column alone, for reading keys again
    jet::Format format_;
    jet::TextCodec codec_; // its own: a code page converter serves one thread at a time
    jet::LongValueReader longValues_;
    jet::RowDecoder decoder_;
    std::vector<jet::RowDecoder::Cell> cells_;
    std::string form_;
    bool numberKey_ = false; // form_ is a whole number's, numberBits_ its word
    std::uint64_t numberBits_ = 0;
    std::string text_;
    std::string units_;
    std::vector<std::uint8_t> scratch_;
    std::vector<Value> values_;
    // At most this many pages are read per page of a stretch, counting those between.
    static constexpr std::size_t kSpan = 2;
    std::vector<std::uint32_t> range_;
    jet::Pager::StretchBuffers buffers_;
    std::vector<jet::PagePtr> stretch_;
    jet::PagePtr last_;                   // the page row() read last
    std::optional<jet::DataPage> holder_; // keeps the page of the bytes row() gave last
    std::vector<jet::PagePtr> held_;      // hold()'s pages
    std::vector<std::uint32_t> heldPages_;
    bool heldWhole_ = false; // held_ has every page from heldPages_.front() on, else heldPages_
    std::uint32_t lastPage_ = 0;
};

// Hands out the summaries of a table's pages in stored order, made by worker threads that run
// ahead by a bounded number of stretches. With one thread the stretches are made in the
// caller's thread as they are needed.
class JetMatchSource::Pipeline {
public:
    using Chunk = Reader::Chunk;

    Pipeline(const JetMatchSource& source, const KeyJoin& join, std::size_t compared,
             unsigned threads)
        : source_(source), join_(join), compared_(compared),
          pages_(jet::RowWalker::pages(source.db_->pager(), source.db_->header().format,
                                       *source.table_)),
          chunkPages_(std::max<std::size_t>(1, source.stretchPages_)),
          chunkCount_((pages_.size() + chunkPages_ - 1) / chunkPages_),
          window_(threads <= 1 ? 1 : 2 * std::size_t{threads} + kSpareStretches),
          wakeEvery_(std::max<std::size_t>(1, window_ / 2)), slots_(window_) {
        if (threads > 1 && chunkCount_ > 1) {
            for (unsigned t = 0; t < threads; ++t) {
                readers_.push_back(std::make_unique<Reader>(source, true));
            }
            for (unsigned t = 0; t < threads; ++t) {
                workers_.emplace_back([this, t] { work(*readers_[t]); });
            }
        } else {
            readers_.push_back(std::make_unique<Reader>(source, true));
        }
    }

    ~Pipeline() { stop(); }

    bool next(MatchSummary& out) {
        while (current_ == nullptr || at_ >= current_->rows.size()) {
            if (current_ != nullptr) {
                if (current_->error) {
                    std::rethrow_exception(current_->error);
                }
                release();
            }
            if (taken_ >= chunkCount_) {
                stop();
                // The pass is over: its buffers go now rather than with the source.
                readers_.clear();
                slots_.clear();
                slots_.shrink_to_fit();
                return false;
            }
            current_ = &take();
            at_ = 0;
        }
        const Chunk::Row& r = current_->rows[at_++];
        out.row = r.row;
        out.digest = r.digest;
        out.nullKey = (r.flags & Chunk::kNullKey) != 0;
        out.emptyKey = (r.flags & Chunk::kEmptyKey) != 0;
        out.changeFlag = (r.flags & Chunk::kChange) != 0;
        out.coarse = (r.flags & Chunk::kCoarse) != 0;
        if (out.form.size() == r.formSize) {
            // Mostly as long as the form before (a number's always): copied over it in place.
            std::memcpy(out.form.data(), current_->forms.data() + r.formAt, r.formSize);
        } else {
            out.form.assign(current_->forms, r.formAt, r.formSize);
        }
        out.formHash = r.formHash;
        out.packedForm = r.packedForm;
        out.hasFormHash = !out.nullKey;
        return true;
    }

    void pause() {
        if (workers_.empty()) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        paused_ = true;
        done_.wait(lock, [this] { return active_ == 0; });
    }

private:
    Chunk& slot(std::size_t index) { return slots_[index % window_]; }

    void fillChunk(Reader& reader, std::size_t index) {
        std::size_t first = index * chunkPages_;
        std::size_t count = std::min(chunkPages_, pages_.size() - first);
        reader.fill(slot(index), pages_.data() + first, count, join_, compared_);
    }

    // The next stretch in order, waiting for a worker to finish it.
    Chunk& take() {
        std::size_t index = taken_++;
        if (workers_.empty()) {
            fillChunk(*readers_.front(), index);
            return slot(index);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (paused_ || !slot(index).ready) {
            // Before waiting, every worker that may go on is woken: release() wakes them only
            // now and then.
            paused_ = false;
            wake_.notify_all();
        }
        done_.wait(lock, [&] { return slot(index).ready; });
        return slot(index);
    }

    // The stretch just handed out is no longer needed: its slot is free for a worker. The
    // workers run ahead, so they mostly wait for a slot; they are woken together once half the
    // slots are free rather than one for each, which would cost the calling thread a wake-up
    // per stretch (take() wakes them before it waits).
    void release() {
        if (!workers_.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            current_->ready = false;
            ++released_;
            if (released_ % wakeEvery_ == 0) {
                wake_.notify_all();
            }
        }
        current_ = nullptr;
    }

    void work(Reader& reader) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] {
                return stopping_ || next_ >= chunkCount_ ||
                       (!paused_ && next_ < released_ + window_);
            });
            if (stopping_ || next_ >= chunkCount_) {
                return;
            }
            std::size_t index = next_++;
            ++active_;
            lock.unlock();
            fillChunk(reader, index);
            lock.lock();
            slot(index).ready = true;
            --active_;
            done_.notify_all();
        }
    }

    void stop() {
        if (workers_.empty()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
        }
        for (auto& w : workers_) {
            w.join();
        }
        workers_.clear();
    }

    // The workers may make two stretches each ahead of the caller, and this many more. A
    // stretch's summaries take some tens of KB; the spare ones keep the workers going while one
    // of them, or the caller, is held up (another process taking the CPU, a slow stretch), where
    // two each soon have them all waiting for the stretch next in order.
    static constexpr std::size_t kSpareStretches = 16;

    const JetMatchSource& source_;
    const KeyJoin& join_;
    std::size_t compared_;
    std::vector<std::uint32_t> pages_;
    std::size_t chunkPages_;
    std::size_t chunkCount_;
    std::size_t window_;
    std::size_t wakeEvery_; // slots freed before the workers are woken
    std::vector<Chunk> slots_;
    std::vector<std::unique_ptr<Reader>> readers_;
    std::vector<std::thread> workers_;

    // Shared with the workers, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_; // workers wait here for a free slot
    std::condition_variable done_; // the caller waits here for a stretch or for quiet
    std::size_t next_ = 0;         // the next stretch a worker takes
    std::size_t released_ = 0;     // stretches handed out and done with
    std::size_t active_ = 0;       // workers busy with a stretch
    bool paused_ = false;
    bool stopping_ = false;

    // The caller's own.
    alignas(64) std::size_t taken_ = 0; // apart from the workers' fields: written for every record
    Chunk* current_ = nullptr;
    std::size_t at_ = 0;
};

JetMatchSource::JetMatchSource(std::shared_ptr<jet::JetDatabase> db,
                               std::shared_ptr<const jet::TableLayout> table, int key,
                               std::vector<int> compared, int change, unsigned threads,
                               std::size_t stretchPages)
    : db_(std::move(db)), table_(std::move(table)), key_(key), compared_(std::move(compared)),
      change_(change), threads_(threads == 0 ? defaultThreads() : threads),
      stretchPages_(stretchPages) {
    if (!db_ || !table_) {
        throw DbError(err::ItemNotFound, "Item not found in this collection: no table to scan.");
    }
    columns_ = distinctColumns(key_, compared_, change_);
    for (int c : columns_) {
        if (c < 0 || static_cast<std::size_t>(c) >= table_->columns.size()) {
            throw DbError(err::ItemNotFound, "Item not found in this collection: table '" +
                                                 table_->name + "' has no field number " +
                                                 std::to_string(c) + ".");
        }
    }
    keySlot_ = slotOf(columns_, key_);
    for (int c : compared_) {
        slots_.push_back(slotOf(columns_, c));
    }
    if (change_ >= 0) {
        changeSlot_ = static_cast<int>(slotOf(columns_, change_));
    }
}

JetMatchSource::~JetMatchSource() = default;

unsigned JetMatchSource::allowedCpus() {
    // The CPUs this process may run on (taskset, cgroup cpusets), not all the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned JetMatchSource::defaultThreads() {
    // One CPU is left to the calling thread, which takes the summaries in turn; past a dozen
    // the workers mostly wait for the page reads and for one another. On a single CPU the
    // calling thread does the work itself.
    const unsigned cpus = allowedCpus();
    return std::clamp(cpus > 1 ? cpus - 1 : 1u, 1u, 12u);
}

bool JetMatchSource::next() {
    if (!scanner_) {
        scanner_.emplace(db_->scan(table_, columns_));
    }
    haveRecord_ = false;
    if (!scanner_->next()) {
        return false;
    }
    row_ = scanner_->rowId().stored();
    record_.key = scanner_->value(keySlot_);
    record_.values.clear();
    for (std::size_t s : slots_) {
        record_.values.push_back(scanner_->value(s));
    }
    record_.change =
        changeSlot_ < 0 ? Value() : scanner_->value(static_cast<std::size_t>(changeSlot_));
    haveRecord_ = true;
    return true;
}

bool JetMatchSource::nextSummary(const KeyJoin& join, std::size_t compared, MatchSummary& out) {
    if (compared > compared_.size()) {
        throw DbError(err::ItemNotFound, "Item not found in this collection: only " +
                                             std::to_string(compared_.size()) +
                                             " compared fields were given.");
    }
    if (!pipeline_) {
        pipeline_ = std::make_unique<Pipeline>(*this, join, compared, threads_);
    }
    haveRecord_ = false;
    if (!pipeline_->next(out)) {
        return false;
    }
    row_ = out.row;
    return true;
}

void JetMatchSource::pause() {
    if (pipeline_) {
        pipeline_->pause();
    }
}

bool JetMatchSource::restoresNumberKeys() const {
    const std::uint8_t type = table_->columns[static_cast<std::size_t>(key_)].type;
    return type == dbByte || type == dbInteger || type == dbLong;
}

Value JetMatchSource::numberKey(std::uint64_t bits) const {
    // The word of a value the key field holds: a whole number within the field's range.
    const double x = KeyJoin::numberOfBits(bits);
    switch (table_->columns[static_cast<std::size_t>(key_)].type) {
    case dbByte:
        return Value::byte(static_cast<std::uint8_t>(x));
    case dbInteger:
        return Value::integer(static_cast<std::int16_t>(x));
    case dbLong:
        return Value::longInt(static_cast<std::int32_t>(x));
    default:
        throw std::logic_error("JetMatchSource::numberKey: not a whole-number key field");
    }
}

const MatchRecord& JetMatchSource::current() const {
    if (!haveRecord_) {
        fetch(row_, record_);
        haveRecord_ = true;
    }
    return record_;
}

void JetMatchSource::fetchMany(std::span<const RowId> ids, bool keyOnly,
                               std::span<MatchRecord> out) const {
    if (out.size() < ids.size()) {
        throw std::invalid_argument("JetMatchSource::fetchMany: fewer records than row ids");
    }
    // Below this many records a thread costs more than it saves.
    constexpr std::size_t kPerThread = 256;
    const std::size_t threads =
        pool_ != nullptr
            ? pool_->partsFor(ids.size(), kPerThread)
            : std::min<std::size_t>(threads_, (ids.size() + kPerThread - 1) / kPerThread);
    // In the pool, one reader for each of its threads, however many parts; else one a part.
    const std::size_t readers =
        pool_ != nullptr ? pool_->slots() : std::max<std::size_t>(threads, 1);
    while (batchReaders_.size() < readers) {
        batchReaders_.push_back(std::make_unique<Reader>(*this, true));
    }
    auto part = [&](std::size_t t, std::size_t parts) {
        const jet::Pager::FrozenReads frozen(frozen_.get());
        Reader& reader = *batchReaders_[pool_ != nullptr ? WorkerPool::slot() : t];
        reader.forget();
        const std::size_t first = ids.size() * t / parts;
        const std::size_t end = ids.size() * (t + 1) / parts;
        std::vector<std::uint32_t> pages;
        for (std::size_t i = first; i < end;) {
            const std::size_t stop = groupOf(ids, i, end, pages);
            reader.hold(pages);
            for (; i < stop; ++i) {
                reader.read(fromId(ids[i]), out[i], keyOnly);
            }
        }
        reader.forget();
    };
    runParts(threads, part);
}

void JetMatchSource::runParts(std::size_t parts,
                              const std::function<void(std::size_t, std::size_t)>& part) const {
    if (parts <= 1) {
        part(0, 1);
        return;
    }
    if (pool_ != nullptr) {
        pool_->run(parts, [&](std::size_t t) { part(t, parts); });
        return;
    }
    SideBySide::run(parts, [&](std::size_t t) { part(t, parts); });
}

bool JetMatchSource::storesLike(const JetMatchSource& other) const {
    if (db_ != other.db_ || compared_.size() != other.compared_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < compared_.size(); ++i) {
        const jet::ColumnDef& a = table_->columns[static_cast<std::size_t>(compared_[i])];
        const jet::ColumnDef& b =
            other.table_->columns[static_cast<std::size_t>(other.compared_[i])];
        if (a.type != b.type || (a.type == dbDecimal && a.scale != b.scale) ||
            ((a.type == dbText || a.type == dbMemo) && a.sortOrder != b.sortOrder)) {
            return false;
        }
    }
    return true;
}

void JetMatchSource::comparePairs(const JetMatchSource& table2, std::span<const RowId> ids1,
                                  std::span<const RowId> ids2, std::size_t compared,
                                  std::span<std::size_t> differs, std::span<MatchRecord> out1,
                                  std::span<MatchRecord> out2) const {
    if (ids2.size() != ids1.size() || differs.size() < ids1.size() || out1.size() < ids1.size() ||
        out2.size() < ids1.size()) {
        throw std::invalid_argument("JetMatchSource::comparePairs: the lists differ in length");
    }
    if (compared > compared_.size() || compared > table2.compared_.size()) {
        throw DbError(err::ItemNotFound,
                      "Item not found in this collection: only " +
                          std::to_string(std::min(compared_.size(), table2.compared_.size())) +
                          " compared fields were given.");
    }
    // Below this many pairs a thread costs more than it saves.
    constexpr std::size_t kPerThread = 256;
    const std::size_t threads =
        pool_ != nullptr
            ? pool_->partsFor(ids1.size(), kPerThread)
            : std::max<std::size_t>(
                  1, std::min<std::size_t>(threads_, (ids1.size() + kPerThread - 1) / kPerThread));
    if (pairsWith_ != &table2) {
        pairReaders_.clear();
        pairsWith_ = &table2;
    }
    const std::size_t readers = pool_ != nullptr ? pool_->slots() : threads;
    while (pairReaders_.size() < readers) {
        pairReaders_.emplace_back(std::make_unique<Reader>(*this, true),
                                  std::make_unique<Reader>(table2, true));
    }
    auto part = [&](std::size_t t, std::size_t parts) {
        const jet::Pager::FrozenReads frozen(frozen_.get());
        const std::size_t r = pool_ != nullptr ? WorkerPool::slot() : t;
        Reader& reader1 = *pairReaders_[r].first;
        Reader& reader2 = *pairReaders_[r].second;
        reader1.forget();
        reader2.forget();
        const std::size_t first = ids1.size() * t / parts;
        const std::size_t end = ids1.size() * (t + 1) / parts;
        std::vector<std::uint32_t> pages1;
        std::vector<std::uint32_t> pages2;
        for (std::size_t i = first; i < end;) {
            // A group lies on at most so many pages of either table.
            const std::size_t stop =
                std::min(groupOf(ids1, i, end, pages1), groupOf(ids2, i, end, pages2));
            groupOf(ids1, i, stop, pages1);
            groupOf(ids2, i, stop, pages2);
            reader1.hold(pages1);
            reader2.hold(pages2);
            for (; i < stop; ++i) {
                differs[i] = reader1.firstDifference(reader2, fromId(ids1[i]), fromId(ids2[i]),
                                                     compared, out1[i], out2[i]);
            }
        }
        reader1.forget();
        reader2.forget();
    };
    runParts(threads, part);
}

void JetMatchSource::fetch(RowId id, MatchRecord& out) const {
    if (!reader_) {
        reader_ = std::make_unique<Reader>(*this, false);
    }
    const jet::Pager::FrozenReads frozen(frozen_.get());
    reader_->read(fromId(id), out);
}

} // namespace corvane::engine
