/*
 * Builds small Jet databases holding tables T1 and T2, runs the compare chain over them, then
 * checks what RecordDetails reads back from the finished file. One list of cases serves twice:
 * makeDatabase writes its rows, and the test later takes its expectations from the same rows. The
 * order matters: the tables are filled first, runChain does the comparison, and only then is
 * RecordDetails opened on the same path. The last test leaves out the run and expects opening to
 * fail.
 */
#include "engine/RecordDetails.h"
#include "TestPaths.h"
#include "core/DbError.h"
#include "db/Database.h"
#include "db/jet/NewDatabase.h"
#include "engine/CompareDatabase.h"
#include "engine/CompareModule.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace corvane::engine {
namespace {

// Answers Ok to each message, so the chain runs on without a user, and keeps the texts so that a
// failed assertion in runChain can print what was reported.
struct Quiet : CompareReporter {
    std::string texts;
    Answer message(const Message& m) override {
        texts += m.text + "\n";
        return Answer::Ok;
    }
};

// The chain as the windows run it, with the catalogue's marks changed as given.
void runChain(const std::string& path, const std::string& key,
              const std::map<std::string, bool>& marks = {}) {
    Quiet reporter;
    CompareModule module(reporter);
    module.databaseSelectionOk(path);
    // A failed ASSERT returns from runChain only; the calling test still goes on to its own
    // checks.
    ASSERT_TRUE(module.tableNamesOk("T1", "T2", key)) << reporter.texts;
    {
        // The marks are changed after the table names are accepted and before the fields are
        // compared, so the run works with them. The block ends this handle and its recordset
        // before the module continues.
        auto db = db::Database::open(path);
        db::Recordset grid = db->openRecordset("tField", db::RecordsetType::Dynaset);
        for (; !grid.eof(); grid.moveNext()) {
            const Value& name = grid.value("Field1");
            // A name that is not text, such as Null, is treated like one missing from marks: its
            // row keeps the mark it has.
            auto it = name.isText() ? marks.find(name.asText()) : marks.end();
            if (it != marks.end()) {
                grid.edit();
                grid.setValue("Compare", Value::boolean(it->second));
                grid.update();
            }
        }
    }
    // Altered is the field the run appends to Table 2, which is why a deleted record later shows
    // ten fields instead of nine.
    auto result = module.fieldCompareOk(key, "Altered");
    ASSERT_TRUE(result && result->ran) << reporter.texts;
}

Value L(std::int32_t v) {
    return Value::longInt(v);
}
Value T(const char* s) {
    return Value::text(s);
}
Value B(std::vector<std::uint8_t> b) {
    return Value::binary(std::move(b));
}

// One record in each table under one key, and the fields that must be listed as differing.
struct Case {
    const char* name;
    std::vector<Value> row1; // K, Name, Flag, N, When, Money, Data, Blob, Notes
    std::vector<Value> row2;
    // An empty set means more than no differing field: the record must not be listed at all.
    std::set<std::string> differing;
};

// The column order is fixed by row(), whose values and change positions count along this list from
// 0.
const std::vector<jet::NewColumn> kFields1 = {
    {"K", dbLong},         {"Name", dbText, 20, true}, {"Flag", dbBoolean},
    {"N", dbLong},         {"When", dbDate},           {"Money", dbCurrency},
    {"Data", dbBinary, 8}, {"Blob", dbLongBinary},     {"Notes", dbMemo, 0, true}};

std::vector<jet::NewColumn> fields2() {
    auto f = kFields1;
    f[3].type = dbDouble; // N: a Long against a Double
    return f;
}

// Each change replaces the value at a position from 0 to 8, unchecked. For example, {4,
// Value::date(45366.25)} gives When a time of 6 AM. Set second for Table 2's rows, so that N is a
// Double there.
std::vector<Value> row(std::int32_t k, std::vector<std::pair<std::size_t, Value>> changes = {},
                       bool second = false) {
    // Currency counts ten-thousandths: 123400 is 12.34, so the 123401 used in a case is the
    // smallest possible difference.
    std::vector<Value> r{L(k),
                         T("same"),
                         Value::boolean(true),
                         second ? Value::real(5.0) : L(5),
                         Value::date(45366),
                         Value::currency(123400),
                         B({1, 2, 3}),
                         B({9, 9}),
                         Value::memo("note")};
    for (auto& [at, v] : changes) {
        r[at] = v;
    }
    return r;
}

// Both rows of a case carry the same key, and no two cases may share one. Keys 100 and 200 are
// taken by the unpaired records that makeDatabase adds.
std::vector<Case> cases() {
    return {
        {"equal in every field, numbers of different types", row(1), row(1, {}, true), {}},
        {"Null against a value", row(2, {{1, Value()}}), row(2, {}, true), {"Name"}},
        {"an empty text against Null",
         row(3, {{1, T("")}}),
         row(3, {{1, Value()}}, true),
         {"Name"}},
        {"Yes against No", row(4), row(4, {{2, Value::boolean(false)}}, true), {"Flag"}},
        {"a Long against a Double of another value",
         row(5),
         row(5, {{3, Value::real(5.5)}}, true),
         {"N"}},
        {"a date with a time against the day alone",
         row(6, {{4, Value::date(45366.25)}}),
         row(6, {}, true),
         {"When"}},
        {"letter case only", row(7, {{1, T("Same")}}), row(7, {}, true), {"Name"}},
        {"binary values, short and long",
         row(8, {{6, B({1, 2, 4})}, {7, B({9})}}),
         row(8, {}, true),
         {"Data", "Blob"}},
        {"currency and memo",
         row(9, {{5, Value::currency(123401)}, {8, Value::memo("Note")}}),
         row(9, {}, true),
         {"Money", "Notes"}},
        {"Null against Null",
         row(10, {{1, Value()}, {6, Value()}}),
         row(10, {{1, Value()}, {6, Value()}}, true),
         {}},
    };
}

std::string makeDatabase(const std::string& name, bool indexed) {
    auto path = (test::scratchDir(name) / "d.mdb").string();
    jet::NewDatabase::create(path);
    auto db = CompareDatabase::open(path);
    std::vector<jet::NewIndex> indexes;
    if (indexed) {
        // Without this entry the list stays empty and both tables are created with no index on K.
        indexes.push_back({"PrimaryKey", {"K"}, true, true});
    }
    db->schema().createTable("T1", kFields1, indexes);
    db->schema().createTable("T2", fields2(), indexes);
    auto w1 = db->writer("T1");
    auto w2 = db->writer("T2");
    for (const Case& c : cases()) {
        w1->insertRow(c.row1);
        w2->insertRow(c.row2);
    }
    // Keys 100 and 200 each exist in one table only, so the run has one added and one deleted
    // record to list.
    w1->insertRow(row(100, {{1, T("only in Table 1")}}));
    w2->insertRow(row(200, {{1, T("only in Table 2")}}, true));
    return path;
}

// A set drops the order of the fields, so the order is checked separately through the first
// difference.
std::set<std::string> namesOf(const std::vector<DetailField>& fields) {
    std::set<std::string> out;
    for (const auto& f : fields) {
        out.insert(f.name);
    }
    return out;
}

// The cases through an index on the key (each key sought) and without (one pass picks them).
TEST(RecordDetails, EachCaseListsExactlyTheFieldsThatDiffer) {
    for (bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "indexed" : "no index");
        auto path = makeDatabase(indexed ? "DetailsIndexed" : "DetailsPlain", indexed);
        // N is Long in one table and Double in the other. Marking it here keeps the nine compared
        // fields expected below from depending on the mark the catalogue gave it.
        runChain(path, "K", {{"N", true}});
        RecordDetails details(db::Database::open(path));
        ASSERT_EQ(details.comparedFields().size(), 9u);

        std::map<std::string, RecordDetail> all;
        for (auto& d : details.changed()) {
            all.emplace(d.key, d);
        }
        for (const Case& c : cases()) {
            SCOPED_TRACE(c.name);
            // Lists are asked by the key's text, so the Long 2 becomes "2".
            const std::string key = std::to_string(c.row1[0].asInt());
            if (c.differing.empty()) {
                EXPECT_EQ(all.count(key), 0u);
                EXPECT_FALSE(details.listOf(key).has_value());
                continue;
            }
            ASSERT_EQ(all.count(key), 1u);
            const RecordDetail& bulk = all.at(key);
            const RecordDetail one = details.of(key, ResultList::Changed);
            // The record taken from the whole list and the one fetched by its key must pass the
            // same checks.
            for (const RecordDetail* d : {&bulk, &one}) {
                ASSERT_TRUE(d->found);
                // All nine compared fields are present, equal ones included; differences() narrows
                // them down.
                EXPECT_EQ(d->fields.size(), 9u);
                EXPECT_EQ(namesOf(d->differences()), c.differing);
                // The field tChangeField names is the first of them.
                EXPECT_EQ(d->differences().front().name, d->firstField);
            }
            for (std::size_t i = 0; i < one.fields.size(); ++i) {
                EXPECT_EQ(one.fields[i].table1, c.row1[i]) << one.fields[i].name;
                EXPECT_EQ(one.fields[i].table2, c.row2[i]) << one.fields[i].name;
            }
        }

        // An added record is Table 1's whole record, a deleted one Table 2's.
        EXPECT_EQ(details.listOf("100"), ResultList::Added);
        EXPECT_EQ(details.listOf("200"), ResultList::Deleted);
        // Both tuples must have the same type for this list to compile, so each row is a vector
        // and each key a plain character pointer.
        for (auto [key, list, want] :
             {std::tuple{"100", ResultList::Added, row(100, {{1, T("only in Table 1")}})},
              std::tuple{"200", ResultList::Deleted,
                         row(200, {{1, T("only in Table 2")}}, true)}}) {
            RecordDetail d = details.of(key, list);
            ASSERT_TRUE(d.found) << key;
            const bool added = list == ResultList::Added;
            // Table 2 also has the field Altered the run appended.
            ASSERT_EQ(d.fields.size(), added ? 9u : 10u);
            // Runs over the nine fields of row(), so the value of Altered is not checked.
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(added ? d.fields[i].table1 : d.fields[i].table2, want[i]);
                EXPECT_TRUE((added ? d.fields[i].table2 : d.fields[i].table1).isNull());
            }
            // Although every value stands against an empty side, an unpaired record reports no
            // differences.
            EXPECT_TRUE(d.differences().empty());
        }
        // A key in no list, or asked of the wrong list.
        EXPECT_FALSE(details.listOf("999").has_value());
        // Key 100 was added and key 2 changed, so each exists but not in the list asked for.
        EXPECT_FALSE(details.of("100", ResultList::Deleted).found);
        EXPECT_FALSE(details.of("2", ResultList::Added).found);
    }
}

// Keys whose text is rounded (Double) and text keys spelled otherwise in Table 2.
TEST(RecordDetails, KeysOfEveryKindAreFound) {
    struct KeyCase {
        const char* name;
        std::uint8_t type;
        std::uint16_t size;
        Value key1;
        Value key2;
        std::string text;
    };
    // The text is Table 1's spelling of the key. A day's fraction of .75 is 6 PM, and 125000
    // ten-thousandths are 12.5.
    const std::vector<KeyCase> keys = {
        {"a Double key", dbDouble, 0, Value::real(0.1), Value::real(0.1), "0.1"},
        {"a text key in another letter case", dbText, 10, T("abc"), T("ABC"), "abc"},
        {"a date key", dbDate, 0, Value::date(45366.75), Value::date(45366.75),
         "3/15/2024 6:00:00 PM"},
        {"a currency key", dbCurrency, 0, Value::currency(125000), Value::currency(125000), "12.5"},
    };
    // Numbers the scratch directories, so each of the eight runs works on its own file.
    int n = 0;
    for (const KeyCase& k : keys) {
        for (bool indexed : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (indexed ? ", indexed" : ""));
            auto path = (test::scratchDir("DetailsKey" + std::to_string(n++)) / "k.mdb").string();
            jet::NewDatabase::create(path);
            {
                auto db = CompareDatabase::open(path);
                std::vector<jet::NewIndex> indexes;
                if (indexed) {
                    indexes.push_back({"PrimaryKey", {"K"}, true, true});
                }
                std::vector<jet::NewColumn> fields(2);
                fields[0].name = "K";
                fields[0].type = k.type;
                fields[0].size = k.size;
                fields[1].name = "V";
                fields[1].type = dbText;
                fields[1].size = 10;
                db->schema().createTable("T1", fields, indexes);
                db->schema().createTable("T2", fields, indexes);
                // V differs in every case, so the record is listed as changed even where both keys
                // are equal.
                db->writer("T1")->insertRow({k.key1, T("new")});
                db->writer("T2")->insertRow({k.key2, T("old")});
            }
            runChain(path, "K");
            RecordDetails details(db::Database::open(path));
            ASSERT_EQ(details.listOf(k.text), ResultList::Changed);
            RecordDetail d = details.of(k.text, ResultList::Changed);
            ASSERT_TRUE(d.found);
            // The key is compared too: its two spellings differ.
            const bool spelled = !(k.key1 == k.key2);
            ASSERT_EQ(d.differences().size(), spelled ? 2u : 1u);
            EXPECT_EQ(d.differences().front().name, spelled ? "K" : "V");
            // V is the second field, so it comes last whether or not the key differs too.
            EXPECT_EQ(d.differences().back().table1, T("new"));
            EXPECT_EQ(d.differences().back().table2, T("old"));
        }
    }
}

TEST(RecordDetails, WithoutARunThereIsNothingToShow) {
    auto path = makeDatabase("DetailsNoRun", true);
    Quiet reporter;
    CompareModule module(reporter);
    module.databaseSelectionOk(path); // the work tables, tCtrl empty
    try {
        // The constructor itself must throw; reaching the next line fails the test.
        RecordDetails details(db::Database::open(path));
        FAIL() << "no control record";
    } catch (const DbError& e) {
        EXPECT_NE(e.text().find("tCtrl"), std::string::npos);
    }
}

} // namespace
} // namespace corvane::engine
