#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane::engine {

// A 64-bit running hash. Not cryptographic: fast, with every input bit reaching every output
// bit, so that two different inputs give the same value about once in 2^64. Kept inline: the
// comparison adds a few words per value of every record.
class Digest {
public:
    constexpr explicit Digest(std::uint64_t seed = 0) : state_(seed ^ kStart) {}

    constexpr void add(std::uint64_t word) { state_ = finish(state_ ^ (word * kMul1 + ++count_)); }

    // Sixteen bytes at a time, each pair of words folded through one 64 x 64 -> 128-bit product;
    // the length goes in with the tail, so that "a" and "a\0" stay apart.
    void addBytes(std::string_view bytes) {
        const char* p = bytes.data();
        std::size_t n = bytes.size();
        std::uint64_t h = state_ ^ kMul3;
        for (; n > 16; n -= 16, p += 16) {
            h = fold(load(p) ^ kMul1, load(p + 8) ^ h);
        }
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        if (n > 8) {
            a = load(p);
            std::memcpy(&b, p + 8, n - 8);
        } else if (n > 0) {
            std::memcpy(&a, p, n);
        }
        add(fold(a ^ kMul1, b ^ h) ^ (static_cast<std::uint64_t>(bytes.size()) << 56) ^
            bytes.size());
    }

    constexpr std::uint64_t value() const { return finish(state_ + count_); }

private:
    static constexpr std::uint64_t kStart = 0x6A09E667F3BCC909ull;
    static constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
    static constexpr std::uint64_t kMul2 = 0xBF58476D1CE4E5B9ull;
    static constexpr std::uint64_t kMul3 = 0x94D049BB133111EBull;

    static std::uint64_t load(const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }

    // Both halves of the full product, folded together.
    static std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
        __extension__ using Wide = unsigned __int128;
        Wide r = static_cast<Wide>(a) * b;
        return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
    }

    // The finaliser of splitmix64: a bijection with full avalanche.
    static constexpr std::uint64_t finish(std::uint64_t x) {
        x ^= x >> 30;
        x *= kMul2;
        x ^= x >> 27;
        x *= kMul3;
        x ^= x >> 31;
        return x;
    }

    std::uint64_t state_;
    std::uint64_t count_ = 0;
};

} // namespace corvane::engine
