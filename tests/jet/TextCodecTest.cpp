#include "db/jet/rows/TextCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::jet {
namespace {

// Jet 4 text as stored, plain UCS-2 or compressed (0xFF 0xFE, single bytes, a zero byte
// switching to two-byte units and back), and the UTF-8 it reads as.
TEST(TextCodec, Jet4TextReadsAsUtf8) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stored;
        std::string utf8;
    };
    const Case cases[] = {
        {"compressed ASCII", {0xFF, 0xFE, 'A', 'b', ' ', '1'}, "Ab 1"},
        {"compressed Latin-1",
         {0xFF, 0xFE, 'c', 0xE9, 'd'},
         "c\xC3\xA9"
         "d"},
        {"switch to two-byte units and back",
         {0xFF, 0xFE, 'a', 0x00, 0x2D, 0x4E, 0x00, 'b'},
         "a\xE4\xB8\xAD"
         "b"},
        {"empty compressed", {0xFF, 0xFE}, ""},
        {"plain UCS-2", {'x', 0x00, 0xAC, 0x20}, "x\xE2\x82\xAC"},
        {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
        {"surrogate pair across two switches",
         {0xFF, 0xFE, 0x00, 0x3D, 0xD8, 0x00, 0x00, 0x01, 0xDE},
         "\xF0\x9F\x98\x81"},
        {"high surrogate then a letter",
         {0xFF, 0xFE, 0x00, 0x3D, 0xD8, 0x00, 'z'},
         "\xEF\xBF\xBD"
         "z"},
        {"two high surrogates then a low one",
         {0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"lone low surrogate", {0x00, 0xDE, 'q', 0x00}, "\xEF\xBF\xBDq"},
        {"high surrogate at the end", {'q', 0x00, 0x3D, 0xD8}, "q\xEF\xBF\xBD"},
        {"odd byte at the end of two-byte units", {0xFF, 0xFE, 'a', 0x00, 0x41}, "a"},
        {"odd byte at the end of plain UCS-2", {'a', 0x00, 'b'}, "a"},
        {"plain UCS-2 letters around a surrogate pair",
         {'a', 0x00, 'b', 0x00, 0x3D, 0xD8, 0x00, 0xDE, 'c', 0x00},
         "ab\xF0\x9F\x98\x80"
         "c"},
        {"plain UCS-2 high surrogate then a letter", {0x3D, 0xD8, 'z', 0x00}, "\xEF\xBF\xBDz"},
        {"plain UCS-2 letters around a NUL",
         {'a', 0x00, 0x00, 0x00, 'b', 0x00},
         std::string("a\0b", 3)},
    };
    TextCodec codec(Format::Jet4, 1252);
    std::string reused = "left over from an earlier value";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteView bytes(c.stored);
        EXPECT_EQ(codec.decode(bytes), c.utf8);
        codec.decodeInto(bytes, reused);
        EXPECT_EQ(reused, c.utf8);
    }
}

TEST(TextCodec, Jet3TextReadsThroughItsCodePage) {
    TextCodec codec(Format::Jet3, 1252);
    std::vector<std::uint8_t> stored{'c', 0xE9, 0x80};
    std::string out = "x";
    codec.decodeInto(ByteView(stored), out);
    EXPECT_EQ(out, "c\xC3\xA9\xE2\x82\xAC");
}

} // namespace
} // namespace corvane::jet
