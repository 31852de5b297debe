#include "db/jet/index/TextCollation.h"
#include "core/DbError.h"
#include "db/jet/index/IndexCodes.h"

#include "IndexTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using corvane::DbError;
using corvane::jet::CharKind;
using corvane::jet::IndexCodes;
using corvane::jet::SortOrder;
using corvane::jet::TextCollation;
using corvane::test::toHex;

TEST(IndexCodesTest, TablesCoverEveryCodeUnitWithTheRightKinds) {
    const IndexCodes& legacy = IndexCodes::generalLegacy();
    EXPECT_EQ(legacy.lookup(u'a')->kind, CharKind::Simple);
    EXPECT_EQ(toHex({legacy.lookup(u'A')->inlineCodes().begin(),
                     legacy.lookup(u'A')->inlineCodes().end()}),
              "4a");
    EXPECT_EQ(legacy.lookup(u'\u00e1')->kind, CharKind::International);
    EXPECT_EQ(legacy.lookup(u'-')->kind, CharKind::Unprintable);
    EXPECT_EQ(legacy.lookup(u'\0')->kind, CharKind::Ignored);
    EXPECT_EQ(legacy.lookup(u'\xD800')->kind, CharKind::Surrogate);
    EXPECT_EQ(legacy.lookup(u'\xDFFF')->kind, CharKind::Surrogate);
    // The line after the surrogate gap belongs to U+E000, the last to U+FFFF.
    EXPECT_NE(legacy.lookup(u'\xE000')->kind, CharKind::Surrogate);
    EXPECT_NE(legacy.lookup(u'\xFFFF'), nullptr);

    const IndexCodes& g97 = IndexCodes::general97();
    EXPECT_EQ(g97.lookup(u'a')->kind, CharKind::Significant);
    EXPECT_EQ(g97.lookup(u'\u00e1')->kind, CharKind::International);
    EXPECT_EQ(IndexCodes::windows1252Byte(u'\u0152'), 0x8C); // Œ
    EXPECT_EQ(IndexCodes::windows1252Byte(u'\u00e9'), 0xE9);
    EXPECT_EQ(IndexCodes::windows1252Byte(u'\u0100'), -1);
    EXPECT_NE(g97.lookup(u'\u0152'), nullptr);
    EXPECT_EQ(g97.lookup(u'\u0100'), nullptr); // Ā is not in Windows-1252
}

TEST(IndexCodesTest, ParserReadsEveryKindAndRejectsMalformedLines) {
    auto codes = IndexCodes::parseTable("S803\nI4A,3\nU82\nPC\nZ7F02,,1\nZ7F0A,3,\nG60\nX\n");
    ASSERT_EQ(codes.size(), 8u);
    EXPECT_EQ(codes[0].inlineLength, 2); // odd digit count: leading zero left out
    EXPECT_EQ(codes[0].inlineBytes[0], 0x08);
    EXPECT_EQ(codes[0].inlineBytes[1], 0x03);
    EXPECT_EQ(codes[1].extraBytes[0], 0x03);
    EXPECT_EQ(codes[2].unprintable, 0x82);
    EXPECT_EQ(codes[3].modifier, 0x0C);
    EXPECT_EQ(codes[4].crazyFlag, 2);
    EXPECT_EQ(codes[4].extraLength, 0);
    EXPECT_EQ(codes[5].crazyFlag, 3);
    EXPECT_EQ(codes[5].extraBytes[0], 0x03);
    EXPECT_EQ(codes[6].kind, CharKind::Significant);
    EXPECT_EQ(codes[7].kind, CharKind::Ignored);

    for (const char* bad : {"Q12\n", "S\n", "I4A\n", "S4G\n", "Z7F,1\n", "S0102030405\n", "\n"}) {
        EXPECT_THROW(IndexCodes::parseTable(bad), std::logic_error) << bad;
    }
}

TEST(TextCollationTest, KeysFollowTheMainRunAccentAndUnprintableRules) {
    struct Case {
        SortOrder order;
        const char* text;
        const char* hex;
    };
    const Case cases[] = {
        {SortOrder::GeneralLegacy, "", "0100"},
        {SortOrder::GeneralLegacy, "a", "4a0100"},
        {SortOrder::GeneralLegacy, "A  ", "4a0100"},
        {SortOrder::GeneralLegacy, "\xc3\xa1", "4a010e00"},      // á: accent after the run
        {SortOrder::GeneralLegacy, "a\xc3\xa1", "4a4a01020e00"}, // placeholder for the a
        {SortOrder::GeneralLegacy,
         "\xc3\xa1"
         "a",
         "4a4a010e00"},                                           // trailing placeholders go
        {SortOrder::GeneralLegacy, "-a", "4a010101018007068200"}, // unprintable at position 0
        {SortOrder::GeneralLegacy, "a-", "4a01010101800b068200"}, // ... at position 1
        {SortOrder::General97, "", "00"},
        {SortOrder::General97, "a", "6000"},
        {SortOrder::General97, "\xc3\xa1", "600400"},    // nibbles 0,4,0
        {SortOrder::General97, "a\xc3\xa1", "60600240"}, // nibbles 0,2,4,0
        {SortOrder::General97, "b\xc3\xa1", "61600400"}, // b is no accentable letter
    };
    for (const auto& c : cases) {
        TextCollation collation(c.order);
        auto key = collation.indexKey(c.text);
        EXPECT_TRUE(key.exact) << c.text;
        EXPECT_EQ(toHex(key.bytes), c.hex) << c.text;
    }
}

TEST(TextCollationTest, DescendingKeysInvertTheAscendingOnes) {
    for (SortOrder order : {SortOrder::GeneralLegacy, SortOrder::General97}) {
        TextCollation collation(order);
        for (const char* text : {"", "abc", "\xc3\xa9t\xc3\xa9", "co-op", "x\xe4\xba\x80"}) {
            auto asc = collation.indexKey(text, true).bytes;
            auto desc = collation.indexKey(text, false).bytes;
            std::vector<std::uint8_t> expected;
            for (auto b : asc) {
                expected.push_back(static_cast<std::uint8_t>(~b));
            }
            if (order == SortOrder::GeneralLegacy) {
                // The final 00 is inverted and a plain 00 follows.
                expected.push_back(0x00);
            }
            EXPECT_EQ(toHex(desc), toHex(expected)) << text;
        }
    }
}

// The key appended to a buffer is the ascending index key, whichever way it is made (plain
// ASCII texts go without conversion), with what the buffer held before left in front.
TEST(TextCollationTest, AppendedKeysEqualTheAscendingIndexKeys) {
    std::vector<std::string> texts = {"", " ", "K1", "k1  ", "co-op", "a\tb", "\x7f~{|}"};
    std::string ascii;
    for (int c = 0; c < 0x80; ++c) {
        texts.emplace_back(1, static_cast<char>(c));
        ascii.push_back(static_cast<char>(c));
    }
    texts.push_back(ascii);
    texts.push_back(std::string(254, 'q') + " z"); // blanks made trailing by the cut
    texts.push_back(std::string(300, 'x') + "y");
    texts.push_back(std::string(300, 'x') + "\xc3\xa9"); // beyond the cut: no part of the key
    texts.push_back(std::string(300, 'x') + "\xff");     // ... but invalid all the same
    texts.push_back("\xc3\xa9t\xc3\xa9-x");              // accents and an unprintable
    texts.push_back("x\xe4\xba\x80");                    // outside Windows-1252
    texts.push_back("a\xf0\x9f\x98\x80");                // surrogate pair
    texts.push_back("a\xff ");                           // invalid UTF-8
    for (SortOrder order : {SortOrder::GeneralLegacy, SortOrder::General97}) {
        TextCollation collation(order);
        for (const std::string& text : texts) {
            corvane::jet::TextKey want = collation.indexKey(text);
            std::string out = "pre";
            bool exact = collation.appendKey(text, out);
            ASSERT_EQ(out.substr(0, 3), "pre");
            EXPECT_EQ(toHex({out.begin() + 3, out.end()}), toHex(want.bytes)) << text;
            EXPECT_EQ(exact, want.exact) << text;
        }
    }
}

TEST(TextCollationTest, ComparesAsTheSortOrderDoes) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"abc", "ABC", 0},
        {"abc", "abc   ", 0},
        {"abc", " abc", 1}, // a leading blank counts, and sorts first
        {"a", "B", -1},
        {"B", "c", -1},
        {"e", "\xc3\xa9", -1},       // é after e
        {"\xc3\xa9", "f", -1},       // ... but before f
        {"\xc3\xa9", "\xc3\x89", 0}, // é and É
        {"ss", "\xc3\x9f", 0},       // ß
        {"coop", "co-op", -1},       // the hyphen only counts after the letters
        {"co-op", "coopa", -1},
    };
    TextCollation collation;
    for (const auto& c : cases) {
        EXPECT_EQ(collation.compare(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(collation.compare(c.b, c.a), -c.expected) << c.b << " / " << c.a;
        EXPECT_EQ(collation.equal(c.a, c.b), c.expected == 0);
    }
    EXPECT_TRUE(collation.equal("x", std::string_view("x\0", 2)));
}

TEST(TextCollationTest, OnlyTheFirst255CharactersCount) {
    TextCollation collation;
    std::string base(255, 'q');
    EXPECT_TRUE(collation.equal(base + "a", base + "b"));
    EXPECT_FALSE(collation.equal(base.substr(1) + "a", base.substr(1) + "b"));
    // Blanks that become trailing by the cut are dropped too.
    EXPECT_TRUE(collation.equal(std::string(254, 'q') + " z", std::string(254, 'q')));
}

TEST(TextCollationTest, CharactersWithoutExactCodesAreReported) {
    struct Case {
        SortOrder order;
        std::string text;
    };
    const Case cases[] = {
        {SortOrder::GeneralLegacy, "a\xf0\x9f\x98\x80"}, // surrogate pair (emoji)
        {SortOrder::GeneralLegacy, "a\xff"},             // invalid UTF-8
        {SortOrder::GeneralLegacy, "a\xc0\xaf"},         // overlong UTF-8
        {SortOrder::General97, "\xc4\x80"},              // Ā: not in Windows-1252
        {SortOrder::General97, "\xe4\xba\x80"},          // CJK
    };
    for (const auto& c : cases) {
        TextCollation collation(c.order);
        EXPECT_FALSE(collation.indexKey(c.text).exact) << c.text;
        EXPECT_THROW(collation.sortKey(c.text), DbError) << c.text;
    }
    TextCollation g97(SortOrder::General97);
    EXPECT_TRUE(g97.indexKey("\xc5\x92\xe2\x82\xac").exact); // Œ€ are in Windows-1252
    // Characters the order cannot encode are not taken for one another.
    EXPECT_NE(g97.compare("\xc4\x80", "\xc4\x81"), 0);
    TextCollation legacy;
    EXPECT_NE(legacy.compare("\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81"), 0);
    EXPECT_EQ(legacy.compare("\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"), 0);
}

TEST(TextCollationTest, ChoosesTheOrderFromFormatAndColumnSortOrder) {
    EXPECT_EQ(TextCollation::sortOrderFor(true, 1033, 0), SortOrder::GeneralLegacy);
    EXPECT_EQ(TextCollation::sortOrderFor(false, 1033, 0), SortOrder::General97);
    EXPECT_THROW(TextCollation::sortOrderFor(true, 1033, 1), DbError); // General (2010)
    EXPECT_THROW(TextCollation::sortOrderFor(true, 1049, 0), DbError); // Cyrillic
    try {
        TextCollation::sortOrderFor(true, 2052, 0);
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), corvane::err::NotSupported);
    }
}
