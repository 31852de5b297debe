#include "engine/ResultSummary.h"

#include "core/DbError.h"
#include "db/Database.h"
#include "db/JetStorage.h"
#include "db/jet/JetDatabase.h"

#include <cstdint>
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
    for (jet::TableScanner scan = jet->scan(changeField, {columnOf(*changeField, "KeyValue"),
                                                          columnOf(*changeField, "FieldName")});
         scan.next();) {
        visitor.changedRecord(textOrNull(scan.value(0)), textOrNull(scan.value(1)));
    }
    // The added keys met while the deleted ones are listed are kept (up to a bound) to be
    // listed next, instead of reading the table once more.
    std::string kept;
    std::vector<std::uint32_t> keptEnds; // where each kept key ends in `kept`
    std::vector<bool> keptNull;
    bool keptAll = true;
    for (jet::TableScanner scan = jet->scan(addDelete, {keyColumn, deletedColumn}); scan.next();) {
        if (isYes(scan.value(1))) {
            visitor.deletedKey(textOrNull(scan.value(0)));
        } else if (keptAll && isNo(scan.value(1))) {
            const std::optional<std::string> key = textOrNull(scan.value(0));
            const std::size_t size = key ? key->size() : 0;
            if (kept.size() + size + 8 * keptEnds.size() > keptBytes) {
                keptAll = false;
                release(kept, keptEnds, keptNull);
                continue;
            }
            kept += key.value_or("");
            keptEnds.push_back(static_cast<std::uint32_t>(kept.size()));
            keptNull.push_back(!key);
        }
    }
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
    for (jet::TableScanner scan = jet->scan(addDelete, {keyColumn, deletedColumn}); scan.next();) {
        if (isNo(scan.value(1))) {
            visitor.addedKey(textOrNull(scan.value(0)));
        }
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
