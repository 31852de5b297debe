// Names matched without regard to letter case: plain ASCII names and names with other letters
// (Latin-1, Greek, Cyrillic) give the same answers, however the comparison is made.

#include "db/jet/schema/NameFold.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::jet {
namespace {

TEST(NameFold, NamesMatchWithoutRegardToLetterCase) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"CustomerID", "customerid", true},
        {"MSysObjects", "MSYSOBJECTS", true},
        {"", "", true},
        {"Id", "Ids", false},
        {"Ids", "Id", false},
        {"Name", "Nama", false},
        {"a[b", "A[B", true},
        {"@", "`", false}, // 0x40 and 0x60 are no pair of letters
        {"Stra\xc3\x9f"
         "e",
         "STRA\xc3\x9f"
         "E",
         true},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},               // É, é
        {"\xd0\x98\xd0\xbc\xd1\x8f", "\xd0\xb8\xd0\x9c\xd0\xaf", true}, // Имя, иМЯ
        {"Caf\xc3\xa9", "Cafe", false},
        {"Cafe", "Caf\xc3\xa9", false},
        {"Id", "Id\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameFold::equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(NameFold::fold(c.a) == NameFold::fold(c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(NameFold::compare(c.a, c.b) == 0, c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(NameFold::isFoldOf(NameFold::fold(c.a), c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(NameFold::isFoldOf(NameFold::fold(c.b), c.a), c.equal) << c.a << " / " << c.b;
    }
    EXPECT_EQ(NameFold::fold("AbC"), u"abc");
    EXPECT_EQ(NameFold::fold("\xc3\x84x"), u"\u00e4x");
}

} // namespace
} // namespace corvane::jet
