#include "engine/KeyPicker.h"
#include "TestPaths.h"
#include "db/jet/JetDatabase.h"
#include "engine/KeyText.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::engine {
namespace {

// Over a table of some thousand text keys on many pages: a key picks its row by its join form
// whatever its letter case, by its key text only as spelled; keys the table lacks pick nothing;
// the fields asked for come with each row; any number of threads gives the same rows.
TEST(KeyPicker, PicksTheWantedRowsAndNoOthers) {
    auto db =
        jet::JetDatabase::open((test::fixturesDir() / "generated" / "unicode-keys.mdb").string());
    auto table = db->findTable("Words");
    ASSERT_TRUE(table);
    const int key = table->findColumn("Word");
    ASSERT_GE(key, 0);
    std::vector<int> all;
    for (std::size_t c = 0; c < table->columns.size(); ++c) {
        all.push_back(static_cast<int>(c));
    }
    std::map<std::uint64_t, std::vector<Value>> rows;
    for (auto scan = db->scan(table); scan.next();) {
        std::vector<Value> values;
        for (std::size_t c = 0; c < table->columns.size(); ++c) {
            values.push_back(scan.value(c));
        }
        rows[scan.rowId().handle()] = values;
    }
    ASSERT_GT(rows.size(), 1000u);

    // Every 97th row by its key in upper case, and a key no row has.
    KeyJoin join;
    std::unordered_map<std::string, std::size_t> byForm;
    std::unordered_map<std::string, std::size_t> byText;
    std::map<std::size_t, std::uint64_t> expected;
    std::string form;
    std::size_t n = 0;
    for (const auto& [id, values] : rows) {
        if (n++ % 97 != 0) {
            continue;
        }
        const std::string& word = values[static_cast<std::size_t>(key)].asText();
        std::string upper = word;
        for (char& ch : upper) {
            ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
        }
        ASSERT_TRUE(join.form(Value::text(upper), form));
        byForm.emplace(form, expected.size());
        byText.emplace(upper, expected.size());
        expected[expected.size()] = id;
    }
    join.form(Value::text("no such word in the table"), form);
    byForm.emplace(form, 999999);

    for (unsigned threads : {1u, 4u, 0u}) {
        SCOPED_TRACE(threads);
        auto picked =
            KeyPicker::pick(*db, *table, key, all, KeyPicker::By::JoinForm, join, byForm, threads);
        std::map<std::size_t, std::uint64_t> got;
        for (const auto& p : picked) {
            EXPECT_TRUE(got.emplace(p.want, p.row).second) << "picked twice: " << p.want;
            ASSERT_EQ(p.values.size(), all.size() + 1);
            EXPECT_EQ(p.values.front(), rows.at(p.row)[static_cast<std::size_t>(key)]);
            EXPECT_EQ(std::vector<Value>(p.values.begin() + 1, p.values.end()), rows.at(p.row));
        }
        EXPECT_EQ(got, expected);
    }
    // By key text only the spellings the table holds: the upper-case ones it has.
    auto picked = KeyPicker::pick(*db, *table, key, {}, KeyPicker::By::KeyText, join, byText);
    for (const auto& p : picked) {
        EXPECT_EQ(*KeyText::of(p.values.front()), p.values.front().asText());
        EXPECT_EQ(p.row, expected.at(p.want));
    }
    EXPECT_LT(picked.size(), expected.size());
}

} // namespace
} // namespace corvane::engine
