#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane::jet {

// The RC4 stream cipher; Jet masks part of its header page with it.
class Rc4 {
public:
    Rc4(const std::uint8_t* key, std::size_t keyLen);
    // XORs the key stream into `data` in place.
    void apply(std::uint8_t* data, std::size_t len);

private:
    std::array<std::uint8_t, 256> s_{};
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};

} // namespace corvane::jet
