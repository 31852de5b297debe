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

void release(std::string& text, std::vector<std::uint32_t>& ends, std::vector<bool>& nulls) {
    std::string().swap(text);
    std::vector<std::uint32_t>().swap(ends);
    std::vector<bool>().swap(nulls);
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

// The rows of `table` in stored order, each turned into a Row by `make` (given the decoded
// values of `columns`) and handed to `emit`. Worker threads decode stretches of the table's
// pages while the calling thread hands on the rows of the stretches before, so the order is
// the stored one whatever the threads' timing; a damaged row ends the listing after the rows
// before it, as a plain scan does.
template <class Row, class Make, class Emit>
void eachRow(jet::JetDatabase& db, const jet::TableLayout& table, const std::vector<int>& columns,
             Make make, Emit emit) {
    jet::Pager& pager = db.pager();
    const jet::Format format = db.header().format;
    const std::vector<std::uint32_t> pages = jet::RowWalker::pages(pager, format, table);
    const std::size_t stretches = (pages.size() + kStretchPages - 1) / kStretchPages;
    const unsigned cpus = JetMatchSource::allowedCpus();
    const std::size_t workers = std::min({std::size_t{cpus > 1 ? cpus - 1 : 1}, kMaxWorkers,
                                          std::max<std::size_t>(1, stretches / 2)});

    // One worker's decoder and buffers.
    struct Decoder {
        jet::TextCodec codec;
        jet::LongValueReader longValues;
        jet::RowDecoder decoder;
        jet::Pager::StretchBuffers buffers;
        std::vector<jet::PagePtr> read;
        std::vector<Value> values;
        Decoder(jet::JetDatabase& d, const jet::TableLayout& t)
            : codec(d.header().format, d.header().codePage),
              longValues(d.pager(), d.header().format),
              decoder(t, d.header().format, codec, longValues) {}
    };
    struct Batch {
        std::vector<Row> rows;
        std::exception_ptr error;
    };
    std::vector<std::unique_ptr<Decoder>> decoders;
    for (std::size_t w = 0; w < workers; ++w) {
        decoders.push_back(std::make_unique<Decoder>(db, table));
    }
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
                                            d.decoder.decode(bytes, columns, d.values);
                                            out.rows.push_back(make(d.values));
                                        });
            }
        } catch (...) {
            out.error = std::current_exception();
        }
    };
    auto emitAll = [&](std::vector<Batch>& batches) {
        for (Batch& b : batches) {
            for (Row& r : b.rows) {
                emit(r);
            }
            if (b.error) {
                std::rethrow_exception(b.error);
            }
        }
    };
    std::vector<Batch> ready(workers);
    if (workers == 1) {
        for (std::size_t s = 0; s < stretches; ++s) {
            fill(*decoders.front(), s, ready.front());
            emitAll(ready);
        }
        return;
    }
    // A round is one stretch per worker: the next round is decoded while this one is handed on.
    WorkerPool pool(static_cast<unsigned>(workers + 1));
    std::vector<Batch> next(workers);
    const std::size_t rounds = (stretches + workers - 1) / workers;
    pool.run(workers, [&](std::size_t w) { fill(*decoders[w], w, ready[w]); });
    for (std::size_t r = 1; r < rounds; ++r) {
        pool.runAlongside(
            workers, [&](std::size_t w) { fill(*decoders[w], r * workers + w, next[w]); },
            [&] { emitAll(ready); });
        ready.swap(next);
    }
    emitAll(ready);
}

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
    struct ChangedRow {
        std::optional<std::string> key;
        std::optional<std::string> field;
    };
    eachRow<ChangedRow>(
        *jet, *changeField,
        {columnOf(*changeField, "KeyValue"), columnOf(*changeField, "FieldName")},
        [](std::vector<Value>& v) {
            return ChangedRow{textOrNull(v[0]), textOrNull(v[1])};
        },
        [&](const ChangedRow& r) { visitor.changedRecord(r.key, r.field); });
    // The added keys met while the deleted ones are listed are kept (up to a bound) to be
    // listed next, instead of reading the table once more.
    std::string kept;
    std::vector<std::uint32_t> keptEnds; // where each kept key ends in `kept`
    std::vector<bool> keptNull;
    bool keptAll = true;
    // A row of tAddDelete: its key, and whether Deleted is Yes, No or neither.
    enum class Side : std::uint8_t { Deleted, Added, Neither };
    struct KeyRow {
        std::optional<std::string> key;
        Side side;
    };
    const std::vector<int> keyColumns{keyColumn, deletedColumn};
    auto keyRow = [&](std::vector<Value>& v) {
        const Side side = isYes(v[1]) ? Side::Deleted : isNo(v[1]) ? Side::Added : Side::Neither;
        return KeyRow{side == Side::Neither ? std::nullopt : textOrNull(v[0]), side};
    };
    eachRow<KeyRow>(*jet, *addDelete, keyColumns, keyRow, [&](const KeyRow& r) {
        if (r.side == Side::Deleted) {
            visitor.deletedKey(r.key);
        } else if (keptAll && r.side == Side::Added) {
            const std::size_t size = r.key ? r.key->size() : 0;
            if (kept.size() + size + 8 * keptEnds.size() > keptBytes) {
                keptAll = false;
                release(kept, keptEnds, keptNull);
                return;
            }
            kept += r.key.value_or("");
            keptEnds.push_back(static_cast<std::uint32_t>(kept.size()));
            keptNull.push_back(!r.key);
        }
    });
    if (keptAll) {
        std::size_t from = 0;
        for (std::size_t i = 0; i < keptEnds.size(); ++i) {
            visitor.addedKey(
                keptNull[i] ? std::nullopt
                            : std::optional<std::string>(kept.substr(from, keptEnds[i] - from)));
            from = keptEnds[i];
        }
        return;
    }
    eachRow<KeyRow>(*jet, *addDelete, keyColumns, keyRow, [&](const KeyRow& r) {
        if (r.side == Side::Added) {
            visitor.addedKey(r.key);
        }
    });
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
