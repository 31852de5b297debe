// Index upkeep on copies of real files: unique and Null rules as rows are written, the rebuild
// of changed tables' indexes before the commit, and the index checker that proves the result.

#include "db/jet/index/IndexUpkeep.h"
#include "OtherReaders.h"
#include "TestPaths.h"
#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/index/IndexPageIterator.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/schema/SchemaWriter.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/UsageMap.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;

std::vector<char> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) {
        s += l + "\n";
    }
    return s;
}

// Every index of every table is what the rows give, read in a fresh handle.
void expectIndexesRight(const fs::path& file) {
    auto db = JetDatabase::open(file.string());
    db->reload();
    std::vector<std::string> problems = IndexChecker::checkAll(*db);
    EXPECT_TRUE(problems.empty()) << file << "\n" << joined(problems);
}

// The values of one column of a table, as our reader, mdb-reader and mdbtools see them (each
// sorted, as texts); the other readers' lists are empty when they are not installed.
struct Seen {
    std::vector<std::string> ours, mdbReader, mdbtools;
    bool haveMdbReader = false, haveMdbtools = false;
};

std::string asText(const Value& v) {
    if (v.isNull()) {
        return "";
    }
    if (v.type() == ValueType::Text || v.type() == ValueType::Memo) {
        return v.asText();
    }
    return std::to_string(v.asInt());
}

Seen columnEverywhere(const fs::path& file, const std::string& table, const std::string& column) {
    Seen s;
    {
        auto db = JetDatabase::open(file.string());
        auto t = db->findTable(table);
        TableScanner scan = db->scan(t, {t->findColumn(column)});
        while (scan.next()) {
            s.ours.push_back(asText(scan.value(0)));
        }
    }
    if (test::haveMdbReader()) {
        std::string out;
        EXPECT_TRUE(test::runCommand(
            "node '" + test::mdbDumpScript() + "' '" + file.string() + "' '" + table + "'", out))
            << out;
        s.haveMdbReader = true;
        for (const auto& row : nlohmann::json::parse(out)) {
            const auto& v = row.at(column);
            s.mdbReader.push_back(v.is_null()     ? std::string()
                                  : v.is_string() ? v.get<std::string>()
                                                  : std::to_string(v.get<std::int64_t>()));
        }
    }
    if (test::haveCommand("mdb-sql")) {
        // No header, footer or frame: a blank line, then one value per line.
        std::string out;
        EXPECT_TRUE(test::runCommand("printf 'select [" + column + "] from [" + table +
                                         "]\\ngo\\n' | mdb-sql -H -F -P '" + file.string() + "'",
                                     out));
        s.haveMdbtools = true;
        if (!out.empty() && out[0] == '\n') {
            out.erase(0, 1);
        }
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        std::size_t at = 0;
        while (at <= out.size() && !out.empty()) {
            std::size_t end = out.find('\n', at);
            s.mdbtools.push_back(out.substr(at, end == std::string::npos ? end : end - at));
            if (end == std::string::npos) {
                break;
            }
            at = end + 1;
        }
    }
    std::sort(s.ours.begin(), s.ours.end());
    std::sort(s.mdbReader.begin(), s.mdbReader.end());
    std::sort(s.mdbtools.begin(), s.mdbtools.end());
    return s;
}

void expectReadersAgree(const fs::path& file, const std::string& table, const std::string& col) {
    Seen s = columnEverywhere(file, table, col);
    if (!s.haveMdbReader || !s.haveMdbtools) {
        if (test::inCi()) {
            FAIL() << "mdb-reader and mdbtools are needed in CI";
        }
        std::cout << "[ skipped  ] other readers not installed\n";
    }
    if (s.haveMdbReader) {
        EXPECT_EQ(s.mdbReader, s.ours) << "mdb-reader, " << table;
    }
    if (s.haveMdbtools) {
        EXPECT_EQ(s.mdbtools, s.ours) << "mdbtools, " << table;
    }
}

// A copy of a fixture opened for writing, with upkeep attached to writers made through it.
class IndexUpkeepTest : public ::testing::Test {
protected:
    fs::path copy(const std::string& fixture) {
        file = test::copyFixture(test::fixturesDir() / fixture,
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        upkeep = std::make_unique<IndexUpkeep>(db);
        return file;
    }
    std::unique_ptr<TableWriter> writer(const std::string& table) {
        auto w = std::make_unique<TableWriter>(db, db->findTable(table));
        w->setObserver(upkeep.get());
        return w;
    }
    // Row ids and values of a table in stored order.
    std::vector<std::pair<RowId, std::vector<Value>>> rows(const std::string& table) {
        auto t = db->findTable(table);
        std::vector<std::pair<RowId, std::vector<Value>>> out;
        TableScanner scan = db->scan(t);
        while (scan.next()) {
            std::vector<Value> v;
            for (std::size_t k = 0; k < t->columns.size(); ++k) {
                v.push_back(scan.value(k));
            }
            out.emplace_back(scan.rowId(), std::move(v));
        }
        return out;
    }
    // The first field of every row of a table, as whole numbers.
    std::multiset<std::int64_t> firstFields(const std::string& table) {
        std::multiset<std::int64_t> out;
        for (const auto& [id, v] : rows(table)) {
            out.insert(v[0].asInt());
        }
        return out;
    }
    std::vector<std::string> problems(const std::string& table) {
        db->reload();
        return IndexChecker::check(*db, *db->findTable(table));
    }
    std::size_t leafCount(const std::string& table, std::size_t real = 0) {
        auto t = db->findTable(table);
        IndexPageIterator it(db->pager(), Format::Jet4, t->realIndexes.at(real).firstPage);
        while (it.next()) {
        }
        return it.leafPages().size();
    }
    void close() {
        upkeep.reset();
        db.reset();
    }

    fs::path file;
    std::shared_ptr<JetDatabase> db;
    std::unique_ptr<IndexUpkeep> upkeep;
};

// A row read back, made fit to be written again: a stored '' in a field that takes no
// zero-length text (the fixtures hold some) becomes Null.
std::vector<Value> writable(std::vector<Value> v) {
    for (auto& x : v) {
        if ((x.type() == ValueType::Text || x.type() == ValueType::Memo) && x.asText().empty()) {
            x = Value();
        }
    }
    return v;
}

std::vector<Value> longsRow(std::int32_t l, std::int32_t n) {
    return {Value::longInt(l), Value::longInt(n)};
}

// ---- the checker

// Access's own indexes, and those of an independent writer, pass the checker as they are:
// entries, free space, links, usage maps.
TEST(IndexCheckerTest, AcceptsTheIndexesOfEveryJet4Fixture) {
    std::size_t files = 0;
    for (const auto& path : test::allFixtureFiles()) {
        std::shared_ptr<JetDatabase> db;
        try {
            db = JetDatabase::open(path.string());
        } catch (const DbError&) {
            continue;
        }
        if (!db->jet4()) {
            continue;
        }
        ++files;
        std::vector<std::string> problems = IndexChecker::checkAll(*db);
        EXPECT_TRUE(problems.empty()) << path << "\n" << joined(problems);
    }
    EXPECT_GT(files, 15u);
}

// Rows written without upkeep leave the index stale, and the checker says so; so do damaged
// pages.
TEST_F(IndexUpkeepTest, CheckerFindsStaleAndDamagedIndexes) {
    copy("generated/unicode-keys.mdb");
    struct Silent : RowObserver {
        void rowInserted(const TableLayout&, RowId, const std::vector<Value>&) override {}
        void rowUpdated(const TableLayout&, RowId, const std::vector<Value>&,
                        const std::vector<Value>&) override {}
        void rowDeleted(const TableLayout&, RowId, const std::vector<Value>&) override {}
    } silent;
    TableWriter w(db, db->findTable("Longs"));
    w.setObserver(&silent);
    w.insertRow(longsRow(77, 1));
    EXPECT_FALSE(problems("Longs").empty());

    // A leaf whose free-space field lies.
    auto t = db->findTable("Dates");
    IndexPageIterator it(db->pager(), Format::Jet4, t->realIndexes[0].firstPage);
    ASSERT_TRUE(it.next());
    db->pager().begin();
    db->pager().modify(it.leafPage())[2] ^= 0x01;
    db->pager().commit();
    std::vector<std::string> found = problems("Dates");
    ASSERT_EQ(found.size(), 1u) << joined(found);
    EXPECT_NE(found[0].find("free bytes"), std::string::npos) << found[0];
}

// ---- unique and Null rules

// A duplicate primary key is refused with Jet's error, and the file stays byte for byte as it
// was; text keys clash when they differ only in letter case or trailing blanks.
TEST_F(IndexUpkeepTest, DuplicateKeysAreRefusedAndLeaveNoTrace) {
    copy("generated/compare-basic.mdb");
    const std::vector<char> before = bytesOf(file);
    auto customers = writer("CustomersNew");
    std::vector<Value> row = rows("CustomersNew").front().second;
    row[0] = rows("CustomersNew")[7].second[0];
    try {
        customers->insertRow(row);
        FAIL() << "a duplicate CustID was written";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::DuplicateKey);
        EXPECT_NE(std::string(e.what()).find("duplicate values in the index, primary key"),
                  std::string::npos);
    }
    // Rows written together count one another's keys: two new rows sharing a new key.
    std::vector<Value> first = writable(rows("CustomersNew")[1].second);
    std::vector<Value> second = writable(rows("CustomersNew")[2].second);
    first[0] = second[0] = Value::longInt(900001);
    try {
        customers->insertRows({first, second});
        ADD_FAILURE() << "two rows with one CustID were written";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::DuplicateKey) << e.what();
    }
    auto parts = writer("PartsNew");
    const auto partRows = rows("PartsNew");
    const int partNo = db->findTable("PartsNew")->findColumn("PartNo");
    std::string existing = partRows[3].second[static_cast<std::size_t>(partNo)].asText();
    for (std::string clash : {existing, existing + "  "}) {
        std::transform(clash.begin(), clash.end(), clash.begin(), [](unsigned char c) {
            return static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
        });
        std::vector<Value> p = partRows[0].second;
        p[static_cast<std::size_t>(partNo)] = Value::text(clash);
        EXPECT_THROW(parts->insertRow(p), DbError) << clash;
    }
    // Moving a row's key onto another row's is refused too.
    EXPECT_THROW(parts->updateRow(partRows[1].first,
                                  [&] {
                                      auto p = partRows[1].second;
                                      p[static_cast<std::size_t>(partNo)] =
                                          partRows[2].second[static_cast<std::size_t>(partNo)];
                                      return p;
                                  }()),
                 DbError);
    close();
    EXPECT_EQ(bytesOf(file), before);
}

// Keys written earlier in the same transaction count, keys freed earlier may be taken again,
// and a rolled back group takes its key changes with it.
TEST_F(IndexUpkeepTest, KeySetsFollowTheTransaction) {
    copy("generated/unicode-keys.mdb");
    auto longs = writer("Longs");
    Pager& pager = db->pager();
    const auto all = rows("Longs");
    const std::int32_t taken = static_cast<std::int32_t>(all[10].second[0].asInt());

    pager.begin();
    longs->insertRow(longsRow(123456789, 1));
    EXPECT_THROW(longs->insertRow(longsRow(123456789, 2)), DbError);

    // A delete undone by its group's rollback still holds its key.
    pager.begin();
    longs->deleteRow(all[10].first);
    pager.rollback();
    EXPECT_THROW(longs->insertRow(longsRow(taken, 3)), DbError);

    // An insert undone by a rollback frees its key again.
    pager.begin();
    longs->insertRow(longsRow(222222222, 4));
    pager.rollback();
    longs->insertRow(longsRow(222222222, 5));

    // A delete that stands frees the key for the same transaction.
    longs->deleteRow(all[10].first);
    longs->insertRow(longsRow(taken, 6));
    // Swapping two keys through a free one.
    const std::int32_t a = static_cast<std::int32_t>(all[20].second[0].asInt());
    const std::int32_t b = static_cast<std::int32_t>(all[21].second[0].asInt());
    longs->updateRow(all[20].first, longsRow(999999999, 20));
    longs->updateRow(all[21].first, longsRow(a, 21));
    longs->updateRow(all[20].first, longsRow(b, 20));
    pager.commit();

    EXPECT_TRUE(problems("Longs").empty()) << joined(problems("Longs"));
    const std::multiset<std::int64_t> keys = firstFields("Longs");
    EXPECT_EQ(keys.size(), all.size() + 2);
    EXPECT_EQ(keys.count(taken), 1u);
    EXPECT_EQ(keys.count(222222222), 1u);
    EXPECT_EQ(keys.count(123456789), 1u);
    close();
    expectIndexesRight(file);
    expectReadersAgree(file, "Longs", "L");
}

// Deletes before any key is checked: the keys are then loaded from the rows as they are, so a
// delete that stands frees its key and one undone holds it.
TEST_F(IndexUpkeepTest, KeySetsLoadedAfterDeletesSeeTheRowsAsTheyAre) {
    copy("generated/unicode-keys.mdb");
    auto longs = writer("Longs");
    Pager& pager = db->pager();
    const auto all = rows("Longs");
    const std::int32_t freed = static_cast<std::int32_t>(all[10].second[0].asInt());
    const std::int32_t kept = static_cast<std::int32_t>(all[11].second[0].asInt());

    pager.begin();
    longs->deleteRow(all[10].first);
    pager.begin();
    longs->deleteRow(all[11].first);
    pager.rollback();
    longs->insertRow(longsRow(freed, 1));
    EXPECT_THROW(longs->insertRow(longsRow(kept, 2)), DbError);
    pager.commit();

    EXPECT_TRUE(problems("Longs").empty()) << joined(problems("Longs"));
    const std::multiset<std::int64_t> keys = firstFields("Longs");
    EXPECT_EQ(keys.size(), all.size());
    EXPECT_EQ(keys.count(freed), 1u);
    EXPECT_EQ(keys.count(kept), 1u);
    close();
    expectIndexesRight(file);
}

// A table first changed inside a group that is rolled back is unchanged again: its keys come
// again from the rows, so the key the group took is free, a key the rows hold is still taken,
// and the indexes are rebuilt for the changes made after it.
TEST_F(IndexUpkeepTest, ATableFirstChangedInARolledBackGroupStartsAgain) {
    copy("generated/unicode-keys.mdb");
    auto longs = writer("Longs");
    Pager& pager = db->pager();
    const auto all = rows("Longs");
    const std::int32_t held = static_cast<std::int32_t>(all[10].second[0].asInt());

    pager.begin();
    pager.begin();
    longs->insertRow(longsRow(123456789, 1));
    EXPECT_THROW(longs->insertRow(longsRow(123456789, 2)), DbError);
    pager.rollback();
    longs->insertRow(longsRow(123456789, 3));
    EXPECT_THROW(longs->insertRow(longsRow(123456789, 4)), DbError);
    EXPECT_THROW(longs->insertRow(longsRow(held, 5)), DbError);
    pager.commit();

    EXPECT_TRUE(problems("Longs").empty()) << joined(problems("Longs"));
    const std::multiset<std::int64_t> keys = firstFields("Longs");
    EXPECT_EQ(keys.size(), all.size() + 1);
    EXPECT_EQ(keys.count(123456789), 1u);
    EXPECT_EQ(keys.count(held), 1u);
    close();
    expectIndexesRight(file);
}

// Each transaction starts from the keys the rows hold: an insert rolled back with the whole
// transaction frees its key for the next one, and a unique index added between two
// transactions refuses a repeated key at once, though the table was written before.
TEST_F(IndexUpkeepTest, EachTransactionSeesTheTableAsItIsThen) {
    copy("generated/unicode-keys.mdb");
    Pager& pager = db->pager();
    const auto all = rows("Longs");
    {
        auto longs = writer("Longs");
        pager.begin();
        longs->insertRow(longsRow(123456789, 900001));
        pager.rollback();
        pager.begin();
        longs->insertRow(longsRow(123456789, 900002));
        EXPECT_THROW(longs->insertRow(longsRow(123456789, 900003)), DbError);
        pager.commit();
    }
    SchemaWriter(db, upkeep.get()).createIndex("Longs", {"ByN", {"N"}, false, true});
    db->reload();
    auto longs = writer("Longs");
    pager.begin();
    try {
        longs->insertRow(longsRow(987654321, static_cast<std::int32_t>(all[0].second[1].asInt())));
        FAIL() << "a repeated key of the new index was taken";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::DuplicateKey);
    }
    longs->insertRow(longsRow(987654321, 900003));
    pager.commit();

    EXPECT_TRUE(problems("Longs").empty()) << joined(problems("Longs"));
    EXPECT_EQ(rows("Longs").size(), all.size() + 2);
    close();
    expectIndexesRight(file);
}

// The keys of a transaction rolled back as a whole, by rollback() or by a commit that failed,
// are the rows' keys again for the next one: what it took is free, what it freed is taken.
TEST_F(IndexUpkeepTest, KeysOfARolledBackTransactionAreTheRowsKeysForTheNext) {
    copy("generated/unicode-keys.mdb");
    auto longs = writer("Longs");
    Pager& pager = db->pager();
    const auto all = rows("Longs");
    const auto key = [&](std::size_t k) {
        return static_cast<std::int32_t>(all[k].second[0].asInt());
    };
    struct Stop {};
    for (const bool failedCommit : {false, true}) {
        SCOPED_TRACE(failedCommit ? "a failed commit" : "a rollback");
        pager.begin();
        longs->insertRow(longsRow(111111111, 1));
        longs->deleteRow(all[10].first);
        if (failedCommit) {
            pager.setCommitHook([](Pager::CommitStep step) {
                if (step == Pager::CommitStep::PagesReady) {
                    throw Stop{};
                }
            });
            EXPECT_THROW(pager.commit(), Stop);
            pager.setCommitHook({});
        } else {
            pager.rollback();
        }
        ASSERT_FALSE(pager.inTransaction());
        pager.begin();
        EXPECT_THROW(longs->insertRow(longsRow(key(10), 2)), DbError);
        longs->insertRow(longsRow(111111111, 3));
        EXPECT_THROW(longs->insertRow(longsRow(111111111, 4)), DbError);
        pager.rollback();
    }

    pager.begin();
    longs->insertRow(longsRow(111111111, 8));
    EXPECT_THROW(longs->insertRow(longsRow(key(10), 9)), DbError);
    pager.commit();

    EXPECT_TRUE(problems("Longs").empty()) << joined(problems("Longs"));
    const std::multiset<std::int64_t> keys = firstFields("Longs");
    EXPECT_EQ(keys.size(), all.size() + 1);
    EXPECT_EQ(keys.count(key(10)), 1u);
    EXPECT_EQ(keys.count(111111111), 1u);
    close();
    expectIndexesRight(file);
}

// Jet's Null rules: a primary key takes no Null; a unique index holds any number of rows whose
// fields are all Null, and refuses a second equal key.
TEST_F(IndexUpkeepTest, NullKeysFollowJetsRules) {
    copy("access/jet4/emptyV2000.mdb");
    {
        SchemaWriter schema(db, upkeep.get());
        schema.createTable(
            "tKeys",
            {{"Id", dbLong, 0, false, false},
             {"Code", dbText, 20, true, false},
             {"Note", dbText, 50, true, false}},
            {{"PrimaryKey", {"Id"}, true, false}, {"ByCode", {"Code"}, false, true}});
    }
    db->reload();
    const std::vector<char> before = bytesOf(file);
    auto w = writer("tKeys");
    try {
        w->insertRow({Value(), Value::text("x"), Value()});
        FAIL() << "a Null primary key was written";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::IndexNullKey);
    }
    EXPECT_EQ(bytesOf(file), before);

    db->pager().begin();
    w->insertRow({Value::longInt(1), Value(), Value()});
    w->insertRow({Value::longInt(2), Value(), Value()});
    w->insertRow({Value::longInt(3), Value::text("abc"), Value()});
    EXPECT_THROW(w->insertRow({Value::longInt(4), Value::text("ABC "), Value()}), DbError);
    db->pager().commit();
    EXPECT_TRUE(problems("tKeys").empty()) << joined(problems("tKeys"));
    EXPECT_EQ(rows("tKeys").size(), 3u);
}

// A text whose sort order keys cannot be made exactly is refused rather than indexed wrongly.
TEST_F(IndexUpkeepTest, InexactTextKeysAreRefused) {
    copy("generated/unicode-keys.mdb");
    const std::vector<char> before = bytesOf(file);
    auto words = writer("Words");
    try {
        words->insertRow({Value::text("smile \xF0\x9F\x98\x80"), Value::longInt(1)});
        FAIL() << "an inexact key was written";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::NotSupported);
    }
    close();
    EXPECT_EQ(bytesOf(file), before);
}

// ---- rebuilding

// Thousands of inserts in one transaction: the index pages are not touched until the commit,
// which builds them once, over many leaves; every reader sees every row.
TEST_F(IndexUpkeepTest, ManyInsertsCostOneRebuildAtTheCommit) {
    copy("access/jet4/emptyV2000.mdb");
    {
        SchemaWriter schema(db, upkeep.get());
        schema.createTable("tChange",
                           {{"KeyValue", dbText, 255, true, false},
                            {"FieldName", dbText, 64, true, false},
                            {"Seen", dbBoolean, 0, false, false}},
                           {{"PrimaryKey", {"KeyValue"}, true, false}});
    }
    db->reload();
    auto t = db->findTable("tChange");
    const std::uint32_t root = t->realIndexes[0].firstPage;
    const PageBuffer emptyRoot = *db->pager().read(root);
    auto w = writer("tChange");
    Pager& pager = db->pager();
    pager.begin();
    for (int k = 0; k < 4000; ++k) {
        const std::string key = "Key " + std::to_string((k * 7919) % 4000) + " Ünïcödé";
        w->insertRow({Value::text(key), Value::text("Field" + std::to_string(k % 9)),
                      Value::boolean(k % 2 == 0)});
    }
    EXPECT_EQ(*pager.read(root), emptyRoot);
    EXPECT_THROW(w->insertRow({Value::text("KEY 17 ünïcödé"), Value(), Value::boolean(false)}),
                 DbError);
    pager.commit();
    EXPECT_GT(leafCount("tChange"), 10u);
    EXPECT_TRUE(problems("tChange").empty()) << joined(problems("tChange"));
    close();
    expectIndexesRight(file);
    expectReadersAgree(file, "tChange", "KeyValue");
}

// Updates that move keys from one end of a many-leaf tree to the other, and updates of other
// fields, which leave the index pages exactly as they were.
TEST_F(IndexUpkeepTest, UpdatesMoveKeysAcrossLeaves) {
    copy("generated/unicode-keys.mdb");
    auto words = writer("Words");
    auto all = rows("Words");
    auto t = db->findTable("Words");
    std::set<std::uint32_t> pagesBefore;
    {
        IndexPageIterator it(db->pager(), Format::Jet4, t->realIndexes[0].firstPage);
        while (it.next()) {
        }
        pagesBefore.insert(it.leafPages().begin(), it.leafPages().end());
    }
    std::map<std::uint32_t, PageBuffer> snapshot;
    for (std::uint32_t n : pagesBefore) {
        snapshot[n] = *db->pager().read(n);
    }
    // Only N changes: the index stays byte for byte.
    db->pager().begin();
    for (std::size_t k = 0; k < all.size(); k += 3) {
        words->updateRow(all[k].first, {all[k].second[0], Value::longInt(-1)});
    }
    db->pager().commit();
    for (const auto& [n, bytes] : snapshot) {
        EXPECT_EQ(*db->pager().read(n), bytes) << "leaf " << n;
    }

    // Keys at the front move behind every other key, one transaction each for some, and a
    // single transaction for the rest.
    for (std::size_t k = 0; k < 5; ++k) {
        words->updateRow(all[k].first, {Value::text("zzzz moved " + std::to_string(k)),
                                        Value::longInt(static_cast<std::int32_t>(k))});
    }
    db->pager().begin();
    for (std::size_t k = 5; k < all.size(); k += 4) {
        words->updateRow(all[k].first, {Value::text("\xCE\xA9 moved " + std::to_string(k)),
                                        Value::longInt(static_cast<std::int32_t>(k))});
    }
    db->pager().commit();
    EXPECT_TRUE(problems("Words").empty()) << joined(problems("Words"));
    close();
    expectIndexesRight(file);
    expectReadersAgree(file, "Words", "Word");
}

// Deletes that empty leaves: the tree shrinks, the pages it no longer needs are freed in the
// global map and leave the index's own map; deleting every row leaves an empty root leaf.
TEST_F(IndexUpkeepTest, DeletesEmptyLeavesAndFreeTheirPages) {
    copy("generated/unicode-keys.mdb");
    auto t = db->findTable("Dates");
    const std::uint32_t root = t->realIndexes[0].firstPage;
    const std::size_t leavesBefore = leafCount("Dates");
    std::vector<std::uint32_t> oldPages =
        UsageMap::read(db->pager(), Format::Jet4, t->realIndexes[0].usedPagesRow).pages();
    auto dates = writer("Dates");
    auto all = rows("Dates");
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.second[0].asDouble() < b.second[0].asDouble();
    });
    db->pager().begin();
    for (std::size_t k = 0; k < all.size() * 2 / 3; ++k) {
        dates->deleteRow(all[k].first);
    }
    db->pager().commit();
    EXPECT_TRUE(problems("Dates").empty()) << joined(problems("Dates"));
    const std::size_t leavesAfter = leafCount("Dates");
    EXPECT_LT(leavesAfter, leavesBefore);
    std::vector<std::uint32_t> nowPages =
        UsageMap::read(db->pager(), Format::Jet4, t->realIndexes[0].usedPagesRow).pages();
    std::size_t freed = 0;
    for (std::uint32_t n : oldPages) {
        if (std::find(nowPages.begin(), nowPages.end(), n) == nowPages.end()) {
            EXPECT_TRUE(PageAllocator::isFree(db->pager(), n)) << n;
            ++freed;
        }
    }
    EXPECT_EQ(freed, oldPages.size() - nowPages.size());
    EXPECT_GT(freed, 0u);

    db->pager().begin();
    for (std::size_t k = all.size() * 2 / 3; k < all.size(); ++k) {
        dates->deleteRow(all[k].first);
    }
    db->pager().commit();
    EXPECT_EQ(leafCount("Dates"), 1u);
    IndexPageIterator it(db->pager(), Format::Jet4, root);
    EXPECT_FALSE(it.next());
    EXPECT_TRUE(problems("Dates").empty()) << joined(problems("Dates"));
    close();
    expectIndexesRight(file);
}

// Files with several indexes per table, compound keys, and multi-leaf trees: mixed inserts,
// updates and deletes keep them all right.
TEST_F(IndexUpkeepTest, MixedChangesOnAccessFilesKeepEveryIndexRight) {
    struct Case {
        const char* fixture;
        const char* table;
    };
    for (const Case& c : {Case{"access/jet4/indexTestV2000.mdb", "Table1"},
                          Case{"access/jet4/compIndexTestV2000.mdb", "Table1"},
                          Case{"access/jet4/bigIndexTestV2000.mdb", "Table1"},
                          Case{"generated/compare-basic.mdb", "CustomersOld"}}) {
        SCOPED_TRACE(c.fixture);
        copy(c.fixture);
        auto w = writer(c.table);
        auto all = rows(c.table);
        auto t = db->findTable(c.table);
        db->pager().begin();
        std::size_t changed = 0;
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (k % 3 == 0) {
                w->deleteRow(all[k].first);
                ++changed;
            }
        }
        // Rows put back under the keys they had: no unique index can object.
        for (std::size_t k = 0; k < all.size(); k += 6) {
            std::vector<Value> v = writable(all[k].second);
            for (std::size_t col = 0; col < t->columns.size(); ++col) {
                if ((t->columns[col].flags & ColumnAutoNumber) != 0) {
                    v[col] = Value(); // a new number
                }
            }
            w->insertRow(v);
        }
        db->pager().commit();
        EXPECT_TRUE(problems(c.table).empty()) << joined(problems(c.table));
        close();
        expectIndexesRight(file);
    }
}

// ---- schema writes with upkeep

// Creating and dropping tables, appending a field and creating indexes on tables holding rows
// keep the catalog's indexes (MSysObjects, MSysACEs) and the tables' own right.
TEST_F(IndexUpkeepTest, SchemaWritesKeepCatalogAndTableIndexesRight) {
    copy("generated/compare-basic.mdb");
    {
        SchemaWriter schema(db, upkeep.get());
        schema.createTable("tAddDelete", {{"KeyValue", dbText, 255, true, false}});
        schema.createTable("tHistory", {{"Id", dbLong, 0, false, false}},
                           {{"PrimaryKey", {"Id"}, true, false}});
        schema.appendField("CustomersOld", {"Altered", dbBoolean, 0, false, false});
        schema.createIndex("CustomersOld", {"ByCity", {"City"}, false, false});
        schema.createIndex("CustomersOld", {"ByNameCity", {"Name", "City"}, false, false});
        schema.dropTable("tAddDelete");
    }
    db->reload();
    EXPECT_EQ(db->findTable("tAddDelete"), nullptr);
    {
        auto problems = IndexChecker::checkAll(*db);
        EXPECT_TRUE(problems.empty()) << joined(problems);
    }

    // The new field read as No; setting it changes no index.
    auto t = db->findTable("CustomersOld");
    const int altered = t->findColumn("Altered");
    auto before = rows("CustomersOld");
    auto w = writer("CustomersOld");
    db->pager().begin();
    for (std::size_t k = 0; k < before.size(); k += 2) {
        EXPECT_FALSE(before[k].second[static_cast<std::size_t>(altered)].asBool());
        auto v = writable(before[k].second);
        v[static_cast<std::size_t>(altered)] = Value::boolean(true);
        w->updateRow(before[k].first, v);
    }
    db->pager().commit();
    EXPECT_TRUE(problems("CustomersOld").empty()) << joined(problems("CustomersOld"));

    // A unique index the rows break is refused and nothing is written.
    const std::vector<char> bytes = bytesOf(file);
    try {
        SchemaWriter(db, upkeep.get())
            .createIndex("CustomersOld", {"ByActive", {"Active"}, false, true});
        FAIL() << "a unique index over duplicate values was created";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::DuplicateKey);
    }
    EXPECT_EQ(bytesOf(file), bytes);
    close();
    expectIndexesRight(file);
    expectReadersAgree(file, "CustomersOld", "CustID");
    expectReadersAgree(file, "MSysObjects", "Name");
}

// A new database, as the application makes its work tables: the catalog's indexes are right
// after every step.
TEST(IndexUpkeepNewDatabaseTest, WorkTablesInANewDatabase) {
    fs::path dir = test::scratchDir("IndexUpkeepNewDatabase");
    fs::path file = dir / "new.mdb";
    NewDatabase::create(file.string());
    expectIndexesRight(file);
    {
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        IndexUpkeep upkeep(db);
        SchemaWriter schema(db, &upkeep);
        schema.createTable("tChange", {{"KeyValue", dbText, 255, true, false}},
                           {{"PrimaryKey", {"KeyValue"}, true, false}});
        schema.createTable("tCtrl", {{"Table1", dbText, 64, true, false}});
        db->reload();
        TableWriter w(db, db->findTable("tChange"));
        w.setObserver(&upkeep);
        db->pager().begin();
        for (int k = 0; k < 600; ++k) {
            w.insertRow({Value::text(std::to_string(k))});
        }
        db->pager().commit();
        schema.dropTable("tCtrl");
    }
    expectIndexesRight(file);
    expectReadersAgree(file, "tChange", "KeyValue");
}

// The commit's rebuild takes a changed table's definition as it stands then: here the table
// whose rows changed is dropped later in the same transaction and its definition page taken
// by a new table with other fields and indexes.
TEST(IndexUpkeepNewDatabaseTest, TableDroppedAndReplacedAfterItsRowsChanged) {
    fs::path dir = test::scratchDir("IndexUpkeepReplacedTable");
    fs::path file = dir / "new.mdb";
    NewDatabase::create(file.string());
    {
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        IndexUpkeep upkeep(db);
        SchemaWriter schema(db, &upkeep);
        schema.createTable("tOld", {{"Id", dbLong, 0, false, false}},
                           {{"PrimaryKey", {"Id"}, true, false}});
        db->reload();
        const std::uint32_t oldPage = db->findTable("tOld")->defPage;
        db->pager().begin();
        {
            TableWriter w(db, db->findTable("tOld"));
            w.setObserver(&upkeep);
            for (int k = 0; k < 300; ++k) {
                w.insertRow({Value::longInt(k)});
            }
        }
        schema.dropTable("tOld");
        schema.createTable("tNew",
                           {{"Name", dbText, 40, true, false}, {"Id", dbLong, 0, false, false}},
                           {{"ByName", {"Name"}, false, false}, {"ById", {"Id"}, false, true}});
        db->reload();
        ASSERT_EQ(db->findTable("tNew")->defPage, oldPage);
        db->pager().commit();
    }
    expectIndexesRight(file);
}

// The rebuild is enlisted in the transaction: it happens at the commit even when the upkeep
// object is gone by then, and a failed rebuild fails the commit, leaving the file as it was.
TEST_F(IndexUpkeepTest, RebuildBelongsToTheTransaction) {
    copy("generated/unicode-keys.mdb");
    Pager& pager = db->pager();
    pager.begin();
    {
        IndexUpkeep scoped(db);
        TableWriter w(db, db->findTable("Nums"));
        w.setObserver(&scoped);
        w.insertRow({Value::real(-12345.678125), Value::longInt(1)});
        w.insertRow({Value::real(0.5e-301), Value::longInt(2)});
        EXPECT_THROW(w.insertRow({Value::real(-1e300), Value::longInt(3)}), DbError);
    }
    pager.commit();
    EXPECT_TRUE(problems("Nums").empty()) << joined(problems("Nums"));

    const std::vector<char> before = bytesOf(file);
    pager.setCommitHook([](Pager::CommitStep s) {
        if (s == Pager::CommitStep::JournalWritten) {
            throw DbError(err::IoError, "disk full");
        }
    });
    auto nums = writer("Nums");
    pager.begin();
    nums->insertRow({Value::real(42.25), Value::longInt(3)});
    EXPECT_THROW(pager.commit(), DbError);
    pager.setCommitHook(nullptr);
    EXPECT_EQ(bytesOf(file), before);
    // The failed transaction's keys are forgotten with it.
    nums->insertRow({Value::real(42.25), Value::longInt(4)});
    EXPECT_TRUE(problems("Nums").empty()) << joined(problems("Nums"));
    close();
    expectIndexesRight(file);
}

} // namespace
} // namespace corvane::jet
