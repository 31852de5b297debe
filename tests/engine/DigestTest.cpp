// The running hash takes a byte string's tail as whole words: what lies around the string
// must never reach its hash, and every byte of it must.
#include "engine/Digest.h"
#include "engine/FormHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
        EXPECT_EQ(Digest::ofBytes(copy), Digest::ofBytes(original)) << n << " bytes";
        // Any one byte changed, or one more byte, changes the hash.
        for (std::size_t k = 0; k < n; ++k) {
            std::string changed(original);
            changed[k] = static_cast<char>(changed[k] ^ 0x01);
            EXPECT_NE(digestOf(changed), digestOf(original)) << n << " bytes, byte " << k;
            EXPECT_NE(FormHash::bytes(changed), FormHash::bytes(original))
                << n << " bytes, byte " << k;
            EXPECT_NE(Digest::ofBytes(changed), Digest::ofBytes(original))
                << n << " bytes, byte " << k;
        }
        EXPECT_NE(digestOf(std::string(original) + '\0'), digestOf(original)) << n << " bytes";
        EXPECT_NE(Digest::ofBytes(std::string(original) + '\0'), Digest::ofBytes(original))
            << n << " bytes";
    }
}

std::uint64_t listDigest(const std::vector<std::uint64_t>& hashes) {
    Digest::List d;
    for (std::uint64_t h : hashes) {
        d.add(h);
    }
    return d.value();
}

// A list's digest keeps any change of one of its hashes (every bit, the top one too), the order
// of its hashes and their number.
TEST(DigestTest, AListOfHashesDiffersWhereverOneHashDoes) {
    const std::vector<std::uint64_t> list = {0x9E3779B97F4A7C15ull, 0, 0x8000000000000000ull,
                                             0x0123456789ABCDEFull, 1};
    const std::uint64_t original = listDigest(list);
    for (std::size_t place = 0; place < list.size(); ++place) {
        for (int bit = 0; bit < 64; ++bit) {
            std::vector<std::uint64_t> changed = list;
            changed[place] ^= std::uint64_t{1} << bit;
            EXPECT_NE(listDigest(changed), original) << "place " << place << ", bit " << bit;
        }
    }
    std::vector<std::uint64_t> swapped = list;
    std::swap(swapped[0], swapped[3]);
    EXPECT_NE(listDigest(swapped), original);
    std::vector<std::uint64_t> longer = list;
    longer.push_back(0);
    EXPECT_NE(listDigest(longer), original);
    EXPECT_NE(listDigest({}), listDigest({0}));
}

} // namespace
} // namespace corvane::engine
