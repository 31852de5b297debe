#pragma once

#include "db/jet/file/ByteView.h"
#include "db/jet/file/JetHeader.h"
#include "db/jet/file/Pager.h"
#include "db/jet/schema/TableLayout.h"
#include "db/jet/space/DataPage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::jet {

// Visits the live rows of a table in stored order: the data pages its usage map lists,
// page by page, each page's rows in row-table order. Deleted rows are skipped; a row that
// was moved holds a pointer, which is followed to the row's new place.
class RowWalker {
public:
    RowWalker(Pager& pager, Format format, const TableLayout& table);
    // Visits only the given pages of the table's map (a stretch of pages()), in that order.
    RowWalker(Pager& pager, Format format, const TableLayout& table,
              std::vector<std::uint32_t> pages);

    // The pages the table's usage map lists, ascending.
    static std::vector<std::uint32_t> pages(Pager& pager, Format format, const TableLayout& table);

    // Whether a page of the table's map holds its rows: a data page the table owns (the map
    // also lists the table's definition and index pages).
    static bool holdsRowsOf(const PageBuffer& page, std::uint32_t defPage);

    // The row a moved row points to, following pointers to its new place (a chain of at most a
    // few moves; a longer one is a loop, DbError). `holder` keeps the page it lies on.
    static DataPage::Row follow(Pager& pager, Format format, DataPage::Row row,
                                std::optional<DataPage>& holder);

    // Moves to the next live row; false at the end. `bytes` stays valid until the next call.
    bool next(ByteView& bytes, std::uint32_t& page, std::uint16_t& row);

private:
    Pager& pager_;
    Format format_;
    std::uint32_t owner_;
    std::vector<std::uint32_t> pages_;
    std::size_t nextPage_ = 0;
    std::optional<DataPage> current_;
    std::optional<DataPage> moved_;
    std::uint16_t nextRow_ = 0;
};

} // namespace corvane::jet
