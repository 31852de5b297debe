#include "db/jet/index/IndexSeek.h"

#include "core/DbError.h"
#include "core/FieldType.h"
#include "db/jet/index/IndexKey.h"
#include "db/jet/index/IndexPage.h"
#include "db/jet/index/IndexPageIterator.h"
#include "db/jet/index/TextCollation.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace corvane::jet {

namespace {

bool less(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The key of `values` (one per column of the index) as the index stores it; none when it cannot
// be made exactly.
std::optional<std::vector<std::uint8_t>> keyOf(JetDatabase& db, const TableLayout& table,
                                               const RealIndexDef& real,
                                               const std::vector<Value>& values) {
    const DatabaseHeader& header = db.header();
    const bool jet4 = header.format == Format::Jet4;
    try {
        std::optional<IndexKey> key;
        for (std::size_t k = 0; k < real.columns.size(); ++k) {
            const IndexColumn& ic = real.columns[k];
            if (ic.column < 0 || static_cast<std::size_t>(ic.column) >= table.columns.size()) {
                throw DbError(err::CorruptDatabase,
                              "An index of table '" + table.name + "' names a missing column.");
            }
            const ColumnDef& col = table.columns[static_cast<std::size_t>(ic.column)];
            if (!IndexKey::supports(col.type)) {
                return std::nullopt;
            }
            SortOrder order = jet4 ? SortOrder::GeneralLegacy : SortOrder::General97;
            if (col.type == dbText || col.type == dbMemo) {
                order = TextCollation::sortOrderFor(jet4, col.sortOrder, header.sortVersion);
            }
            if (!key) {
                key.emplace(order);
            }
            key->append({col.type, ic.ascending}, values[k]);
        }
        if (!key || !key->exact()) {
            return std::nullopt;
        }
        return key->bytes();
    } catch (const DbError& e) {
        if (e.number() == err::NotSupported || e.number() == err::TypeMismatch) {
            return std::nullopt;
        }
        throw;
    }
}

} // namespace

std::optional<std::size_t> IndexSeek::onColumn(const TableLayout& table, int position) {
    for (std::size_t i = 0; i < table.realIndexes.size(); ++i) {
        const auto& columns = table.realIndexes[i].columns;
        if (columns.size() == 1 && columns.front().column == position) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<RowId>> IndexSeek::find(JetDatabase& db, const TableLayout& table,
                                                  std::size_t realIndex, const Value& value) {
    if (table.realIndexes.at(realIndex).columns.size() != 1) {
        return std::nullopt;
    }
    return find(db, table, realIndex, std::vector<Value>{value});
}

std::optional<std::size_t> IndexSeek::onColumns(const TableLayout& table,
                                                const std::vector<int>& positions) {
    for (std::size_t i = 0; i < table.realIndexes.size(); ++i) {
        const auto& columns = table.realIndexes[i].columns;
        bool same = columns.size() == positions.size();
        for (std::size_t k = 0; same && k < positions.size(); ++k) {
            same = columns[k].column == positions[k];
        }
        if (same) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<RowId>> IndexSeek::find(JetDatabase& db, const TableLayout& table,
                                                  std::size_t realIndex,
                                                  const std::vector<Value>& values) {
    const RealIndexDef& real = table.realIndexes.at(realIndex);
    const bool anyNull =
        std::any_of(values.begin(), values.end(), [](const Value& v) { return v.isNull(); });
    const bool allNull =
        std::all_of(values.begin(), values.end(), [](const Value& v) { return v.isNull(); });
    if (real.columns.size() != values.size() || values.empty() || (allNull && real.ignoreNulls()) ||
        (anyNull && real.required())) {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> key = keyOf(db, table, real, values);
    if (!key) {
        return std::nullopt;
    }
    Pager& pager = db.pager();
    const Format format = db.header().format;
    std::unordered_set<std::uint32_t> seen;
    auto load = [&](std::uint32_t number) {
        if (number == 0 || !seen.insert(number).second) {
            throw DbError(err::CorruptDatabase, "The index tree of table '" + table.name +
                                                    "' is damaged near page " +
                                                    std::to_string(number) + ".");
        }
        return IndexPage::parse(*pager.read(number), number, format);
    };

    // Down the intermediate pages: each entry repeats the last entry below its child, so the
    // first entry not below the key leads to the first leaf that may hold it; past the last
    // entry, the tail page.
    IndexPage page = load(real.firstPage);
    std::size_t depth = 0;
    while (!page.leaf()) {
        if (++depth > IndexPageIterator::kMaxDepth) {
            throw DbError(err::CorruptDatabase,
                          "The index tree of table '" + table.name + "' is deeper than any index.");
        }
        const auto& entries = page.entries();
        auto at = std::find_if(entries.begin(), entries.end(),
                               [&](const IndexEntry& e) { return !less(e.key, *key); });
        page = load(at == entries.end() ? page.tailPage() : at->childPage);
    }

    // Along the leaves while the entries hold the key: one value may fill several leaves.
    std::vector<RowId> rows;
    for (;;) {
        for (const IndexEntry& e : page.entries()) {
            if (e.key == *key) {
                rows.push_back(e.row);
            }
        }
        if (page.entries().empty() || page.entries().back().key != *key || page.nextPage() == 0) {
            break;
        }
        page = load(page.nextPage());
        if (!page.leaf()) {
            throw DbError(err::CorruptDatabase, "The index tree of table '" + table.name +
                                                    "' links a leaf to page " +
                                                    std::to_string(page.number()) + ".");
        }
    }
    return rows;
}

} // namespace corvane::jet
