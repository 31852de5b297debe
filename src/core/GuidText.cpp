#include "core/GuidText.h"

#include <cstddef>
#include <vector>

namespace corvane {

namespace {

// The stored byte behind each pair of digits of the text, in the text's order.
constexpr std::size_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string GuidText::format(const Guid& g) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "{";
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        std::uint8_t b = g[kOrder[i]];
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    out.push_back('}');
    return out;
}

std::optional<Guid> GuidText::parse(std::string_view s) {
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
        s = s.substr(1, 36);
    }
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') {
        return std::nullopt;
    }
    // Pairs of digits between the four group marks; a mark anywhere else is no digit.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            continue;
        }
        int hi = hexDigit(s[i]);
        int lo = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        ++i;
    }
    Guid g{};
    for (std::size_t i = 0; i < 16; ++i) {
        g[i] = bytes[kOrder[i]];
    }
    return g;
}

} // namespace corvane
