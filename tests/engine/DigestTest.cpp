// The running hash takes a byte string's tail as whole words: what lies around the string
// must never reach its hash, and every byte of it must.
#include "engine/Digest.h"
#include "engine/FormHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace corvane::engine {
namespace {

TEST(DigestTest, PartOfAWordIsItsBytesAlone) {
    // Every length at every distance from the buffer's start, the bytes around set.
    std::string buffer(32, '\0');
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<char>(0xF0 + i);
    }
    for (std::size_t at = 0; at <= 12; ++at) {
        for (std::size_t n = 0; n <= 8; ++n) {
            std::uint64_t expected = 0;
            std::memcpy(&expected, buffer.data() + at, n);
            EXPECT_EQ(Digest::part(buffer.data(), buffer.data() + at, n), expected)
                << "at " << at << ", " << n << " bytes";
        }
    }
}

std::uint64_t digestOf(std::string_view bytes) {
    Digest d;
    d.addBytes(bytes);
    return d.value();
}

TEST(DigestTest, BytesHashByTheirValuesAlone) {
    const std::string text = "The quick brown fox jumps over the lazy dog, twice over";
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::string_view original(text.data(), n);
        // The same bytes elsewhere, with other bytes before and after them.
        std::string moved = "#####" + std::string(original) + "?????";
        const std::string_view copy(moved.data() + 5, n);
        EXPECT_EQ(digestOf(copy), digestOf(original)) << n << " bytes";
        EXPECT_EQ(FormHash::bytes(copy), FormHash::bytes(original)) << n << " bytes";
        // Any one byte changed, or one more byte, changes the hash.
        for (std::size_t k = 0; k < n; ++k) {
            std::string changed(original);
            changed[k] = static_cast<char>(changed[k] ^ 0x01);
            EXPECT_NE(digestOf(changed), digestOf(original)) << n << " bytes, byte " << k;
            EXPECT_NE(FormHash::bytes(changed), FormHash::bytes(original))
                << n << " bytes, byte " << k;
        }
        EXPECT_NE(digestOf(std::string(original) + '\0'), digestOf(original)) << n << " bytes";
    }
}

} // namespace
} // namespace corvane::engine
