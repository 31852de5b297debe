#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexKey.h"
#include "db/jet/index/IndexPageIterator.h"
#include "db/jet/schema/TableLayout.h"

#include "IndexTestSupport.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>

using corvane::DbError;
using corvane::Value;
using namespace corvane::jet;
using enum corvane::FieldType;
using corvane::test::toHex;

namespace {

struct RowKey {
    std::vector<std::uint8_t> key;
    bool exact = true;
    bool allNull = true;
    bool seen = false;
};

struct RowOrder {
    bool operator()(const RowId& a, const RowId& b) const {
        return a.page != b.page ? a.page < b.page : a.row < b.row;
    }
};

struct IndexReport {
    std::size_t compared = 0;
    std::size_t skipped = 0;
    std::vector<std::string> skips;    // unsupported indexes, and why
    std::vector<std::string> failures; // supported indexes that differ from the file
};

// Rebuilds every entry of one real index from the table's rows and compares it, entry by entry,
// with what the index pages hold.
void checkIndex(JetDatabase& db, const std::shared_ptr<const TableLayout>& table, std::size_t which,
                const std::string& where, IndexReport& report) {
    const RealIndexDef& index = table->realIndexes[which];
    const bool jet4 = db.header().format == Format::Jet4;
    std::vector<IndexKeyColumn> columns;
    std::vector<int> positions;
    SortOrder textOrder = jet4 ? SortOrder::GeneralLegacy : SortOrder::General97;
    for (const IndexColumn& ic : index.columns) {
        const ColumnDef& col = table->columns.at(static_cast<std::size_t>(ic.column));
        if (!IndexKey::supports(col.type)) {
            report.skips.push_back(where + ": column " + col.name + " of type " +
                                   std::to_string(col.type) + " not supported");
            ++report.skipped;
            return;
        }
        if (col.type == dbText || col.type == dbMemo) {
            try {
                textOrder =
                    TextCollation::sortOrderFor(jet4, col.sortOrder, db.header().sortVersion);
            } catch (const DbError& e) {
                report.skips.push_back(where + ": " + e.text());
                ++report.skipped;
                return;
            }
        }
        columns.push_back({col.type, ic.ascending});
        positions.push_back(ic.column);
    }

    std::map<RowId, RowKey, RowOrder> rows;
    TableScanner scan = db.scan(table, positions);
    while (scan.next()) {
        IndexKey key(textOrder);
        RowKey rk;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const Value& v = scan.value(i);
            rk.allNull = rk.allNull && v.isNull();
            key.append(columns[i], v);
        }
        rk.key = key.bytes();
        rk.exact = key.exact();
        rows[scan.rowId()] = std::move(rk);
    }

    const bool ignoreNulls = (index.flags & 0x02) != 0;
    std::size_t entries = 0;
    std::size_t inexact = 0;
    std::ostringstream bad;
    int badCount = 0;
    IndexPageIterator it(db.pager(), db.header().format, index.firstPage);
    while (it.next()) {
        const IndexEntry& e = it.entry();
        ++entries;
        auto found = rows.find(e.row);
        if (found == rows.end()) {
            if (badCount++ < 3) {
                bad << " entry for missing row " << e.row.page << ":" << int(e.row.row);
            }
            continue;
        }
        RowKey& rk = found->second;
        if (rk.seen && badCount++ < 3) {
            bad << " row " << e.row.page << ":" << int(e.row.row) << " indexed twice";
        }
        rk.seen = true;
        if (!rk.exact) {
            ++inexact;
            continue;
        }
        if (rk.key != e.key && badCount++ < 3) {
            bad << " row " << e.row.page << ":" << int(e.row.row) << " ours " << toHex(rk.key)
                << " file " << toHex(e.key);
        }
    }
    for (const auto& [id, rk] : rows) {
        if (!rk.seen && !(ignoreNulls && rk.allNull) && badCount++ < 3) {
            bad << " row " << id.page << ":" << int(id.row) << " has no entry";
        }
    }
    if (inexact > 0) {
        report.skips.push_back(where + ": " + std::to_string(inexact) +
                               " entries with characters the sort order cannot encode exactly");
    }
    if (badCount > 0) {
        report.failures.push_back(where + " (" + std::to_string(badCount) +
                                  " differences):" + bad.str());
    }
    ++report.compared;
}

} // namespace

// For every index of every fixture, the keys we build from the rows equal the keys in the
// index pages, entry by entry, and every entry points at the row it was built from.
TEST(IndexFixtureTest, RebuiltKeysEqualTheStoredIndexEntries) {
    IndexReport report;
    std::size_t files = 0;
    for (const auto& path : corvane::test::allFixtureFiles()) {
        std::shared_ptr<JetDatabase> db;
        try {
            db = JetDatabase::open(path.string());
        } catch (const DbError& e) {
            report.skips.push_back(path.filename().string() + ": cannot open: " + e.text());
            continue;
        }
        ++files;
        for (const CatalogEntry& entry : db->tables()) {
            if (entry.type != 1) {
                continue; // linked tables have no local indexes
            }
            std::shared_ptr<const TableLayout> table = db->tableDef(entry);
            for (std::size_t i = 0; i < table->realIndexes.size(); ++i) {
                std::string where =
                    path.filename().string() + " " + table->name + " index " + std::to_string(i);
                try {
                    checkIndex(*db, table, i, where, report);
                } catch (const DbError& e) {
                    report.failures.push_back(where + ": " + e.text());
                }
            }
        }
    }
    for (const auto& s : report.skips) {
        std::cout << "[ skipped  ] " << s << "\n";
    }
    for (const auto& f : report.failures) {
        ADD_FAILURE() << f;
    }
    std::cout << "[ compared ] " << report.compared << " indexes in " << files << " files, "
              << report.skipped << " not supported\n";
    EXPECT_GT(files, 20u);
    EXPECT_GT(report.compared, 100u);
}
