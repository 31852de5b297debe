#include "db/jet/index/IndexKey.h"
#include "core/DbError.h"
#include "db/jet/schema/TableLayout.h"

#include "IndexTestSupport.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using corvane::DbError;
using corvane::Value;
using corvane::jet::IndexKey;
using corvane::jet::IndexKeyColumn;
using corvane::jet::SortOrder;
using enum corvane::FieldType;
using corvane::test::toHex;

namespace {

nlohmann::json loadUnicodeKeys() {
    std::ifstream in(corvane::test::fixturesDir() / "generated" / "unicode-keys.expected.json");
    return nlohmann::json::parse(in);
}

const nlohmann::json& unicodeKeys() {
    static const nlohmann::json j = loadUnicodeKeys();
    return j;
}

const nlohmann::json& tableRows(const std::string& name) {
    for (const auto& t : unicodeKeys()["tables"]) {
        if (t["table"] == name) {
            return t["rowsInPrimaryKeyIndexOrder"];
        }
    }
    throw std::runtime_error("no table " + name);
}

std::string keyHex(std::uint8_t type, const Value& v, bool ascending = true) {
    IndexKeyColumn col{type, ascending};
    return toHex(IndexKey::build({&col, 1}, {&v, 1}, SortOrder::GeneralLegacy).bytes());
}

std::string textKeyHex(const std::string& text) {
    return keyHex(dbText, Value::text(text));
}

} // namespace

TEST(IndexKeyTest, EncodesEveryIndexableType) {
    struct Case {
        std::uint8_t type;
        Value value;
        bool ascending;
        const char* hex;
    };
    const Case cases[] = {
        {dbLong, Value::longInt(1), true, "7f80000001"},
        {dbLong, Value::longInt(-1), true, "7f7fffffff"},
        {dbLong, Value::longInt(0), false, "807fffffff"},
        {dbLong, Value::longInt(INT32_MIN), true, "7f00000000"},
        {dbInteger, Value::integer(1), true, "7f8001"},
        {dbInteger, Value::integer(-2), false, "808001"},
        {dbByte, Value::byte(5), true, "7f05"},
        {dbByte, Value::byte(5), false, "80fa"},
        {dbCurrency, Value::currency(10000), true, "7f8000000000002710"},
        {dbCurrency, Value::currency(-1), true, "7f7fffffffffffffff"},
        {dbDouble, Value::real(1.0), true, "7fbff0000000000000"},
        {dbDouble, Value::real(-1.0), true, "7f400fffffffffffff"},
        {dbDouble, Value::real(1.0), false, "80400fffffffffffff"},
        {dbDouble, Value::real(-1.0), false, "80bff0000000000000"},
        {dbDouble, Value::real(0.0), true, "7f8000000000000000"},
        {dbSingle, Value::single(1.0f), true, "7fbf800000"},
        {dbSingle, Value::single(-2.5f), true, "7f3fdfffff"},
        {dbDate, Value::date(2.5), true, "7fc004000000000000"},
        {dbBoolean, Value::boolean(true), true, "7f00"},
        {dbBoolean, Value::boolean(false), true, "7fff"},
        {dbBoolean, Value::boolean(true), false, "80ff"},
        {dbBoolean, Value::null(), true, "7fff"}, // Yes/No has no Null
        {dbLong, Value::null(), true, "00"},
        {dbLong, Value::null(), false, "ff"},
        {dbText, Value::null(), true, "00"},
        {dbText, Value::text("a"), true, "7f4a0100"},
        {dbText, Value::text("a"), false, "80b5feff00"},
        {dbMemo, Value::memo("a"), true, "7f4a0100"},
        {dbBinary, Value::binary({1, 2, 3}), true, "7f010203000000000003"},
        {dbBinary, Value::binary({1, 2, 3}), false, "80fefdfcfffffffffffc"},
        {dbBinary, Value::binary({1, 2, 3, 4, 5, 6, 7, 8, 9}), false,
         "80fefdfcfbfaf9f8f709f6fffffffffffffffe"},
        {dbGUID, Value::guid({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), true,
         "7f03020100050407060908090a0b0c0d0e0f08"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyHex(c.type, c.value, c.ascending), c.hex)
            << "type " << int(c.type) << " " << c.value.debugString();
    }
}

TEST(IndexKeyTest, JoinsColumnsAndRejectsValuesThatDoNotFit) {
    const IndexKeyColumn cols[] = {{dbLong, true}, {dbText, false}};
    const Value vals[] = {Value::longInt(1), Value::text("a")};
    EXPECT_EQ(toHex(IndexKey::build(cols, vals, SortOrder::GeneralLegacy).bytes()), "7f80000001"
                                                                                    "80b5feff00");

    EXPECT_THROW(IndexKey::build(cols, std::span<const Value>(vals, 1), SortOrder::GeneralLegacy),
                 DbError);
    IndexKey key;
    EXPECT_THROW(key.append({dbByte, true}, Value::longInt(256)), DbError);
    EXPECT_THROW(key.append({dbInteger, true}, Value::longInt(40000)), DbError);
    EXPECT_THROW(key.append({dbLong, true}, Value::text("1")), DbError);
    EXPECT_THROW(key.append({dbText, true}, Value::longInt(1)), DbError);
    EXPECT_THROW(key.append({dbLongBinary, true}, Value::binary({1})), DbError);
    EXPECT_TRUE(key.bytes().empty()) << "a failed append leaves the key as it was";
    key.append({dbText, true}, Value::text("\xf0\x9f\x98\x80"));
    EXPECT_FALSE(key.exact());
}

// Every key of the Words primary key as the file's writer stored it.
TEST(IndexKeyTest, WordsKeysEqualTheStoredEntries) {
    int checked = 0;
    for (const auto& row : tableRows("Words")) {
        const std::string word = row[0];
        const std::string stored = row[2];
        IndexKeyColumn col{dbText, true};
        Value v = Value::text(word);
        IndexKey key = IndexKey::build({&col, 1}, {&v, 1}, SortOrder::GeneralLegacy);
        EXPECT_TRUE(key.exact()) << word;
        EXPECT_EQ(toHex(key.bytes()), stored) << word;
        ++checked;
    }
    EXPECT_EQ(checked, 3000);
}

TEST(IndexKeyTest, RefusedDuplicatesHaveEqualKeys) {
    const auto& gen = unicodeKeys()["wordsGeneration"];
    for (const auto& c : gen["candidatesRefusedByJackcessUniqueIndex"]) {
        EXPECT_EQ(textKeyHex(c["refused"]), c["indexEntryHex"]) << c["refused"];
        EXPECT_EQ(textKeyHex(c["collidesWith"]), c["indexEntryHex"]) << c["collidesWith"];
    }
    for (const auto& c : gen["charsIgnoredByJackcessIndex_aXa_equals_aa"]) {
        const std::string ch = c["char"];
        EXPECT_EQ(textKeyHex("a" + ch + "a"), textKeyHex("aa")) << ch;
    }
    int refused = 0;
    for (const auto& p : unicodeKeys()["jackcessCollationProbe"]) {
        const std::string verdict = p["jackcess"];
        bool duplicate = verdict.rfind("REFUSED", 0) == 0;
        refused += duplicate ? 1 : 0;
        const std::string first = p["first"];
        const std::string second = p["second"];
        EXPECT_EQ(textKeyHex(first) == textKeyHex(second), duplicate)
            << first << " / " << second << ": " << verdict;
    }
    EXPECT_GT(refused, 10);
}

// The primary keys of Dates, Nums and Longs are listed in index order: our keys must rise.
TEST(IndexKeyTest, NumberAndDateKeysRiseInIndexOrder) {
    struct Table {
        const char* name;
        std::uint8_t type;
    };
    for (const Table& t :
         {Table{"Dates", dbDate}, Table{"Nums", dbDouble}, Table{"Longs", dbLong}}) {
        std::vector<std::uint8_t> previous;
        std::size_t n = 0;
        for (const auto& row : tableRows(t.name)) {
            Value v = t.type == dbDate     ? Value::date(row[0]["day"].get<double>())
                      : t.type == dbDouble ? Value::real(row[0].get<double>())
                                           : Value::longInt(row[0].get<std::int32_t>());
            IndexKeyColumn col{t.type, true};
            auto bytes = IndexKey::build({&col, 1}, {&v, 1}, SortOrder::GeneralLegacy).bytes();
            if (n++ > 0) {
                EXPECT_LT(previous, bytes) << t.name << " row " << n << " " << v.debugString();
            }
            previous = bytes;
        }
        EXPECT_GE(n, 3000u) << t.name;
    }
}

// Decimal keys: a sign byte (FF positive, 00 negative) and the unscaled value in 16 bytes
// big-endian, inverted where sign and direction agree; ascending keys sort as the numbers do,
// descending ones list the negative values first (the order of Jet 4 files).
TEST(IndexKeyTest, DecimalKeysSortAsJet4FilesHaveThem) {
    auto decimal = [](long long unscaled) {
        corvane::Decimal d;
        d.negative = unscaled < 0;
        d.precision = 12;
        d.scale = 2;
        const auto m = static_cast<unsigned long long>(unscaled < 0 ? -unscaled : unscaled);
        d.magnitude = {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32), 0};
        return Value::decimal(d);
    };
    EXPECT_EQ(keyHex(dbDecimal, decimal(1)), "7fff00000000000000000000000000000001");
    EXPECT_EQ(keyHex(dbDecimal, decimal(-1)), "7f00fffffffffffffffffffffffffffffffe");
    const std::vector<long long> ascending = {-10050, -200, -1, 0, 1, 300, 100000000000};
    const std::vector<long long> descending = {-1, -200, -10050, 100000000000, 300, 1, 0};
    for (bool asc : {true, false}) {
        const auto& order = asc ? ascending : descending;
        for (std::size_t i = 1; i < order.size(); ++i) {
            EXPECT_LT(keyHex(dbDecimal, decimal(order[i - 1]), asc),
                      keyHex(dbDecimal, decimal(order[i]), asc))
                << (asc ? "ascending " : "descending ") << order[i - 1] << " before " << order[i];
        }
    }
}
