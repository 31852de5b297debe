#include "core/GuidText.h"

#include <gtest/gtest.h>

namespace corvane::jet {
namespace {

TEST(GuidText, WritesAndReadsTheStoredByteOrder) {
    const Guid g{0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const std::string text = "{12345678-9ABC-DEF0-0123-456789ABCDEF}";
    EXPECT_EQ(GuidText::format(g), text);
    EXPECT_EQ(GuidText::parse(text), g);
    EXPECT_EQ(GuidText::parse("12345678-9abc-def0-0123-456789abcdef"), g);
}

TEST(GuidText, RefusesWhatIsNoGuid) {
    const char* bad[] = {
        "",
        "{}",
        "12345678-9ABC-DEF0-0123-456789ABCDE",   // a digit short
        "{12345678-9ABC-DEF0-0123-456789ABCDEF", // one brace
        "12345678-9ABC-DEF0-0123-456789ABCDEG",  // not a hex digit
        "1234567819ABC-DEF0-0123-456789ABCDEF",  // a group mark missing
        "--345678-9ABC-DEF0-0123-456789ABCDEF",  // marks where digits belong
        "-2345678-9ABC-DEF0-0123-456789ABCDE-",
        "--------------------------------------",
    };
    for (const char* s : bad) {
        EXPECT_EQ(GuidText::parse(s), std::nullopt) << s;
    }
}

} // namespace
} // namespace corvane::jet
