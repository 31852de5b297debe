#pragma once

#include "db/jet/file/JetHeader.h"
#include "db/jet/file/Pager.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/TableLayout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::jet {

// Reads a table definition: the chain of definition pages joined into one block, then the
// header, the columns, their names, the physical and the logical indexes.
class TableLayoutParser {
public:
    TableLayoutParser(Pager& pager, Format format, const TextCodec& codec)
        : pager_(pager), format_(format), codec_(codec) {}

    TableLayout read(std::uint32_t defPage, const std::string& name) const;

    // The most rows a table of the file can hold: every live row takes at least its two-byte
    // entry in a data page's row table, so a definition's count beyond this is damage.
    static std::uint64_t mostRows(const Pager& pager) {
        return std::uint64_t{pager.pageCount()} * (pager.pageSize() / 2);
    }

    // The definition's bytes: the first page whole, each further page from offset 8.
    std::vector<std::uint8_t> gather(std::uint32_t defPage,
                                     std::vector<std::uint32_t>* pages = nullptr) const;
    // Parses a joined definition block.
    TableLayout parse(const std::vector<std::uint8_t>& block) const;

private:
    Pager& pager_;
    Format format_;
    const TextCodec& codec_;
};

} // namespace corvane::jet
