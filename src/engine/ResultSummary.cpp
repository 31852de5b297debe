#include "engine/ResultSummary.h"

#include "core/DbError.h"
#include "db/Database.h"
#include "db/JetStorage.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/rows/LongValueReader.h"
#include "db/jet/rows/RowDecoder.h"
#include "db/jet/rows/RowWalker.h"
#include "db/jet/rows/TextCodec.h"
#include "engine/JetMatchSource.h"
#include "engine/WorkerPool.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace corvane::engine {

namespace {

using db::RecordsetType;

std::optional<std::string> textOrNull(const Value& v) {
    if (v.isNull()) {
        return std::nullopt;
    }
    return v.isText() ? v.asText() : v.debugString();
}

std::string caption(long count, const char* some, const char* none) {
    return count > 0 ? std::to_string(count) + some : none;
}

// The rows of a read-only snapshot: none, or all of them once it has moved to the last.
long countOf(db::Database& db, const std::string& source) {
    db::Recordset rs = db.openRecordset(source, RecordsetType::Snapshot);
    if (rs.eof()) {
        return 0;
    }
    rs.moveLast();
    return rs.recordCount();
}

// The first column (and the second, when asked) of every row of a record list's source.
template <class F> void listOf(db::Database& db, const std::string& source, F&& take) {
    for (db::Recordset rs = db.openRecordset(source, RecordsetType::Snapshot); !rs.eof();
         rs.moveNext()) {
        take(rs);
    }
}

// How many pages of a table one worker decodes at a time, and at most how many workers do.
constexpr std::size_t kStretchPages = 16;
constexpr std::size_t kMaxWorkers = 16;
// Stretches decoded per worker in a round, taken in turn by whichever thread is free: a thread
// slow to wake leaves its share to the others rather than hold up the round.
constexpr std::size_t kStretchesPerWorker = 4;

// One worker's decoder and buffers.
struct Decoder {
    jet::TextCodec codec;
    jet::LongValueReader longValues;
    jet::RowDecoder decoder;
    jet::Pager::StretchBuffers buffers;
    std::vector<jet::PagePtr> read;
    std::vector<jet::RowDecoder::Cell> cells;
    std::string text;
    Decoder(jet::JetDatabase& d, const jet::TableLayout& t)
        : codec(d.header().format, d.header().codePage), longValues(d.pager(), d.header().format),
          decoder(t, d.header().format, codec, longValues) {}

    // Whether a located cell is Null (a Yes/No cell never is: `present` is its value).
    static bool isNull(const jet::RowDecoder::Cell& cell) {
        return !cell.present && cell.column->type != dbBoolean;
    }
    // Appends the text of a located cell (nothing for Null) as textOrNull() spells it.
    void appendText(const jet::RowDecoder::Cell& cell, std::string& out) {
        if (isNull(cell)) {
            return;
        }
        if (cell.column->type == dbText) {
            codec.decodeInto(cell.bytes, text);
            out += text;
            return;
        }
        const Value v = decoder.value(cell);
        out += v.isText() ? v.asText() : v.debugString();
    }
};

// The rows of `table` in stored order, each added to a batch of Rows by `add` (given the
// worker's Decoder with the row's cells of `columns` located), the batches handed to `emit` one
// after the other. Worker threads decode stretches of the table's pages while the calling thread
// hands on the rows of the stretches before, so the order is the stored one whatever the threads'
// timing; a damaged row ends the listing after the rows before it, as a plain scan does. Rows has
// clear().
template <class Rows, class Add, class Emit>
void eachRow(jet::JetDatabase& db, const jet::TableLayout& table, const std::vector<int>& columns,
             Add add, Emit emit) {
    jet::Pager& pager = db.pager();
    const jet::Format format = db.header().format;
    const std::vector<std::uint32_t> pages = jet::RowWalker::pages(pager, format, table);
    const std::size_t stretches = (pages.size() + kStretchPages - 1) / kStretchPages;
    const unsigned cpus = JetMatchSource::allowedCpus();
    const std::size_t workers = std::min({std::size_t{cpus > 1 ? cpus - 1 : 1}, kMaxWorkers,
                                          std::max<std::size_t>(1, stretches / 2)});

    struct Batch {
        Rows rows;
        std::exception_ptr error;
    };
    std::vector<std::unique_ptr<Decoder>> decoders;
    auto fill = [&](Decoder& d, std::size_t stretch, Batch& out) {
        out.rows.clear();
        out.error = nullptr;
        if (stretch >= stretches) {
            return;
        }
        try {
            const std::size_t first = stretch * kStretchPages;
            const std::size_t count = std::min(kStretchPages, pages.size() - first);
            pager.readStretch(pages.data() + first, count, d.buffers, d.read);
            for (std::size_t i = 0; i < count; ++i) {
                jet::RowWalker::eachRow(pager, format, table.defPage, d.read[i], pages[first + i],
                                        [&](std::uint16_t, jet::ByteView bytes) {
                                            d.decoder.locate(bytes, columns, d.cells);
                                            add(d, out.rows);
                                        });
            }
        } catch (...) {
            out.error = std::current_exception();
        }
    };
    auto emitAll = [&](std::vector<Batch>& batches) {
        for (Batch& b : batches) {
            emit(b.rows);
            if (b.error) {
                std::rethrow_exception(b.error);
            }
        }
    };
    if (workers == 1) {
        std::vector<Batch> ready(1);
        decoders.push_back(std::make_unique<Decoder>(db, table));
        for (std::size_t s = 0; s < stretches; ++s) {
            fill(*decoders.front(), s, ready.front());
            emitAll(ready);
        }
        return;
    }
    // A round is a few stretches per worker: the next round is decoded while this one is handed
    // on. Part p of each round decodes with decoder p (the rounds follow each other).
    WorkerPool pool(static_cast<unsigned>(workers + 1));
    const std::size_t perRound = std::min(stretches, workers * kStretchesPerWorker);
    for (std::size_t p = 0; p < perRound; ++p) {
        decoders.push_back(std::make_unique<Decoder>(db, table));
    }
    std::vector<Batch> ready(perRound);
    std::vector<Batch> next(perRound);
    const std::size_t rounds = (stretches + perRound - 1) / perRound;
    auto part = [&](std::size_t r, std::vector<Batch>& out) {
        return [&, r](std::size_t p) { fill(*decoders[p], r * perRound + p, out[p]); };
    };
    pool.run(perRound, part(0, ready));
    for (std::size_t r = 1; r < rounds; ++r) {
        pool.runAlongside(perRound, part(r, next), [&] { emitAll(ready); });
        ready.swap(next);
    }
    emitAll(ready);
}

// The rows of tAddDelete a batch at a time: their keys packed in one text, and whether
// Deleted is Yes, No or neither (a row of neither kind is listed nowhere).
enum class Side : std::uint8_t { Deleted, Added, Neither };
struct KeyRows {
    std::string text;
    std::vector<std::uint32_t> ends; // where each row's key ends in `text`
    std::vector<std::uint8_t> nulls; // 1 where it is Null
    std::vector<Side> sides;
    void clear() {
        text.clear();
        ends.clear();
        nulls.clear();
        sides.clear();
    }
    // The text of a located cell, or Null, without a side.
    void add(Decoder& d, const jet::RowDecoder::Cell& cell) {
        d.appendText(cell, text);
        ends.push_back(static_cast<std::uint32_t>(text.size()));
        nulls.push_back(Decoder::isNull(cell) ? 1 : 0);
    }
    // The rows [first, end), all of one side, as the visitor takes them.
    ResultSummary::Visitor::Keys keys(std::size_t first, std::size_t end) const {
        const auto n = static_cast<std::ptrdiff_t>(end - first);
        const auto at = static_cast<std::ptrdiff_t>(first);
        return {text, std::span<const std::uint32_t>(ends.data() + at, static_cast<std::size_t>(n)),
                std::span<const std::uint8_t>(nulls.data() + at, static_cast<std::size_t>(n)),
                first == 0 ? 0 : ends[first - 1]};
    }
    // Hands each stretch of rows of one side to `take` (side, first, end).
    template <class F> void eachStretch(F&& take) const {
        for (std::size_t first = 0; first < sides.size();) {
            std::size_t end = first + 1;
            while (end < sides.size() && sides[end] == sides[first]) {
                ++end;
            }
            take(sides[first], first, end);
            first = end;
        }
    }
};
} // namespace

ResultSummary ResultSummary::read(const std::string& path) {
    // The Results window's connection of its own, and its three counts.
    auto db = db::Database::open(path);
    ResultSummary s;
    s.changed = countOf(*db, "tChange");
    s.deleted = countOf(*db, "Select * from tAddDelete where (Deleted=Yes);");
    s.added = countOf(*db, "Select * from tAddDelete where (Deleted=No);");

    // The record list windows' sources.
    listOf(*db, "SELECT tChangeField.KeyValue, tChangeField.FieldName FROM tChangeField;",
           [&](db::Recordset& rs) {
               s.changedRecords.push_back({textOrNull(rs.value(0)), textOrNull(rs.value(1))});
           });
    listOf(*db, "SELECT tAddDelete.KeyValue FROM tAddDelete WHERE (((tAddDelete.Deleted)=Yes));",
           [&](db::Recordset& rs) { s.deletedKeys.push_back(textOrNull(rs.value(0))); });
    listOf(*db, "SELECT tAddDelete.KeyValue FROM tAddDelete WHERE (((tAddDelete.Deleted)=No));",
           [&](db::Recordset& rs) { s.addedKeys.push_back(textOrNull(rs.value(0))); });
    return s;
}

void ResultSummary::visit(const std::string& path, Visitor& visitor, std::size_t keptBytes) {
    visitTables(path, std::nullopt, visitor, keptBytes);
}

void ResultSummary::visit(const std::string& path, const Counts& known, Visitor& visitor,
                          std::size_t keptBytes) {
    visitTables(path, known, visitor, keptBytes);
}

void ResultSummary::visitTables(const std::string& path, const std::optional<Counts>& known,
                                Visitor& visitor, std::size_t keptBytes) {
    auto db = db::Database::open(path, db::Database::Mode::ReadOnly);
    db::JetStorage& storage = db->storage();
    auto jet = storage.jetShared();
    auto tableOf = [&](const char* name) {
        auto t = storage.tableDef(name);
        if (!t) {
            throw DbError(err::TableNotFound,
                          "The Microsoft Jet database engine cannot find the input table or "
                          "query '" +
                              std::string(name) +
                              "'. Make sure it exists and that its name is spelled correctly.");
        }
        return t;
    };
    auto columnOf = [](const jet::TableLayout& t, const char* name) {
        const int c = t.findColumn(name);
        if (c < 0) {
            throw DbError(err::UnknownName,
                          "The work table " + t.name + " has no field " + name + ".");
        }
        return c;
    };
    auto change = tableOf("tChange");
    auto changeField = tableOf("tChangeField");
    auto addDelete = tableOf("tAddDelete");
    const int deletedColumn = columnOf(*addDelete, "Deleted");
    const int keyColumn = columnOf(*addDelete, "KeyValue");
    auto isYes = [](const Value& v) { return v.type() == ValueType::Boolean && v.asBool(); };
    auto isNo = [](const Value& v) { return v.type() == ValueType::Boolean && !v.asBool(); };
    auto sideOf = [&](const Value& v) {
        return isYes(v) ? Side::Deleted : isNo(v) ? Side::Added : Side::Neither;
    };

    if (known) {
        visitor.counts(known->changed, known->deleted, known->added);
    } else {
        long changed = 0;
        for (jet::TableScanner scan = jet->scan(change, {}); scan.next();) {
            ++changed;
        }
        long deleted = 0;
        long added = 0;
        for (jet::TableScanner scan = jet->scan(addDelete, {deletedColumn}); scan.next();) {
            deleted += isYes(scan.value(0)) ? 1 : 0;
            added += isNo(scan.value(0)) ? 1 : 0;
        }
        visitor.counts(changed, deleted, added);
    }
    // Each row's key and field name in turn.
    eachRow<KeyRows>(
        *jet, *changeField,
        {columnOf(*changeField, "KeyValue"), columnOf(*changeField, "FieldName")},
        [](Decoder& d, KeyRows& rows) {
            rows.add(d, d.cells[0]);
            rows.add(d, d.cells[1]);
        },
        [&](const KeyRows& rows) {
            if (!rows.ends.empty()) {
                visitor.changedRecords(rows.keys(0, rows.ends.size()));
            }
        });

    const std::vector<int> keyColumns{keyColumn, deletedColumn};
    auto keyRow = [&](Decoder& d, KeyRows& rows) {
        const jet::RowDecoder::Cell& deleted = d.cells[1];
        const Side side = deleted.column->type == dbBoolean
                              ? (deleted.present ? Side::Deleted : Side::Added)
                              : sideOf(d.decoder.value(deleted));
        const bool null = side == Side::Neither || Decoder::isNull(d.cells[0]);
        if (!null) {
            d.appendText(d.cells[0], rows.text);
        }
        rows.ends.push_back(static_cast<std::uint32_t>(rows.text.size()));
        rows.nulls.push_back(null ? 1 : 0);
        rows.sides.push_back(side);
    };
    // The added keys met while the deleted ones are listed are kept (up to a bound) to be
    // listed next, instead of reading the table once more.
    std::string kept;
    std::vector<std::uint32_t> keptEnds; // where each kept key ends in `kept`
    std::vector<std::uint8_t> keptNull;
    bool keptAll = true;
    // A stretch of keys is kept in one go, as they lie together in its text. The bound counts
    // the keys' bytes and 8 a key before it; met by any key of the stretch, it is met by the
    // last.
    auto keep = [&](const Visitor::Keys& keys) {
        const std::size_t n = keys.size();
        if (!keptAll || n == 0) {
            return;
        }
        const std::string_view bytes = keys.text.substr(keys.from, keys.ends[n - 1] - keys.from);
        if (kept.size() + bytes.size() + 8 * (keptEnds.size() + n - 1) > keptBytes) {
            keptAll = false;
            std::string().swap(kept);
            std::vector<std::uint32_t>().swap(keptEnds);
            std::vector<std::uint8_t>().swap(keptNull);
            return;
        }
        const auto at = static_cast<std::uint32_t>(kept.size());
        kept += bytes;
        for (const std::uint32_t end : keys.ends) {
            keptEnds.push_back(at + (end - keys.from));
        }
        keptNull.insert(keptNull.end(), keys.nulls.begin(), keys.nulls.end());
    };
    eachRow<KeyRows>(*jet, *addDelete, keyColumns, keyRow, [&](const KeyRows& rows) {
        rows.eachStretch([&](Side side, std::size_t first, std::size_t end) {
            if (side == Side::Deleted) {
                visitor.deletedKeys(rows.keys(first, end));
            } else if (side == Side::Added && keptAll) {
                keep(rows.keys(first, end));
            }
        });
    });
    if (keptAll) {
        if (!keptEnds.empty()) {
            visitor.addedKeys({kept, keptEnds, keptNull, 0});
        }
        return;
    }
    eachRow<KeyRows>(*jet, *addDelete, keyColumns, keyRow, [&](const KeyRows& rows) {
        rows.eachStretch([&](Side side, std::size_t first, std::size_t end) {
            if (side == Side::Added) {
                visitor.addedKeys(rows.keys(first, end));
            }
        });
    });
}

void ResultSummary::Visitor::changedRecords(const Keys& texts) {
    auto text = [&](std::size_t i) {
        return texts.isNull(i) ? std::nullopt : std::optional<std::string>(texts.at(i));
    };
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
        changedRecord(text(i), text(i + 1));
    }
}

void ResultSummary::Visitor::deletedKeys(const Keys& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        deletedKey(keys.isNull(i) ? std::nullopt : std::optional<std::string>(keys.at(i)));
    }
}

void ResultSummary::Visitor::addedKeys(const Keys& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        addedKey(keys.isNull(i) ? std::nullopt : std::optional<std::string>(keys.at(i)));
    }
}

std::string ResultSummary::changedCaption() const {
    return caption(changed, " &Changed Records", "No records changed");
}

std::string ResultSummary::deletedCaption() const {
    return caption(deleted, " &Deleted Records", "No deleted records");
}

std::string ResultSummary::addedCaption() const {
    return caption(added, " &Added Records", "No added records");
}

std::string ResultSummary::plain(const std::string& caption) {
    std::string out;
    for (char c : caption) {
        if (c != '&') {
            out += c;
        }
    }
    return out;
}

} // namespace corvane::engine
