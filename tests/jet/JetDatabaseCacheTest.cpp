// The catalog and the table definitions a JetDatabase keeps between uses: whatever changes the
// pages they were read from (a row written by another handle on the same file, a catalog row
// written as a plain row, a rollback, the file cut short) is seen at the next look-up, with no
// reload; what no change touched is not read again, and what a change put back as it was is
// taken back instead of being read again.

#include "TestPaths.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/schema/SchemaWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;

class JetDatabaseCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = (dir_ / "cache.mdb").string();
        NewDatabase::create(path_);
        {
            auto db = JetDatabase::open(path_, Pager::Mode::ReadWrite);
            IndexUpkeep upkeep(db);
            SchemaWriter schema(db, &upkeep);
            schema.createTable("T", {{"Id", dbLong}, {"Name", dbText, 20}});
            schema.createTable("U", {{"Id", dbLong}});
        }
        // Two handles on one file share its Pager: `reader` keeps what it read, `writer`
        // changes pages under it.
        reader_ = JetDatabase::open(path_, Pager::Mode::ReadWrite);
        writer_ = JetDatabase::open(path_, Pager::Mode::ReadWrite);
        upkeep_ = std::make_unique<IndexUpkeep>(writer_);
    }
    void TearDown() override {
        upkeep_.reset();
        writer_.reset();
        reader_.reset();
        fs::remove_all(dir_);
    }

    // Renames a table by writing its catalog row as any other row.
    void renameInCatalog(const std::string& from, const std::string& to) {
        auto objects = writer_->findTable("MSysObjects");
        TableWriter w(writer_, objects);
        w.setObserver(upkeep_->observer());
        for (const CatalogEntry& e : writer_->tables()) {
            if (e.name == from) {
                std::vector<Value> row = w.readRow(e.catalogRow);
                row[static_cast<std::size_t>(objects->findColumn("Name"))] = Value::text(to);
                w.updateRow(e.catalogRow, std::move(row));
                return;
            }
        }
        FAIL() << "no catalog row for " << from;
    }

    void insertRows(const std::string& table, int count) {
        TableWriter w(writer_, writer_->findTable(table));
        for (int k = 0; k < count; ++k) {
            w.insertRow({Value::longInt(k), Value::text("n" + std::to_string(k))});
        }
    }

    fs::path dir_;
    std::string path_;
    std::shared_ptr<JetDatabase> reader_;
    std::shared_ptr<JetDatabase> writer_;
    std::unique_ptr<IndexUpkeep> upkeep_;
};

TEST_F(JetDatabaseCacheTest, ACatalogRowWrittenElsewhereIsSeenAndARollbackTakesItBack) {
    ASSERT_NE(reader_->findTable("T"), nullptr);
    Pager& pager = writer_->pager();
    pager.begin();
    renameInCatalog("T", "Renamed");
    EXPECT_EQ(reader_->findTable("T"), nullptr);
    auto renamed = reader_->findTable("renamed");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->name, "Renamed");
    EXPECT_EQ(renamed->findColumn("NAME"), 1);

    // Only the inner group is taken back, then the whole transaction.
    pager.begin();
    renameInCatalog("Renamed", "Again");
    EXPECT_NE(reader_->findTable("Again"), nullptr);
    pager.rollback();
    EXPECT_EQ(reader_->findTable("Again"), nullptr);
    EXPECT_NE(reader_->findTable("Renamed"), nullptr);
    pager.rollback();
    EXPECT_EQ(reader_->findTable("Renamed"), nullptr);
    EXPECT_NE(reader_->findTable("T"), nullptr);
}

TEST_F(JetDatabaseCacheTest, ARolledBackChangeTakesBackWhatWasReadBefore) {
    const CatalogEntry* catalog = reader_->tables().data();
    auto t = reader_->findTable("T");
    Pager& pager = writer_->pager();
    pager.begin();
    renameInCatalog("T", "Renamed");
    insertRows("Renamed", 2);
    ASSERT_NE(reader_->findTable("Renamed"), nullptr);
    EXPECT_EQ(reader_->findTable("Renamed")->rowCount, 2u);
    pager.rollback();
    // The pages hold again what they held: the catalog and T's definition read then come back.
    EXPECT_EQ(reader_->tables().data(), catalog);
    EXPECT_EQ(reader_->findTable("T"), t);
    EXPECT_EQ(reader_->findTable("Renamed"), nullptr);

    // A second change is seen as a change, not as the state taken back.
    pager.begin();
    renameInCatalog("T", "Other");
    EXPECT_NE(reader_->findTable("Other"), nullptr);
    EXPECT_EQ(reader_->findTable("T"), nullptr);
    pager.rollback();
}

TEST_F(JetDatabaseCacheTest, AFileCutShortUnderTheCatalogIsSeenAsAFreshOpenSeesIt) {
    const auto describe = [](JetDatabase& db) {
        std::string out;
        try {
            for (const CatalogEntry& e : db.tables()) {
                out += e.name + " " + std::to_string(e.defPage) + "\n";
            }
        } catch (const DbError& e) {
            out = std::string("refused: ") + e.what();
        }
        return out;
    };
    const std::string before = describe(*reader_);
    std::uint32_t last = 0;
    for (const CatalogEntry& e : reader_->tables()) {
        last = std::max(last, e.catalogRow.page);
    }
    upkeep_.reset();
    writer_.reset();
    // The last page holding catalog rows goes.
    fs::resize_file(path_, std::uintmax_t{last} * reader_->pager().pageSize());
    reader_->pager().reloadSize();
    std::string fresh;
    try {
        fresh = describe(*JetDatabase::open(path_));
    } catch (const DbError& e) {
        fresh = std::string("refused: ") + e.what();
    }
    EXPECT_NE(describe(*reader_), before);
    EXPECT_EQ(describe(*reader_), fresh);
}

TEST_F(JetDatabaseCacheTest, ACatalogChangeKeepsOnlyTheDefinitionsOfTheRowsItLeftAlone) {
    auto t = reader_->findTable("T");
    auto u = reader_->findTable("U");
    Pager& pager = writer_->pager();
    pager.begin();
    renameInCatalog("T", "Renamed");
    // T's definition pages did not change, but the one kept was made for the row's old name.
    auto renamed = reader_->findTable("Renamed");
    ASSERT_NE(renamed, nullptr);
    EXPECT_NE(renamed, t);
    EXPECT_EQ(renamed->name, "Renamed");
    EXPECT_EQ(reader_->findTable("U"), u);
    pager.rollback();
    auto back = reader_->findTable("T");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back, t); // taken back: its pages and its catalog row are as they were
    EXPECT_EQ(reader_->findTable("Renamed"), nullptr);
    EXPECT_EQ(reader_->findTable("U"), u);
}

TEST_F(JetDatabaseCacheTest, RowCountsFollowTheRowsWhileUntouchedTablesAreKept) {
    auto before = reader_->findTable("T");
    auto other = reader_->findTable("U");
    const CatalogEntry* catalog = reader_->tables().data();
    EXPECT_EQ(before->rowCount, 0u);

    Pager& pager = writer_->pager();
    pager.begin();
    insertRows("T", 3);
    EXPECT_EQ(reader_->findTable("T")->rowCount, 3u);
    EXPECT_EQ(before->rowCount, 0u); // a definition handed out stays as it was read
    pager.commit();
    EXPECT_EQ(reader_->findTable("t")->rowCount, 3u);

    pager.begin();
    insertRows("T", 2);
    EXPECT_EQ(reader_->findTable("T")->rowCount, 5u);
    pager.rollback();
    EXPECT_EQ(reader_->findTable("T")->rowCount, 3u);

    // Rows of T touch neither U's definition nor the catalog.
    EXPECT_EQ(reader_->findTable("U"), other);
    EXPECT_EQ(reader_->tables().data(), catalog);
}

TEST_F(JetDatabaseCacheTest, AReloadReadsEverythingAgain) {
    auto before = reader_->findTable("U");
    reader_->reload();
    auto after = reader_->findTable("U");
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->columns.size(), before->columns.size());
}

} // namespace
} // namespace corvane::jet
