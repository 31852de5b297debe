#pragma once

#include <bit>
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
        add(foldBytes(state_ ^ kMul3, bytes) ^ (static_cast<std::uint64_t>(bytes.size()) << 56) ^
            bytes.size());
    }

    // A hash of the bytes alone, as addBytes() folds them, finished once: for hashing many
    // short and middling values apart (a long text costs a product per sixteen bytes rather
    // than a finaliser per eight).
    static std::uint64_t ofBytes(std::string_view bytes) {
        return finish(foldBytes(kStart ^ kMul3, bytes) ^
                      (static_cast<std::uint64_t>(bytes.size()) << 56) ^ bytes.size());
    }

    constexpr std::uint64_t value() const { return finish(state_ + count_); }

    // The digest of a list of full hashes (ValueEquality::hash), in order, made more cheaply
    // than by adding them one by one: each is multiplied by an odd number of its own place and
    // the products summed, then the sum finished once, so that the places' work overlaps
    // rather than waiting in one chain. Two lists that differ in one place never give the same
    // digest (an odd factor keeps every difference).
    class List {
    public:
        constexpr void add(std::uint64_t hash) {
            sum_ += hash * (kMul1 + 2 * places_);
            ++places_;
        }
        constexpr std::uint64_t value() const { return finish(sum_ ^ kStart ^ (places_ * kMul3)); }

    private:
        std::uint64_t sum_ = 0;
        std::uint64_t places_ = 0;
    };

    // The n bytes (at most 8) at p as one word, as memcpy into a zeroed word gives them; the
    // bytes from `begin` up to p may be read as well. A copy of a varying length goes through
    // memory and stalls the load after it, so whole words are loaded and shifted instead.
    static std::uint64_t part(const char* begin, const char* p, std::size_t n) {
        if constexpr (std::endian::native != std::endian::little) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, n);
            return w;
        } else {
            if (n == 0) {
                return 0;
            }
            if (static_cast<std::size_t>(p - begin) + n >= 8) {
                // The word ending with the last byte, the bytes before p shifted out.
                return load(p + n - 8) >> (8 * (8 - n));
            }
            if (n >= 4) {
                // Two four-byte words overlapping in the middle; the shared bytes agree.
                std::uint32_t lo;
                std::uint32_t hi;
                std::memcpy(&lo, p, 4);
                std::memcpy(&hi, p + n - 4, 4);
                return lo | (static_cast<std::uint64_t>(hi) << (8 * (n - 4)));
            }
            const auto byte = [p](std::size_t i) {
                return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
            };
            return byte(0) | byte(n / 2) | byte(n - 1);
        }
    }

private:
    static constexpr std::uint64_t kStart = 0x6A09E667F3BCC909ull;
    static constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
    static constexpr std::uint64_t kMul2 = 0xBF58476D1CE4E5B9ull;
    static constexpr std::uint64_t kMul3 = 0x94D049BB133111EBull;

    // The bytes folded into `h`, sixteen at a time, each pair of words through one product.
    static std::uint64_t foldBytes(std::uint64_t h, std::string_view bytes) {
        const char* p = bytes.data();
        std::size_t n = bytes.size();
        for (; n > 16; n -= 16, p += 16) {
            h = fold(load(p) ^ kMul1, load(p + 8) ^ h);
        }
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        if (n > 8) {
            a = load(p);
            b = part(bytes.data(), p + 8, n - 8);
        } else if (n > 0) {
            a = part(bytes.data(), p, n);
        }
        return fold(a ^ kMul1, b ^ h);
    }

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
