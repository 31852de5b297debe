#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::jet {

// How a character takes part in a text index key (the kind letter of the code tables).
enum class CharKind : std::uint8_t {
    Simple,           // S: code bytes in the main run only
    International,    // I: code bytes in the main run, an accent code among the extra bytes
    Unprintable,      // U: nothing in the main run; a positioned code in the unprintable section
    UnprintableExt,   // P: nothing in the main run; added to the last extra byte
    InternationalExt, // Z: code bytes, an optional extra byte and a two-bit "crazy" flag
    Significant,      // G: (General 97) code bytes; counts as a position for the extra nibbles
    Ignored,          // X: leaves no trace in the key
    Surrogate,        // half of a UTF-16 surrogate pair: not in the tables
};

// The code table entry of one character.
struct CharCode {
    CharKind kind = CharKind::Ignored;
    std::uint8_t inlineLength = 0;
    std::array<std::uint8_t, 4> inlineBytes{};
    std::uint8_t extraLength = 0;
    std::array<std::uint8_t, 2> extraBytes{};
    std::uint8_t unprintable = 0; // Unprintable: the code written after the position
    std::uint8_t modifier = 0;    // UnprintableExt: the amount added to the last extra byte
    std::uint8_t crazyFlag = 0;   // InternationalExt: 2 or 3

    std::basic_string_view<std::uint8_t> inlineCodes() const {
        return {inlineBytes.data(), inlineLength};
    }
    std::basic_string_view<std::uint8_t> extraCodes() const {
        return {extraBytes.data(), extraLength};
    }
};

// The sort-order code tables Access uses for text index keys, built into the library.
// Each table is parsed once, on first use, and shared (safe to use from several threads).
class IndexCodes {
public:
    // Jet 4 "General" (legacy) order: every UTF-16 code unit 0x0000-0xFFFF.
    static const IndexCodes& generalLegacy();
    // Jet 3 "General" (Access 97) order: the Windows-1252 characters.
    static const IndexCodes& general97();

    // The entry for a UTF-16 code unit. For General 97, characters outside Windows-1252 give
    // nullptr: that order has no code for them.
    const CharCode* lookup(char16_t c) const;

    // General 97 only: the Windows-1252 byte of a code unit, or -1 if it has none.
    static int windows1252Byte(char16_t c);

    // Parses one table text, one entry per line (exposed for tests). Throws std::logic_error
    // on a malformed line.
    static std::vector<CharCode> parseTable(std::string_view text);

private:
    enum class Order { GeneralLegacy, General97 };
    explicit IndexCodes(Order order);

    Order order_;
    std::vector<CharCode> codes_; // indexed by code unit (legacy) or byte (97)
};

} // namespace corvane::jet
