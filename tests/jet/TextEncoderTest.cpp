// The stored bytes of Jet 4 texts: plain ASCII takes a path of its own, which must give the
// bytes the general conversion gives, into a buffer that held a longer text before.
#include "db/jet/rows/TextEncoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::jet {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TextEncoderTest, StoredBytesAndUnits) {
    struct Case {
        std::string text;
        bool compress;
        Bytes stored;
        std::size_t units;
    };
    const std::string withZero("A\0B", 3);
    const std::vector<Case> cases = {
        {"", true, {}, 0},
        // One character is no shorter compressed.
        {"A", true, {'A', 0}, 1},
        {"AB", true, {0xFF, 0xFE, 'A', 'B'}, 2},
        {"AB", false, {'A', 0, 'B', 0}, 2},
        // A zero byte would switch modes inside the compressed form.
        {withZero, true, {'A', 0, 0, 0, 'B', 0}, 3},
        // Latin-1 letters compress too; others do not.
        {"A\xC3\xA9", true, {0xFF, 0xFE, 'A', 0xE9}, 2},
        {"A\xC3\xA9", false, {'A', 0, 0xE9, 0}, 2},
        {"A\xE2\x82\xAC", true, {'A', 0, 0xAC, 0x20}, 2},
        // Outside the basic plane: two units.
        {"\xF0\x9F\x98\x80", true, {0x3D, 0xD8, 0x00, 0xDE}, 2},
    };
    Bytes reused(64, 0xAA);
    for (const Case& c : cases) {
        EXPECT_EQ(TextEncoder::encode(c.text, c.compress), c.stored) << c.text;
        TextEncoder::encode(c.text, c.compress, reused);
        EXPECT_EQ(reused, c.stored) << c.text << " into a used buffer";
        EXPECT_EQ(TextEncoder::units(c.text), c.units) << c.text;
    }
}

} // namespace
} // namespace corvane::jet
