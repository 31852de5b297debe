#include "db/jet/rows/TextEncoder.h"

#include "db/jet/rows/TextCodec.h"

#include <algorithm>

namespace corvane::jet {

namespace {

// Whether every byte is below 0x80: then each is one UTF-16 unit of the same value.
bool ascii(const std::string& utf8) {
    return std::all_of(utf8.begin(), utf8.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::size_t TextEncoder::units(const std::string& utf8) {
    return ascii(utf8) ? utf8.size() : TextCodec::toUtf16(utf8).size();
}

std::vector<std::uint8_t> TextEncoder::encode(const std::string& utf8, bool compress) {
    std::vector<std::uint8_t> out;
    encode(utf8, compress, out);
    return out;
}

void TextEncoder::encode(const std::string& utf8, bool compress, std::vector<std::uint8_t>& out) {
    out.clear();
    if (ascii(utf8)) {
        // The usual text: its bytes are its units, without a conversion.
        const bool compressible =
            compress && utf8.size() >= 2 && utf8.find('\0') == std::string::npos;
        if (compressible) {
            out.reserve(utf8.size() + 2);
            out.push_back(0xFF);
            out.push_back(0xFE);
            out.insert(out.end(), utf8.begin(), utf8.end());
            return;
        }
        out.resize(utf8.size() * 2);
        for (std::size_t k = 0; k < utf8.size(); ++k) {
            out[2 * k] = static_cast<std::uint8_t>(utf8[k]);
            out[2 * k + 1] = 0;
        }
        return;
    }
    const std::u16string text = TextCodec::toUtf16(utf8);
    bool compressible = compress && text.size() >= 2;
    for (std::size_t k = 0; compressible && k < text.size(); ++k) {
        compressible = text[k] >= 0x01 && text[k] <= 0xFF;
    }
    if (compressible) {
        out.reserve(text.size() + 2);
        out.push_back(0xFF);
        out.push_back(0xFE);
        for (char16_t u : text) {
            out.push_back(static_cast<std::uint8_t>(u));
        }
        return;
    }
    out.reserve(text.size() * 2);
    for (char16_t u : text) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

} // namespace corvane::jet
