#include "db/jet/index/IndexSeek.h"
#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/schema/TableLayout.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

using corvane::DbError;
using corvane::Value;
using namespace corvane::jet;

namespace {

struct Counts {
    std::size_t indexes = 0;
    std::size_t seeks = 0;
    std::size_t inexact = 0;
};

// Every row's values of the index's columns, sought through the index, find that row; every row
// found holds values that sort as the same key (checked by seeking from them in turn).
void checkIndex(JetDatabase& db, const std::shared_ptr<const TableLayout>& table, std::size_t real,
                const std::string& where, Counts& counts) {
    std::vector<int> columns;
    for (const IndexColumn& c : table->realIndexes[real].columns) {
        columns.push_back(c.column);
    }
    const auto over = IndexSeek::onColumns(*table, columns); // the first over these columns
    ASSERT_TRUE(over.has_value()) << where;
    ASSERT_LE(*over, real) << where;
    ASSERT_EQ(table->realIndexes[*over].columns.size(), columns.size()) << where;
    TableScanner scan = db.scan(table, columns);
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::vector<Value>> values;
    while (scan.next()) {
        auto& row = values[{scan.rowId().page, scan.rowId().row}];
        for (std::size_t k = 0; k < columns.size(); ++k) {
            row.push_back(scan.value(k));
        }
    }
    ++counts.indexes;
    for (const auto& [id, value] : values) {
        auto found = IndexSeek::find(db, *table, real, value);
        const bool allNull =
            std::all_of(value.begin(), value.end(), [](const Value& v) { return v.isNull(); });
        if (allNull && (table->realIndexes[real].flags & 0x02) != 0) {
            EXPECT_FALSE(found) << where << ": an index without Nulls has none to find";
            continue;
        }
        if (!found) {
            ++counts.inexact;
            continue;
        }
        ++counts.seeks;
        const RowId want{id.first, id.second};
        ASSERT_NE(std::find(found->begin(), found->end(), want), found->end())
            << where << ": the row at " << id.first << "/" << id.second << " was not found";
        for (const RowId& other : *found) {
            auto it = values.find({other.page, other.row});
            ASSERT_NE(it, values.end()) << where << ": found a row the table does not have";
            auto back = IndexSeek::find(db, *table, real, it->second);
            if (!back) {
                continue;
            }
            ASSERT_NE(std::find(back->begin(), back->end(), want), back->end())
                << where << ": a row found holds a value of another key";
        }
    }
}

} // namespace

TEST(IndexSeekTest, EveryRowOfEveryFixtureIndexIsFoundByItsValue) {
    Counts counts;
    for (const auto& path : corvane::test::allFixtureFiles()) {
        std::shared_ptr<JetDatabase> db;
        try {
            db = JetDatabase::open(path.string());
        } catch (const DbError&) {
            continue; // files the reader refuses are the damage tests' concern
        }
        for (const CatalogEntry& entry : db->tables()) {
            if (entry.type != 1) {
                continue;
            }
            auto table = db->tableDef(entry);
            for (std::size_t i = 0; i < table->realIndexes.size(); ++i) {
                if (table->rowCount > 5000) {
                    continue;
                }
                checkIndex(*db, table, i,
                           path.filename().string() + " " + table->name + " index " +
                               std::to_string(i),
                           counts);
            }
        }
    }
    std::cout << "[ sought   ] " << counts.seeks << " values in " << counts.indexes << " indexes, "
              << counts.inexact << " without an exact key\n";
    EXPECT_GT(counts.indexes, 50u);
    EXPECT_GT(counts.seeks, 2000u);
}

TEST(IndexSeekTest, KeysOverManyLeavesAndAbsentValues) {
    auto db =
        JetDatabase::open((corvane::test::fixturesDir() / "generated/unicode-keys.mdb").string());
    struct Case {
        const char* table;
        Value absent;
    };
    const Case cases[] = {
        {"Longs", Value::longInt(123456781)},
        {"Words", Value::text("no such word here at all")},
    };
    for (const Case& c : cases) {
        auto table = db->findTable(c.table);
        ASSERT_TRUE(table) << c.table;
        int key = -1;
        for (const IndexDef& x : table->indexes) {
            if (x.primary()) {
                key =
                    table->realIndexes.at(static_cast<std::size_t>(x.realIndex)).columns[0].column;
            }
        }
        auto real = IndexSeek::onColumn(*table, key);
        ASSERT_TRUE(real) << c.table;
        TableScanner scan = db->scan(table, {key});
        std::vector<Value> keys;
        while (scan.next()) {
            keys.push_back(scan.value(0));
        }
        ASSERT_GT(keys.size(), 100u);
        std::size_t found = 0;
        for (const Value& k : keys) {
            auto rows = IndexSeek::find(*db, *table, *real, k);
            ASSERT_TRUE(rows);
            EXPECT_EQ(rows->size(), 1u) << c.table;
            found += rows->size();
        }
        EXPECT_EQ(found, keys.size());
        auto none = IndexSeek::find(*db, *table, *real, c.absent);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty()) << c.table;
        // A value of another type than the column's is no key of it.
        EXPECT_FALSE(IndexSeek::find(*db, *table, *real, Value::binary({1, 2, 3})).has_value());
    }
}

// A damaged tree is an error, not a crash or a walk without end.
TEST(IndexSeekTest, ADamagedTreeIsAnError) {
    const auto path = corvane::test::copyFixture(
        corvane::test::fixturesDir() / "generated/unicode-keys.mdb", "IndexSeekDamage");
    std::uint32_t root = 0;
    std::size_t real = 0;
    {
        auto db = JetDatabase::open(path.string());
        auto table = db->findTable("Longs");
        for (const IndexDef& x : table->indexes) {
            if (x.primary()) {
                real = static_cast<std::size_t>(x.realIndex);
            }
        }
        root = table->realIndexes.at(real).firstPage;
    }
    {
        // The root page becomes a data page.
        std::FILE* f = std::fopen(path.string().c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(root) * 4096, SEEK_SET);
        std::fputc(0x01, f);
        std::fclose(f);
    }
    auto db = JetDatabase::open(path.string());
    auto table = db->findTable("Longs");
    EXPECT_THROW(IndexSeek::find(*db, *table, real, Value::longInt(1)), DbError);
}
