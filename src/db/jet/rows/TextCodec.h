#pragma once

#include "db/jet/file/ByteView.h"
#include "db/jet/file/JetHeader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::jet {

// Turns stored text into UTF-8: Jet 4 keeps UCS-2, optionally in the compressed form that
// starts with 0xFF 0xFE; Jet 3 keeps bytes in the database's code page.
class TextCodec {
public:
    TextCodec(Format format, std::uint16_t codePage);
    ~TextCodec();
    TextCodec(const TextCodec&) = delete;
    TextCodec& operator=(const TextCodec&) = delete;

    std::string decode(ByteView bytes) const;
    // The same text written over `out`, whose storage is reused.
    void decodeInto(ByteView bytes, std::string& out) const;

    // UTF-16LE bytes to UTF-8; unpaired surrogates become U+FFFD.
    static std::string fromUtf16(ByteView bytes);
    // Jet 4 text: plain UCS-2, or the compressed form.
    static std::string fromJet4(ByteView bytes);
    static void fromJet4(ByteView bytes, std::string& out);
    // The UTF-16 code units of a Jet 4 text as fromJet4() reads them, written over `out` as
    // little-endian byte pairs, surrogates as they are stored.
    static void jet4Units(ByteView bytes, std::string& out);
    // The bytes of a compressed Jet 4 text that never leaves its one-byte form: each byte is
    // a character below U+0100. Empty (no data) for any other text.
    static std::optional<ByteView> jet4OneByteUnits(ByteView bytes);
    // UTF-8 to UTF-16 code units (for comparisons in code-unit order). Malformed bytes become
    // U+FFFD and, when `valid` is given, set it to false.
    static std::u16string toUtf16(std::string_view utf8, bool* valid = nullptr);
    // Appends one code point to a UTF-8 text.
    static void appendUtf8(std::string& out, std::uint32_t cp);

private:
    std::string fromCodePage(ByteView bytes) const;

    Format format_;
    std::uint16_t codePage_;
    void* iconv_ = nullptr; // iconv_t for the code page, or null when it is unknown
};

} // namespace corvane::jet
