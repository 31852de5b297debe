#include "engine/ValueEquality.h"

#include "db/jet/rows/TextCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::engine {
namespace {

Decimal dec(bool negative, std::uint8_t scale, std::uint64_t low, std::uint32_t high = 0) {
    Decimal d;
    d.negative = negative;
    d.scale = scale;
    d.magnitude = {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32), high};
    return d;
}

Value bytes(std::vector<std::uint8_t> b) {
    return Value::binary(std::move(b));
}

struct Case {
    const char* what;
    Value a;
    Value b;
    bool equal;
};

TEST(ValueEquality, FollowsTheComparisonRules) {
    const Case cases[] = {
        {"Null = Null", Value::null(), Value::null(), true},
        {"Null <> number", Value::null(), Value::longInt(0), false},
        {"Null <> empty text", Value::null(), Value::text(""), false},
        {"empty = empty", Value::text(""), Value::memo(""), true},
        {"letter case counts", Value::text("Smith"), Value::text("smith"), false},
        {"trailing blank counts", Value::text("Smith"), Value::text("Smith "), false},
        {"accents count", Value::text("Jose"), Value::text("Jos\xC3\xA9"), false},
        {"Text = Memo when identical", Value::text("abc"), Value::memo("abc"), true},
        {"long memo differs at the end", Value::memo(std::string(6000, 'x') + "a"),
         Value::memo(std::string(6000, 'x') + "b"), false},
        {"Long 5 = Double 5.0", Value::longInt(5), Value::real(5.0), true},
        {"Integer 5 = Byte 5", Value::integer(5), Value::byte(5), true},
        {"Byte 5 = Currency 5", Value::byte(5), Value::currency(50000), true},
        {"+0.0 = -0.0", Value::real(0.0), Value::real(-0.0), true},
        {"Currency exact", Value::currency(123456), Value::currency(123457), false},
        {"Currency 12.5 = Double 12.5", Value::currency(125000), Value::real(12.5), true},
        {"Currency 0.1 = Double 0.1 (compared as doubles)", Value::currency(1000), Value::real(0.1),
         true},
        {"Single 0.1 <> Double 0.1", Value::single(0.1f), Value::real(0.1), false},
        {"Single 0.5 = Double 0.5", Value::single(0.5f), Value::real(0.5), true},
        {"True = -1", Value::boolean(true), Value::integer(-1), true},
        {"True <> 1", Value::boolean(true), Value::longInt(1), false},
        {"False = 0", Value::boolean(false), Value::real(0.0), true},
        {"Date by its day value", Value::date(44000.5), Value::real(44000.5), true},
        {"Date change", Value::date(44000.5), Value::date(44000.75), false},
        {"number never equals text", Value::longInt(5), Value::text("5"), false},
        {"text never equals number", Value::text("0"), Value::boolean(false), false},
        {"NaN = NaN", Value::real(std::nan("")), Value::real(std::nan("")), true},
        {"Decimal 1.50 = Decimal 1.5", Value::decimal(dec(false, 2, 150)),
         Value::decimal(dec(false, 1, 15)), true},
        {"Decimal 1.5 = Currency 1.5", Value::decimal(dec(false, 1, 15)), Value::currency(15000),
         true},
        {"Decimal -0 = Long 0", Value::decimal(dec(true, 3, 0)), Value::longInt(0), true},
        {"Decimal sign counts", Value::decimal(dec(true, 0, 7)), Value::longInt(7), false},
        {"Decimal beyond 64 bits", Value::decimal(dec(false, 0, 5, 1)),
         Value::decimal(dec(false, 0, 6, 1)), false},
        {"binary byte for byte", bytes({1, 2, 3}), bytes({1, 2, 3}), true},
        {"binary differs in a byte", bytes({1, 2, 3}), bytes({1, 2, 4}), false},
        {"binary differs in length", bytes({1, 2}), bytes({1, 2, 0}), false},
        {"binary never equals text", bytes({'a'}), Value::text("a"), false},
        {"GUIDs byte for byte", Value::guid(Guid{1, 2}), Value::guid(Guid{1, 2}), true},
        {"different GUIDs", Value::guid(Guid{1, 2}), Value::guid(Guid{1, 3}), false},
        {"GUID never equals binary", Value::guid(Guid{}), bytes(std::vector<std::uint8_t>(16)),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValueEquality::equal(c.a, c.b), c.equal) << c.what;
        EXPECT_EQ(ValueEquality::equal(c.b, c.a), c.equal) << c.what << " (swapped)";
    }
}

// Equal values must hash equally, or the matcher would report pairs as changed that are not.
TEST(ValueEquality, EqualValuesHashEqually) {
    const std::vector<Value> pool = {
        Value::null(),
        Value::text(""),
        Value::memo(""),
        Value::text("abc"),
        Value::memo("abc"),
        Value::text("ABC"),
        Value::boolean(true),
        Value::boolean(false),
        Value::byte(0),
        Value::byte(5),
        Value::integer(-1),
        Value::integer(5),
        Value::longInt(5),
        Value::longInt(0),
        Value::currency(50000),
        Value::currency(1000),
        Value::currency(-10000),
        Value::single(5.0f),
        Value::single(0.1f),
        Value::real(5.0),
        Value::real(-0.0),
        Value::real(0.0),
        Value::real(0.1),
        Value::real(-1.0),
        Value::date(5.0),
        Value::date(0.0),
        Value::decimal(dec(false, 1, 50)),
        Value::decimal(dec(false, 1, 1)),
        Value::decimal(dec(true, 2, 0)),
        Value::decimal(dec(false, 4, 1000)),
        Value::binary({}),
        Value::binary({0}),
        Value::guid(Guid{}),
        Value::real(std::nan("")),
    };
    int equalPairs = 0;
    for (const Value& a : pool) {
        for (const Value& b : pool) {
            if (ValueEquality::equal(a, b)) {
                ++equalPairs;
                EXPECT_EQ(ValueEquality::hash(a), ValueEquality::hash(b))
                    << a.debugString() << " and " << b.debugString();
            } else if (a.type() == b.type()) {
                EXPECT_NE(ValueEquality::hash(a), ValueEquality::hash(b))
                    << a.debugString() << " and " << b.debugString();
            }
        }
    }
    EXPECT_GT(equalPairs, static_cast<int>(pool.size())); // the pool has cross-type equalities
    // Kinds stay apart in the hash too.
    EXPECT_NE(ValueEquality::hash(Value::null()), ValueEquality::hash(Value::text("")));
    EXPECT_NE(ValueEquality::hash(Value::longInt(0)), ValueEquality::hash(Value::text("")));
    EXPECT_NE(ValueEquality::hash(Value::binary({})), ValueEquality::hash(Value::text("")));
}

// Large Currency values that differ by one ten-thousandth share their double: their hashes
// agree though the values differ, and the value says so.
TEST(ValueEquality, FlagsHashesThatCanHideADifference) {
    Value big1 = Value::currency(std::numeric_limits<std::int64_t>::max());
    Value big2 = Value::currency(std::numeric_limits<std::int64_t>::max() - 1);
    EXPECT_FALSE(ValueEquality::equal(big1, big2));
    EXPECT_EQ(ValueEquality::hash(big1), ValueEquality::hash(big2));
    EXPECT_TRUE(ValueEquality::hashIsCoarse(big1));
    EXPECT_TRUE(ValueEquality::hashIsCoarse(Value::decimal(dec(false, 2, 1ull << 60))));

    EXPECT_FALSE(ValueEquality::hashIsCoarse(Value::currency(1234567890123LL))); // 123,456,789
    EXPECT_FALSE(ValueEquality::hashIsCoarse(Value::decimal(dec(false, 0, 999999999999999))));
    EXPECT_FALSE(ValueEquality::hashIsCoarse(Value::decimal(dec(false, 6, 1500000))));
    EXPECT_FALSE(ValueEquality::hashIsCoarse(Value::longInt(2147483647)));
    EXPECT_FALSE(ValueEquality::hashIsCoarse(Value::real(1e300)));
}

// A stored Jet 4 text hashes from its code units as the comparison reads it: compressed or
// not, with the one-byte form where it applies, and as its UTF-8 decoding does.
TEST(ValueEquality, StoredTextsHashAsTheirDecodedText) {
    using jet::ByteView;
    using jet::TextCodec;
    struct Stored {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool surrogates;
    };
    const Stored cases[] = {
        {"empty", {}, false},
        {"compressed, empty", {0xFF, 0xFE}, false},
        {"compressed ASCII", {0xFF, 0xFE, 'S', 'm', 'i', 't', 'h'}, false},
        {"compressed Latin-1", {0xFF, 0xFE, 'J', 'o', 's', 0xE9}, false},
        {"plain ASCII", {'S', 0, 'm', 0, 'i', 0, 't', 0, 'h', 0}, false},
        {"plain Latin-1", {'J', 0, 'o', 0, 's', 0, 0xE9, 0}, false},
        {"plain, odd byte at the end", {'a', 0, 'b'}, false},
        {"plain Greek", {0xA9, 0x03, 0xB1, 0x03}, false},
        {"compressed, switching to two bytes", {0xFF, 0xFE, 'a', 0, 0xA9, 0x03, 0, 'b'}, false},
        {"compressed, two-byte units below 0x100", {0xFF, 0xFE, 'a', 0, 'b', 0, 0, 'c'}, false},
        {"compressed, odd byte in two-byte part", {0xFF, 0xFE, 'a', 0, 0xA9}, false},
        {"surrogate pair", {'x', 0, 0x3D, 0xD8, 0x00, 0xDE}, true},
        {"unpaired surrogate", {'x', 0, 0x3D, 0xD8, 'y', 0}, true},
    };
    std::string units;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteView stored(c.bytes.data(), c.bytes.size());
        const std::uint64_t want = ValueEquality::hash(Value::text(TextCodec::fromJet4(stored)));
        if (auto oneByte = TextCodec::jet4OneByteUnits(stored)) {
            std::string_view latin1(reinterpret_cast<const char*>(oneByte->data()),
                                    oneByte->size());
            EXPECT_EQ(ValueEquality::hashNarrowText(latin1), want);
        }
        TextCodec::jet4Units(stored, units);
        std::u16string fromUnits;
        for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
            fromUnits.push_back(
                static_cast<char16_t>(static_cast<unsigned char>(units[i]) |
                                      static_cast<unsigned char>(units[i + 1]) << 8));
        }
        if (!c.surrogates) {
            EXPECT_EQ(TextCodec::toUtf16(TextCodec::fromJet4(stored)), fromUnits);
            EXPECT_EQ(ValueEquality::hashUtf16Text(units), want);
        }
    }
    // Texts that differ only past the first sixteen bytes, or in length, hash apart.
    std::string a(40, 'x');
    std::string b = a;
    b[33] = 'y';
    EXPECT_NE(ValueEquality::hashText(a), ValueEquality::hashText(b));
    EXPECT_NE(ValueEquality::hashText(a), ValueEquality::hashText(a + '\0'));
    EXPECT_NE(ValueEquality::hashText(a.substr(0, 16)), ValueEquality::hashText(a.substr(0, 17)));
}

} // namespace
} // namespace corvane::engine
