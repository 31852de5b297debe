/*
 * Keys a 256-byte permutation once, then keeps stirring it across apply() calls, so undoing a mask
 * takes a fresh object with the same key.
 */
#include "db/jet/file/Rc4.h"

#include <utility>

namespace corvane::jet {

Rc4::Rc4(const std::uint8_t* key, std::size_t keyLen) {
    for (std::size_t n = 0; n < s_.size(); ++n) {
        s_[n] = static_cast<std::uint8_t>(n);
    }
    std::uint8_t j = 0;
    for (std::size_t n = 0; n < s_.size(); ++n) {
        // A short key repeats; keyLen must not be 0, and the sum wraps at 256.
        j = static_cast<std::uint8_t>(j + s_[n] + key[n % keyLen]);
        std::swap(s_[n], s_[j]);
    }
}

void Rc4::apply(std::uint8_t* data, std::size_t len) {
    for (std::size_t n = 0; n < len; ++n) {
        i_ = static_cast<std::uint8_t>(i_ + 1);
        j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
        std::swap(s_[i_], s_[j_]);
        data[n] ^= s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])];
    }
}

} // namespace corvane::jet
