#include "db/jet/rows/TextEncoder.h"

#include "db/jet/rows/TextCodec.h"

namespace corvane::jet {

std::size_t TextEncoder::units(const std::string& utf8) {
    return TextCodec::toUtf16(utf8).size();
}

std::vector<std::uint8_t> TextEncoder::encode(const std::string& utf8, bool compress) {
    const std::u16string text = TextCodec::toUtf16(utf8);
    bool compressible = compress && text.size() >= 2;
    for (std::size_t k = 0; compressible && k < text.size(); ++k) {
        compressible = text[k] >= 0x01 && text[k] <= 0xFF;
    }
    std::vector<std::uint8_t> out;
    if (compressible) {
        out.reserve(text.size() + 2);
        out.push_back(0xFF);
        out.push_back(0xFE);
        for (char16_t u : text) {
            out.push_back(static_cast<std::uint8_t>(u));
        }
        return out;
    }
    out.reserve(text.size() * 2);
    for (char16_t u : text) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

} // namespace corvane::jet
