#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::jet {

// Turns UTF-8 text into the bytes a Jet 4 row stores: UCS-2 (UTF-16LE), or, for columns
// flagged for compression, the compressed form (0xFF 0xFE, then one byte per character).
class TextEncoder {
public:
    // Longest text (in UTF-16 units) that a Memo value may keep in the compressed form.
    static constexpr std::size_t kMaxCompressedMemoUnits = 1024;

    // UTF-16 code units of `utf8` (what a Text column's size counts).
    static std::size_t units(const std::string& utf8);

    // The stored bytes. `compress` asks for the compressed form; it is used only when every
    // character lies in U+0001..U+00FF (a zero byte switches modes inside that form, so other
    // characters cannot be written safely) and when it is shorter than UCS-2.
    static std::vector<std::uint8_t> encode(const std::string& utf8, bool compress);
    // The same bytes written over `out`, whose room is used again.
    static void encode(const std::string& utf8, bool compress, std::vector<std::uint8_t>& out);
};

} // namespace corvane::jet
