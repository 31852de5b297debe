#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::jet {

// Turns UTF-8 text into the bytes a Jet 3 row stores: the text in the database's code page
// (the one its header names, as the reader uses it). A character the code page has no byte
// for is never replaced: encode() then gives nothing, and the caller refuses the value.
class CodePageEncoder {
public:
    explicit CodePageEncoder(std::uint16_t codePage);
    ~CodePageEncoder();
    CodePageEncoder(const CodePageEncoder&) = delete;
    CodePageEncoder& operator=(const CodePageEncoder&) = delete;

    std::uint16_t codePage() const { return codePage_; }
    // The stored bytes, or nothing when the text holds a character the code page cannot
    // store (or is not valid UTF-8).
    std::optional<std::vector<std::uint8_t>> encode(const std::string& utf8) const;

private:
    std::uint16_t codePage_;
    void* iconv_ = nullptr; // iconv_t from UTF-8 to the code page, or null when it is unknown
};

} // namespace corvane::jet
