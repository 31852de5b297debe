#pragma once

#include "db/jet/JetDatabase.h"
#include "db/jet/rows/LongValueReader.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/TableLayoutParser.h"

#include <vector>

namespace corvane::jet {

// The system catalog (MSysObjects, whose definition is always on page 2): the rows that
// describe local tables, in the order of the catalog's name index.
class Catalog {
public:
    static constexpr std::uint32_t kCatalogPage = 2;
    static constexpr std::uint32_t kSystemFlag = 0x80000000u;
    static constexpr std::uint32_t kHiddenFlag = 0x00000002u;
    static constexpr std::uint16_t kLocalTable = 1;

    static std::vector<CatalogEntry> read(Pager& pager, Format format, const TextCodec& codec,
                                          const LongValueReader& longValues);
    // The same with the catalog's definition at hand, as definition() reads it.
    static std::vector<CatalogEntry> read(Pager& pager, Format format, const TextCodec& codec,
                                          const LongValueReader& longValues,
                                          const TableLayout& def);
    // The catalog's own definition (page 2).
    static TableLayout definition(Pager& pager, Format format, const TextCodec& codec);

    // Sorts entries as the name index orders them: parent id, then name in the General sort
    // order (General 97 for Jet 3); names that order ranks equal go by their letter-case fold.
    static void sort(std::vector<CatalogEntry>& entries, Format format);
};

} // namespace corvane::jet
