#include "engine/RecordMatcher.h"

#include "MemoryTable.h"
#include "core/DbError.h"
#include "engine/KeyJoin.h"
#include "engine/KeyText.h"
#include "engine/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <set>

namespace corvane::engine {
namespace {

using test::MemorySource;
using test::MemoryTable;

// Collects what the matcher hands over, keys as text.
struct Collected : MatchSink {
    struct Change {
        std::string key1;
        std::string key2;
        std::size_t field;
        bool flag;
        bool operator==(const Change&) const = default;
    };
    std::vector<Change> changes;
    std::vector<std::string> addedKeys;
    std::vector<std::string> deletedKeys;

    static std::string text(const Value& v) { return KeyText::of(v).value_or("<Null>"); }
    void changed(const Value& k1, const Value& k2, std::size_t field, bool flag) override {
        changes.push_back({text(k1), text(k2), field, flag});
    }
    void added(const Value& k) override { addedKeys.push_back(text(k)); }
    void deleted(const Value& k) override { deletedKeys.push_back(text(k)); }

    void sort() {
        std::sort(changes.begin(), changes.end(),
                  [](const Change& a, const Change& b) { return a.key1 < b.key1; });
        std::sort(addedKeys.begin(), addedKeys.end());
        std::sort(deletedKeys.begin(), deletedKeys.end());
    }
};

struct Matched {
    MatchOutcome outcome;
    Collected got;
};

// The outcome as handed over, in the order the sink got it.
template <class Source = MemorySource>
Matched matchInOrder(const MemoryTable& t1, const MemoryTable& t2, std::size_t n,
                     MatchOptions options = {}) {
    options.comparedCount = n;
    RecordMatcher matcher(std::move(options));
    Source s1(t1);
    Source s2(t2);
    Matched r;
    r.outcome = matcher.run(s1, s2, test::fetcherFor(t1, t2), r.got);
    return r;
}

Matched match(const MemoryTable& t1, const MemoryTable& t2, std::size_t n,
              MatchOptions options = {}) {
    Matched r = matchInOrder(t1, t2, n, std::move(options));
    r.got.sort();
    return r;
}

Value L(std::int32_t v) {
    return Value::longInt(v);
}
Value T(const char* s) {
    return Value::text(s);
}

// Key, name, amount: a small customer table.
MemoryTable customers(std::initializer_list<std::tuple<int, const char*, double>> rows) {
    MemoryTable t;
    for (auto [id, name, amount] : rows) {
        t.add(L(id), {L(id), T(name), Value::real(amount)});
    }
    return t;
}

TEST(RecordMatcher, FindsChangedAddedAndDeletedRecords) {
    MemoryTable t1 = customers({{1, "Ann", 10}, {2, "Bob", 20}, {3, "Cy", 30}, {5, "Eve", 50}});
    MemoryTable t2 = customers({{1, "Ann", 10}, {2, "Bobby", 25}, {3, "Cy", 31}, {4, "Dan", 40}});
    t2.records[1].change = Value::boolean(true); // key 2 was flagged in Table 2
    Matched r = match(t1, t2, 3);
    ASSERT_TRUE(r.outcome.completed);
    EXPECT_EQ(r.got.changes,
              (std::vector<Collected::Change>{{"2", "2", 1, true}, {"3", "3", 2, false}}));
    EXPECT_EQ(r.got.addedKeys, std::vector<std::string>{"5"});
    EXPECT_EQ(r.got.deletedKeys, std::vector<std::string>{"4"});
    EXPECT_EQ(r.outcome.changed, 2);
    EXPECT_EQ(r.outcome.added, 1);
    EXPECT_EQ(r.outcome.deleted, 1);
    EXPECT_EQ(r.outcome.rows1, 4);
    EXPECT_EQ(r.outcome.rows2, 4);
}

// A change field on Table 1's side flags the changed pair just as one on Table 2's does.
TEST(RecordMatcher, ChangeFlagComesFromTheTableThatHasTheField) {
    MemoryTable t1 = customers({{1, "Ann", 10}, {2, "Bob", 20}, {3, "Cy", 30}});
    MemoryTable t2 = customers({{1, "Ann", 11}, {2, "Bob", 21}, {3, "Cy", 30}});
    t1.records[0].change = L(1);
    t1.records[2].change = L(1); // equal pair: not listed
    Matched r = match(t1, t2, 3);
    ASSERT_TRUE(r.outcome.completed);
    EXPECT_EQ(r.got.changes,
              (std::vector<Collected::Change>{{"1", "1", 2, true}, {"2", "2", 2, false}}));
}

TEST(RecordMatcher, EqualRecordsAreNotReadAgain) {
    MemoryTable t1;
    MemoryTable t2;
    for (int i = 0; i < 1000; ++i) {
        t1.add(L(i), {L(i), T("same"), Value::currency(i * 10000)});
        // Written differently but equal: Double against Currency, -0.0 against 0.
        t2.add(Value::real(i), {Value::real(i == 0 ? -0.0 : i), T("same"), Value::real(i)});
    }
    t1.records[500].values[1] = T("other");
    Matched r = match(t1, t2, 3);
    ASSERT_TRUE(r.outcome.completed);
    ASSERT_EQ(r.got.changes.size(), 1u);
    EXPECT_EQ(r.got.changes[0].key1, "500");
    EXPECT_EQ(r.got.changes[0].field, 1u);
    // The pair's two records read once, to find the field and spell the keys; none for the 999
    // equal pairs.
    EXPECT_EQ(r.outcome.fetches, 2);
}

TEST(RecordMatcher, NamesTheFirstDifferingFieldInListOrder) {
    MemoryTable t1 = customers({{1, "Ann", 10}, {2, "Bob", 20}});
    MemoryTable t2 = customers({{1, "Anne", 11}, {2, "Bob", 21}});
    t2.records[0].values[0] = L(1);
    Matched r = match(t1, t2, 3);
    ASSERT_EQ(r.got.changes.size(), 2u);
    EXPECT_EQ(r.got.changes[0].field, 1u); // Name and Amount differ: Name comes first
    EXPECT_EQ(r.got.changes[1].field, 2u);
}

TEST(RecordMatcher, PairsTextKeysWithoutRegardToCaseAndSpellsEachSide) {
    MemoryTable t1;
    MemoryTable t2;
    t1.add(T("abc-1"), {T("abc-1"), T("x")});
    t2.add(T("ABC-1"), {T("ABC-1"), T("x")});
    t1.add(T("Keep"), {T("Keep"), T("y")});
    t2.add(T("keep "), {T("keep "), T("y")});
    t1.add(T("New"), {T("New"), T("z")});
    t2.add(T("Old"), {T("Old"), T("z")});
    Matched r = match(t1, t2, 2);
    ASSERT_TRUE(r.outcome.completed);
    // The key field is compared too, character for character.
    EXPECT_EQ(r.got.changes, (std::vector<Collected::Change>{{"Keep", "keep ", 0, false},
                                                             {"abc-1", "ABC-1", 0, false}}));
    EXPECT_EQ(r.got.addedKeys, std::vector<std::string>{"New"});
    EXPECT_EQ(r.got.deletedKeys, std::vector<std::string>{"Old"});
}

// Whatever order the tables come in (in key order, or in the order of the number behind the
// letter, as a table keyed on "K" & ID is stored, each side as the other or not), the same
// pairs, added and deleted records and repeated keys are found.
TEST(RecordMatcher, OutcomeDoesNotDependOnTheOrderOfEitherTable) {
    struct Record {
        std::string key;
        const char* value;
    };
    std::vector<Record> old;
    std::vector<Record> now;
    for (int i = 1; i <= 40; ++i) {
        const std::string key = "K" + std::to_string(i);
        if (i != 7) {
            old.push_back({key, "same"});
        }
        if (i != 30) {
            now.push_back({i == 12 ? "k12" : key, i == 3 || i == 25 ? "new" : "same"});
        }
    }
    now.push_back({"K41", "same"});
    // Stored orders: as built (by number), in key order, reversed, turned round at the middle.
    auto arranged = [](std::vector<Record> r, int order) {
        auto textLess = [](const Record& a, const Record& b) { return a.key < b.key; };
        if (order == 1) {
            std::sort(r.begin(), r.end(), textLess);
        } else if (order == 2) {
            std::reverse(r.begin(), r.end());
        } else if (order == 3) {
            std::rotate(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2), r.end());
        }
        return r;
    };
    auto tableOf = [](const std::vector<Record>& r, const std::vector<std::string>& twice) {
        MemoryTable t;
        for (const Record& rec : r) {
            t.add(T(rec.key.c_str()), {T(rec.value)});
            if (std::find(twice.begin(), twice.end(), rec.key) != twice.end()) {
                t.add(T(rec.key.c_str()), {T(rec.value)});
            }
        }
        return t;
    };
    for (int order1 = 0; order1 < 4; ++order1) {
        for (int order2 = 0; order2 < 4; ++order2) {
            SCOPED_TRACE("orders " + std::to_string(order1) + " " + std::to_string(order2));
            const auto records1 = arranged(now, order1);
            const auto records2 = arranged(old, order2);
            Matched r = match(tableOf(records1, {}), tableOf(records2, {}), 1);
            ASSERT_TRUE(r.outcome.completed);
            EXPECT_EQ(r.got.changes, (std::vector<Collected::Change>{{"K25", "K25", 0, false},
                                                                     {"K3", "K3", 0, false}}));
            EXPECT_EQ(r.got.addedKeys, (std::vector<std::string>{"K41", "K7"}));
            EXPECT_EQ(r.got.deletedKeys, std::vector<std::string>{"K30"});

            // Keys held twice: in Table 1 one that Table 2 has too, one that Table 2 also holds
            // twice and one of its own; in Table 2 that one. Each is listed once per table,
            // spelled as read, whatever the order.
            Matched d =
                match(tableOf(records1, {"K9", "K20", "K41"}), tableOf(records2, {"K20"}), 1);
            ASSERT_FALSE(d.outcome.completed);
            EXPECT_EQ(d.outcome.duplicateKeys1, 3);
            EXPECT_EQ(d.outcome.duplicateKeys2, 1);
            std::vector<std::string> listed;
            for (const auto& dup : d.outcome.duplicates) {
                listed.push_back(std::to_string(static_cast<int>(dup.side)) + " " +
                                 Collected::text(dup.key) + " " + std::to_string(dup.count));
            }
            EXPECT_EQ(listed,
                      (std::vector<std::string>{"2 K20 2", "1 K20 2", "1 K9 2", "1 K41 2"}));
        }
    }
}

// Short text keys are kept in the entry itself, longer ones and those of rarer characters
// apart: both kinds pair, and the added and deleted records come in key order (the order of
// the join forms) whichever kinds they mix, with Table 2 in key order or not.
TEST(RecordMatcher, ListsShortAndLongTextKeysTogetherInKeyOrder) {
    const std::vector<std::string> keys = {"A",           "AB",
                                           "ABCDEFG",     "ABCDEFGH",
                                           "ABCDEFGHI",   "ABCDEFGHIJKLMNOP",
                                           "ABCDEFGHa",   "ABD",
                                           "Ab-c",        "Abz",
                                           "Abc\xC3\xA9", "B",
                                           "K1",          "K10",
                                           "K100000",     "K1000000",
                                           "K10000000",   "K2",
                                           "Z9 ",         "\xC3\xA9t\xC3\xA9",
                                           "a-",          "ab c",
                                           "zz",          "~~"};
    // Even places in Table 1 only, every third in Table 2 only (as added and deleted), the rest
    // in both, spelled in the other case in Table 2 and changed at every fifth.
    std::vector<std::string> only1;
    std::vector<std::string> only2;
    MemoryTable t1;
    std::vector<std::pair<std::string, const char*>> rows2;
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& k = keys[i];
        if (i % 2 == 0) {
            only1.push_back(k);
            t1.add(T(k.c_str()), {T("v")});
        } else if (i % 3 == 0) {
            only2.push_back(k);
            rows2.emplace_back(k, "v");
        } else {
            std::string other = k;
            for (char& c : other) {
                c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                    : std::islower(static_cast<unsigned char>(c))
                        ? static_cast<char>(std::toupper(c))
                        : c;
            }
            t1.add(T(k.c_str()), {T("v")});
            rows2.emplace_back(other, i % 5 == 0 ? "w" : "v");
            if (i % 5 == 0) {
                changed.push_back(k);
            }
        }
    }
    const KeyJoin join;
    std::set<std::string> forms;
    for (const std::string& k : keys) {
        std::string f;
        join.form(T(k.c_str()), f);
        forms.insert(f);
    }
    ASSERT_EQ(forms.size(), keys.size()) << "keys that pair with one another";
    auto byForm = [&join](std::vector<std::string> list) {
        std::sort(list.begin(), list.end(), [&join](const std::string& a, const std::string& b) {
            std::string fa;
            std::string fb;
            join.form(T(a.c_str()), fa);
            join.form(T(b.c_str()), fb);
            return fa < fb;
        });
        return list;
    };
    // Table 2 in key order (searched), then in reverse (hashed).
    std::vector<std::pair<std::string, const char*>> sorted2 = rows2;
    std::sort(sorted2.begin(), sorted2.end(), [&join](const auto& a, const auto& b) {
        std::string fa;
        std::string fb;
        join.form(T(a.first.c_str()), fa);
        join.form(T(b.first.c_str()), fb);
        return fa < fb;
    });
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "Table 2 reversed" : "Table 2 in key order");
        MemoryTable t2;
        auto order2 = sorted2;
        if (reversed) {
            std::reverse(order2.begin(), order2.end());
        }
        for (const auto& [k, v] : order2) {
            t2.add(T(k.c_str()), {T(v)});
        }
        MatchOptions options;
        options.comparedCount = 1;
        RecordMatcher matcher(options);
        MemorySource s1(t1);
        MemorySource s2(t2);
        Collected got;
        const MatchOutcome out = matcher.run(s1, s2, test::fetcherFor(t1, t2), got);
        ASSERT_TRUE(out.completed);
        EXPECT_EQ(got.addedKeys, byForm(only1));
        EXPECT_EQ(got.deletedKeys, byForm(only2));
        std::vector<std::string> changedKeys;
        for (const Collected::Change& c : got.changes) {
            changedKeys.push_back(c.key1);
        }
        std::sort(changedKeys.begin(), changedKeys.end());
        EXPECT_EQ(changedKeys, changed);
    }
}

// Tables out of key order whose sizes are not known beforehand: the hash table grows as the
// records come, and nothing is lost on the way.
TEST(RecordMatcher, TablesOfUnknownSizeOutOfKeyOrder) {
    MemoryTable t1;
    MemoryTable t2;
    for (int i = 5000; i > 0; --i) {
        t2.add(L(i), {L(i)});
        if (i % 100 != 0) {
            t1.add(L(i % 7 == 0 ? -i : i), {L(i % 11 == 0 ? 0 : i)});
        }
    }
    t2.add(L(4321), {L(0)}); // once more, read last
    MatchOptions options;
    options.comparedCount = 1;
    RecordMatcher matcher(options);
    MemorySource s1(t1, false);
    MemorySource s2(t2, false);
    Collected got;
    MatchOutcome out = matcher.run(s1, s2, test::fetcherFor(t1, t2), got);
    ASSERT_FALSE(out.completed);
    EXPECT_EQ(out.duplicateKeys2, 1);
    ASSERT_EQ(out.duplicates.size(), 1u);
    EXPECT_EQ(Collected::text(out.duplicates[0].key), "4321");

    t2.records.pop_back();
    MemorySource again1(t1, false);
    MemorySource again2(t2, false);
    out = matcher.run(again1, again2, test::fetcherFor(t1, t2), got);
    ASSERT_TRUE(out.completed);
    // Multiples of 7 (not of 100) are added as their negatives and deleted; multiples of 100
    // are deleted; multiples of 11 among the pairs changed.
    long sevens = 0;
    long elevens = 0;
    for (int i = 1; i <= 5000; ++i) {
        sevens += i % 7 == 0 && i % 100 != 0;
        elevens += i % 11 == 0 && i % 7 != 0 && i % 100 != 0;
    }
    EXPECT_EQ(out.added, sevens);
    EXPECT_EQ(out.deleted, sevens + 50);
    EXPECT_EQ(out.changed, elevens);
}

TEST(RecordMatcher, NullKeysPairWithNothing) {
    MemoryTable t1;
    MemoryTable t2;
    t1.add(Value::null(), {T("a")});
    t1.add(Value::null(), {T("a")});
    t2.add(Value::null(), {T("a")});
    t1.add(L(1), {T("a")});
    t2.add(L(1), {T("a")});
    Matched r = match(t1, t2, 1);
    ASSERT_TRUE(r.outcome.completed); // Null keys are never duplicates of one another
    EXPECT_TRUE(r.got.changes.empty());
    EXPECT_EQ(r.got.addedKeys, (std::vector<std::string>{"<Null>", "<Null>"}));
    EXPECT_EQ(r.got.deletedKeys, std::vector<std::string>{"<Null>"});
}

TEST(RecordMatcher, ComparesNullsEmptyTextsAndBinaryValues) {
    MemoryTable t1;
    MemoryTable t2;
    auto both = [&](int id, Value a, Value b) {
        t1.add(L(id), {std::move(a)});
        t2.add(L(id), {std::move(b)});
    };
    both(1, Value::null(), Value::null());
    both(2, Value::null(), T(""));
    both(3, T(""), T(""));
    both(4, Value::binary({1, 2, 3}), Value::binary({1, 2, 3}));
    both(5, Value::binary({1, 2, 3}), Value::binary({1, 2, 4}));
    both(6, L(5), T("5"));
    both(7, Value::boolean(true), Value::integer(-1));
    Matched r = match(t1, t2, 1);
    std::vector<std::string> keys;
    for (const auto& c : r.got.changes) {
        keys.push_back(c.key1);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"2", "5", "6"}));
}

TEST(RecordMatcher, RefusesDuplicateAndEmptyKeysBeforeHandingAnythingOver) {
    struct Case {
        const char* what;
        std::vector<Value> keys1;
        std::vector<Value> keys2;
        long dup1, dup2, empty1, empty2;
        std::vector<std::pair<TableSide, long>> listed; // side and count, in order
    };
    const Case cases[] = {
        {"twice in Table 1, also in Table 2",
         {L(1), L(2), L(1)},
         {L(1), L(2)},
         1,
         0,
         0,
         0,
         {{TableSide::Table1, 2}}},
        {"three times in Table 1, not in Table 2",
         {L(7), L(7), L(2), L(7)},
         {L(2)},
         1,
         0,
         0,
         0,
         {{TableSide::Table1, 3}}},
        {"twice in Table 2", {L(1)}, {L(1), L(3), L(3)}, 0, 1, 0, 0, {{TableSide::Table2, 2}}},
        {"text keys differing in case count as one",
         {T("ab"), T("AB")},
         {T("x")},
         1,
         0,
         0,
         0,
         {{TableSide::Table1, 2}}},
        {"an empty text key", {T(""), T("a")}, {T("a"), T("")}, 0, 0, 1, 1, {}},
    };
    for (const Case& c : cases) {
        MemoryTable t1;
        MemoryTable t2;
        for (const Value& k : c.keys1) {
            t1.add(k, {k});
        }
        for (const Value& k : c.keys2) {
            t2.add(k, {k});
        }
        Matched r = match(t1, t2, 1);
        EXPECT_FALSE(r.outcome.completed) << c.what;
        EXPECT_TRUE(r.got.changes.empty() && r.got.addedKeys.empty() && r.got.deletedKeys.empty())
            << c.what;
        EXPECT_EQ(r.outcome.duplicateKeys1, c.dup1) << c.what;
        EXPECT_EQ(r.outcome.duplicateKeys2, c.dup2) << c.what;
        EXPECT_EQ(r.outcome.emptyKeys1, c.empty1) << c.what;
        EXPECT_EQ(r.outcome.emptyKeys2, c.empty2) << c.what;
        ASSERT_EQ(r.outcome.duplicates.size(), c.listed.size()) << c.what;
        for (std::size_t i = 0; i < c.listed.size(); ++i) {
            EXPECT_EQ(r.outcome.duplicates[i].side, c.listed[i].first) << c.what;
            EXPECT_EQ(r.outcome.duplicates[i].count, c.listed[i].second) << c.what;
        }
    }
}

TEST(RecordMatcher, DuplicateMessagesNameTableValueAndCount) {
    MemoryTable t1;
    MemoryTable t2;
    for (int i = 0; i < 15; ++i) { // 15 keys twice in Table 2
        t2.add(L(i), {});
        t2.add(L(i), {});
    }
    t1.add(T("Abc"), {});
    t1.add(T("abc"), {});
    MatchOptions options;
    options.maxDuplicatesListed = 3;
    Matched r = match(t1, t2, 0, options);
    ASSERT_FALSE(r.outcome.completed);
    EXPECT_EQ(r.outcome.duplicateKeys2, 15);
    EXPECT_EQ(r.outcome.duplicates.size(), 4u); // one of Table 1, three of Table 2
    auto messages = r.outcome.problemMessages("New", "Old", "ID");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "The key field ID does not identify each record of table New: \"Abc\" "
                           "occurs twice. Each key value must belong to one record only, so the "
                           "tables were not compared.");
    EXPECT_EQ(messages[1], "The key field ID does not identify each record of table Old: 0 occurs "
                           "twice, 1 occurs twice, 2 occurs twice, and 12 more values occur more "
                           "than once. Each key value must belong to one record only, so the "
                           "tables were not compared.");

    MemoryTable e1;
    e1.add(T(""), {});
    e1.add(T(""), {});
    Matched empty = match(e1, MemoryTable{}, 0);
    auto emptyMessages = empty.outcome.problemMessages("New", "Old", "Code");
    ASSERT_EQ(emptyMessages.size(), 2u); // twice the empty key, and empty keys
    EXPECT_EQ(emptyMessages[1], "2 records of table New have an empty text as key Code. Give each "
                                "of them a key value, or remove them, then compare again.");
}

TEST(RecordMatcher, WithoutComparedFieldsListsAddedAndDeletedOnly) {
    MemoryTable t1 = customers({{1, "Ann", 10}, {2, "Bob", 20}});
    MemoryTable t2 = customers({{2, "Robert", 99}, {3, "Cy", 30}});
    Matched r = match(t1, t2, 0);
    ASSERT_TRUE(r.outcome.completed);
    EXPECT_TRUE(r.got.changes.empty());
    EXPECT_EQ(r.got.addedKeys, std::vector<std::string>{"1"});
    EXPECT_EQ(r.got.deletedKeys, std::vector<std::string>{"3"});
}

// Large Currency amounts one ten-thousandth apart hash alike; the pair is still read again.
TEST(RecordMatcher, ConfirmsPairsWhoseDigestsMayHideADifference) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    MemoryTable t1;
    MemoryTable t2;
    t1.add(L(1), {Value::currency(big)});
    t2.add(L(1), {Value::currency(big - 1)});
    t1.add(L(2), {Value::currency(big)});
    t2.add(L(2), {Value::currency(big)});
    Matched r = match(t1, t2, 1);
    ASSERT_EQ(r.got.changes.size(), 1u);
    EXPECT_EQ(r.got.changes[0].key1, "1");

    // With every pair confirmed, nothing changes in the outcome but the number of reads.
    MemoryTable a = customers({{1, "Ann", 10}, {2, "Bob", 20}, {3, "Cy", 30}});
    MemoryTable b = customers({{1, "Ann", 10}, {2, "Bob", 21}, {3, "Cy", 30}});
    MatchOptions confirm;
    confirm.confirmEqualDigests = true;
    Matched plain = match(a, b, 3);
    Matched confirmed = match(a, b, 3, confirm);
    EXPECT_EQ(plain.got.changes, confirmed.got.changes);
    // Two more pairs, each of two records.
    EXPECT_EQ(confirmed.outcome.fetches, plain.outcome.fetches + 4);
}

TEST(RecordMatcher, ChangeFlagIsNonZeroAsAWholeNumber) {
    const std::pair<Value, bool> cases[] = {
        {Value::null(), false},      {Value::boolean(true), true}, {Value::boolean(false), false},
        {Value::integer(0), false},  {Value::longInt(2), true},    {Value::real(0.4), false},
        {Value::real(0.5), false},   {Value::real(1.5), true},     {Value::real(-0.6), true},
        {Value::text("-1"), true},   {Value::text("0"), false},    {Value::text("yes?"), false},
        {Value::binary({1}), false},
    };
    for (const auto& [v, flag] : cases) {
        EXPECT_EQ(RecordMatcher::changeFlag(v), flag) << v.debugString();
    }
}

TEST(RecordMatcher, ReportsProgressNoMoreOftenThanAsked) {
    MemoryTable t1;
    MemoryTable t2;
    for (int i = 0; i < 20000; ++i) {
        t1.add(L(i), {L(i)});
        t2.add(L(i), {L(i)});
    }
    std::vector<MatchProgress> seen;
    MatchOptions often;
    often.progressInterval = std::chrono::milliseconds(0);
    often.progress = [&seen](const MatchProgress& p) { seen.push_back(p); };
    match(t1, t2, 1, often);
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.size(), 200u); // the clock is looked at every few hundred records only
    EXPECT_EQ(seen.front().phase, MatchProgress::Phase::ReadingTable2);
    EXPECT_EQ(seen.back().phase, MatchProgress::Phase::ReadingTable1);
    EXPECT_EQ(seen.back().total, 20000);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        if (seen[i].phase == seen[i - 1].phase) {
            EXPECT_GT(seen[i].done, seen[i - 1].done);
        }
    }

    std::size_t calls = 0;
    MatchOptions rarely;
    rarely.progressInterval = std::chrono::hours(1);
    rarely.progress = [&calls](const MatchProgress&) { ++calls; };
    match(t1, t2, 1, rarely);
    EXPECT_EQ(calls, 1u);
}

// A table in memory whose Long keys the matcher may make again from their join forms.
class NumberKeySource : public MemorySource {
public:
    using MemorySource::MemorySource;
    bool restoresNumberKeys() const override { return true; }
    Value numberKey(std::uint64_t bits) const override {
        return L(static_cast<std::int32_t>(KeyJoin::numberOfBits(bits)));
    }
};

// Table 2 in key order, with runs of records Table 1 lacks of every length from one to a few
// hundred, and Table 1 in the same order but for a few records near its end that belong far
// back: every pair is found whatever the distance from the place before, and the records
// without a partner are listed in key order.
TEST(RecordMatcher, PairsAcrossRunsOfMissingRecordsOfAnyLength) {
    MemoryTable t1;
    MemoryTable t2;
    std::vector<std::string> deleted;
    std::vector<std::string> added;
    std::vector<std::string> changed;
    std::int32_t key = 0;
    for (int gap = 0; gap <= 300; gap += gap < 20 ? 1 : 37) {
        for (int k = 0; k < gap; ++k) {
            t2.add(L(++key), {T("gone")});
            deleted.push_back(std::to_string(key));
        }
        ++key;
        t2.add(L(key), {T("kept")});
        t1.add(L(key), {T(gap % 3 == 0 ? "changed" : "kept")});
        if (gap % 3 == 0) {
            changed.push_back(std::to_string(key));
        }
    }
    // Far back: Table 2's first gap records, now in Table 1 near its end, and a key below all.
    for (const std::int32_t back : {2, 0, 4}) {
        t1.add(L(back), {T("gone")});
        if (back == 0) {
            added.push_back("0");
        } else {
            deleted.erase(std::find(deleted.begin(), deleted.end(), std::to_string(back)));
        }
    }
    t1.add(L(key + 5), {T("new")});
    added.push_back(std::to_string(key + 5));
    std::sort(added.begin(), added.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a) < std::stoi(b);
    });

    for (const bool restored : {false, true}) {
        SCOPED_TRACE(restored ? "keys made from their forms" : "keys read again");
        Matched r = restored ? matchInOrder<NumberKeySource>(t1, t2, 1)
                             : matchInOrder<MemorySource>(t1, t2, 1);
        ASSERT_TRUE(r.outcome.completed);
        EXPECT_EQ(r.got.deletedKeys, deleted);
        EXPECT_EQ(r.got.addedKeys, added);
        std::vector<std::string> got;
        for (const auto& c : r.got.changes) {
            got.push_back(c.key1);
        }
        EXPECT_EQ(got, changed);
        // Only the changed pairs are read again when the keys come from their forms.
        const long unpaired = static_cast<long>(added.size() + deleted.size());
        EXPECT_EQ(r.outcome.fetches,
                  2 * static_cast<long>(changed.size()) + (restored ? 0 : unpaired));
    }
}

// A Table 2 large enough to be gone through in parts by several threads lists its records
// without a partner in key order, as one thread does, their keys made from their forms or read
// again.
TEST(RecordMatcher, ListsTheDeletedRecordsOfALargeTableInOrderWithThreads) {
    MemoryTable t1;
    MemoryTable t2;
    std::vector<std::string> deleted;
    for (std::int32_t k = 0; k < 300000; ++k) {
        t2.add(L(k), {});
        // Runs of records kept and gone of changing lengths, some across the parts' borders.
        if ((k / 7) % 3 == 1 || k % 11 == 0) {
            deleted.push_back(std::to_string(k));
        } else {
            t1.add(L(k), {});
        }
    }
    WorkerPool pool(4);
    for (const bool restored : {false, true}) {
        SCOPED_TRACE(restored ? "keys made from their forms" : "keys read again");
        MatchOptions options;
        options.pool = &pool;
        RecordMatcher matcher(std::move(options));
        std::unique_ptr<MemorySource> s1 =
            restored ? std::make_unique<NumberKeySource>(t1) : std::make_unique<MemorySource>(t1);
        std::unique_ptr<MemorySource> s2 =
            restored ? std::make_unique<NumberKeySource>(t2) : std::make_unique<MemorySource>(t2);
        Matched r;
        r.outcome = matcher.run(*s1, *s2, test::fetcherFor(t1, t2), r.got);
        ASSERT_TRUE(r.outcome.completed);
        EXPECT_TRUE(r.got.addedKeys.empty());
        EXPECT_EQ(r.got.deletedKeys, deleted);
    }
}

// A source that gives number keys back still has its other keys read again: a table whose
// records without a partner mix number and text keys lists them all, spelled as stored.
TEST(RecordMatcher, ReadsAgainTheKeysThatAreNotNumbers) {
    MemoryTable t1;
    MemoryTable t2;
    t1.add(L(1), {T("a")});
    t1.add(L(2), {T("b")});
    t1.add(T("Text"), {T("c")});
    t2.add(L(1), {T("a")});
    t2.add(T("Old"), {T("d")});
    t2.add(L(3), {T("e")});
    Matched r = matchInOrder<NumberKeySource>(t1, t2, 1);
    ASSERT_TRUE(r.outcome.completed);
    EXPECT_EQ(r.got.addedKeys, (std::vector<std::string>{"2", "Text"}));
    EXPECT_EQ(r.got.deletedKeys, (std::vector<std::string>{"3", "Old"}));
    EXPECT_EQ(r.outcome.fetches, 4);
}

TEST(RecordMatcher, RefusesRowIdsTooLargeToKeep) {
    MemoryTable t1;
    MemoryTable t2;
    t2.firstId = RowId{1} << 60;
    t2.add(L(1), {});
    EXPECT_THROW(match(t1, t2, 0), DbError);
}

} // namespace
} // namespace corvane::engine
