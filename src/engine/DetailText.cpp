#include "engine/DetailText.h"

#include "engine/KeyText.h"

#include <cstdio>

namespace corvane::engine {

namespace {

std::string binaryText(const std::vector<std::uint8_t>& bytes) {
    std::string out = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
    if (!bytes.empty()) {
        out += ":";
    }
    char buf[4];
    for (std::size_t i = 0; i < bytes.size() && i < DetailText::kShownBytes; ++i) {
        std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
        out += buf;
    }
    if (bytes.size() > DetailText::kShownBytes) {
        out += " \u2026";
    }
    return out;
}

// The byte length of the first `chars` characters of a UTF-8 text (all of it when shorter).
std::size_t prefixBytes(const std::string& s, std::size_t chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < s.size() && n < chars; ++n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
            ++i;
        }
    }
    return i;
}

bool isLong(const std::string& s) {
    return prefixBytes(s, DetailText::kCellChars) < s.size();
}

} // namespace

std::string DetailText::full(const Value& v) {
    switch (v.type()) {
    case ValueType::Null:
        return "(Null)";
    case ValueType::Binary:
        return binaryText(v.asBytes());
    default:
        return KeyText::of(v).value_or("");
    }
}

bool DetailText::shortened(const Value& v) {
    return v.isText() &&
           (isLong(v.asText()) || v.asText().find_first_of("\r\n\t") != std::string::npos);
}

std::string DetailText::cell(const Value& v) {
    if (!v.isText()) {
        return full(v);
    }
    const std::string& s = v.asText();
    std::string out;
    const std::size_t end = prefixBytes(s, kCellChars);
    for (std::size_t i = 0; i < end; ++i) {
        if (s[i] == '\r' && i + 1 < end && s[i + 1] == '\n') {
            continue;
        }
        if (s[i] == '\n' || s[i] == '\r') {
            out += " \u21B5 ";
        } else if (s[i] == '\t') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    if (end < s.size()) {
        out += "\u2026";
    }
    return out;
}

} // namespace corvane::engine
