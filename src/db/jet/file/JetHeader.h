#pragma once

#include "db/jet/file/Pager.h"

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
};

// Page 0 of a Jet file: format version, and the RC4-masked block with code page, sort order,
// database key and password.
class JetHeader {
public:
    // Reads and checks page 0 through `pager`, then sets the pager's page size.
    // Throws DbError: UnrecognizedFormat for files that are not Jet 3/4, NotSupported for
    // ACE files and encoded pages, PasswordProtected for files with a database password.
    static DatabaseHeader read(Pager& pager);

    // Decodes an already read header page; `unmasked` receives the page with the mask removed.
    static DatabaseHeader decode(const std::vector<std::uint8_t>& page,
                                 std::vector<std::uint8_t>* unmasked = nullptr);
};

} // namespace corvane::jet
