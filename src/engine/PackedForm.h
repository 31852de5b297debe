#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::engine {

// The join form of a short text key of the usual shape, held in one word, as the matcher keeps
// such keys in its entries rather than apart. The shape: 'T' and 0x01 (a text's form of the
// sort order's key), one to eight bytes each above 0x01, then 0x01 and 0x00 (the key's end).
// The word holds the middle bytes, most significant first, padded with zero bytes, so its top
// byte is never 0.
//
// Forms that pack are never equal to forms that do not. Among packed forms the words' unsigned
// order is the forms' byte order: where one form's middle bytes run on past the other's, the
// other has the closing 0x01 there, below any middle byte, as its padding 0 is.
class PackedForm {
public:
    static constexpr std::size_t kMaxForm = 12;
    using Buffer = std::array<char, kMaxForm>;

    // The word of `form`, when it has the shape.
    static std::optional<std::uint64_t> pack(std::string_view form) {
        const std::size_t n = form.size();
        if (n <= kHead.size() + kTail.size() || n > kMaxForm || form.substr(0, 2) != kHead ||
            form.substr(n - 2) != kTail) {
            return std::nullopt;
        }
        std::uint64_t w = 0;
        for (std::size_t i = 2; i < n - 2; ++i) {
            const auto c = static_cast<unsigned char>(form[i]);
            if (c <= 0x01) {
                return std::nullopt;
            }
            w = (w << 8) | c;
        }
        return w << (8 * (kMaxForm - n));
    }

    static bool isPacked(std::uint64_t key) { return (key >> 56) != 0; }

    // The form of a packed word, in `buffer`.
    static std::string_view unpack(std::uint64_t w, Buffer& buffer) {
        std::size_t n = 0;
        buffer[n++] = kHead[0];
        buffer[n++] = kHead[1];
        for (; n < kMaxForm - kTail.size() && (w >> 56) != 0; w <<= 8) {
            buffer[n++] = static_cast<char>(w >> 56);
        }
        buffer[n++] = kTail[0];
        buffer[n++] = kTail[1];
        return {buffer.data(), n};
    }

private:
    static constexpr std::string_view kHead{"T\x01", 2};
    static constexpr std::string_view kTail{"\x01\x00", 2};
};

} // namespace corvane::engine
