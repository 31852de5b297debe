#pragma once

#include "db/jet/file/Pager.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::jet {

enum class Format { Jet3, Jet4 };

struct DatabaseHeader {
    Format format = Format::Jet4;
    std::uint32_t pageSize = 4096;
    std::uint16_t codePage = 0;    // the database's code page (Jet 3 text)
    std::uint16_t sortOrder = 0;   // the database's sort order id (1033 General)
    std::uint16_t sortVersion = 0; // Jet 4 sort order version
    bool passwordSet = false;
    std::uint32_t databaseKey = 0; // non-zero when the pages are encoded

    bool operator==(const DatabaseHeader&) const = default;
};

// Where the parts of page 0 lie, Jet 3 and Jet 4 side by side:
//
//                          Jet 3  Jet 4
//   magic, engine name         0      0   00 01 00 00, "Standard Jet DB"
//   version                 0x14   0x14   u8: 0 Jet 3, 1 Jet 4 (2 and up: ACE)
//   masked block            0x18   0x18   126 / 128 bytes, RC4 with the key C7 DA 39 6B:
//     sort order            0x3A   0x6E   u16 (Jet 4: its version follows)
//     code page             0x3C   0x3C   u16
//     database key          0x3E   0x3E   u32 (non-zero: the pages are encoded)
//     password              0x42   0x42   20 / 40 bytes (Jet 4: masked again with the
//                                         integer part of the creation date)
//     creation date            -   0x72   a Date/Time (double)
//   page size               2048   4096
struct HeaderFormat {
    std::size_t maskedLength;
    std::size_t sortOrderAt;
    std::size_t passwordLength;
    std::uint32_t pageSize;

    static constexpr std::size_t kVersionAt = 0x14;
    static constexpr std::size_t kMaskedAt = 0x18;
    static constexpr std::size_t kCodePageAt = 0x3C;
    static constexpr std::size_t kDatabaseKeyAt = 0x3E;
    static constexpr std::size_t kPasswordAt = 0x42;
    static constexpr std::size_t kCreatedAt = 0x72; // Jet 4
    static constexpr std::uint8_t kMaskKey[4] = {0xC7, 0xDA, 0x39, 0x6B};

    static const HeaderFormat& of(Format format);
};

inline constexpr HeaderFormat kHeaderJet3{
    .maskedLength = 126, .sortOrderAt = 0x3A, .passwordLength = 20, .pageSize = 2048};
inline constexpr HeaderFormat kHeaderJet4{
    .maskedLength = 128, .sortOrderAt = 0x6E, .passwordLength = 40, .pageSize = 4096};

inline const HeaderFormat& HeaderFormat::of(Format format) {
    return format == Format::Jet4 ? kHeaderJet4 : kHeaderJet3;
}

// Page 0 of a Jet file: format version, and the RC4-masked block with code page, sort order,
// database key and password.
class JetHeader {
public:
    // The header page of a new, blank Jet 4 file created at `created` (a Date/Time), as a
    // blank Access 2000 database has it: code page 1252, the General sort order, no password,
    // pages not encoded.
    static std::vector<std::uint8_t> encodeJet4(double created);

    // Reads and checks page 0 through `pager`, then sets the pager's page size.
    // Throws DbError: UnrecognizedFormat for files that are not Jet 3/4, NotSupported for
    // ACE files and encoded pages, PasswordProtected for files with a database password.
    static DatabaseHeader read(Pager& pager);

    // Decodes an already read header page; `unmasked` receives the page with the mask removed.
    static DatabaseHeader decode(const std::vector<std::uint8_t>& page,
                                 std::vector<std::uint8_t>* unmasked = nullptr);
};

} // namespace corvane::jet
