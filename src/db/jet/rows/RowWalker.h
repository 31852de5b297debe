#pragma once

#include "db/jet/file/ByteView.h"
#include "db/jet/file/JetHeader.h"
#include "db/jet/file/Pager.h"
#include "db/jet/schema/TableLayout.h"
#include "db/jet/space/DataPage.h"
#include "db/jet/space/RowId.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::jet {

// The one walk over a table's rows. Visits the live rows of a table in stored order: the data
// pages its usage map lists, page by page, each page's rows in row-table order. Deleted rows
// are skipped; a row that was moved holds a pointer, which is followed to the row's new place.
// The same walk serves callers that read the pages themselves (eachRow: the comparison's
// workers, each with a stretch of pages in buffers of its own) and the lookup of one row by its
// pointer (lookup: the table writer, the comparison's second reading).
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

    // The live rows of one page the caller has read, page `number` of the file, in row-table
    // order: `visit(row, bytes)` for each, a moved row's bytes at its new place (valid during
    // the call). A page that holds no rows of the table whose definition is `defPage` is
    // passed over.
    template <class Visit>
    static void eachRow(Pager& pager, Format format, std::uint32_t defPage, const PagePtr& page,
                        std::uint32_t number, Visit&& visit) {
        if (!holdsRowsOf(*page, defPage)) {
            return;
        }
        const DataPage data(page, format, number);
        std::optional<DataPage> moved;
        const std::uint16_t rows = data.rowCount();
        for (std::uint16_t n = 0; n < rows; ++n) {
            if (auto bytes = liveRow(pager, format, data, n, moved)) {
                visit(n, *bytes);
            }
        }
    }

    // The row `id` points to, on the page `page` the caller has read (page id.page): its bytes,
    // a moved row's at its new place, or nullopt when the row is deleted or past the page's row
    // table. `holder` keeps the page the bytes lie on; `where`, when given, is set to where they
    // lie. A page that is no page of rows is damage (DbError).
    static std::optional<ByteView> lookup(Pager& pager, Format format, PagePtr page, RowId id,
                                          std::optional<DataPage>& holder, RowId* where = nullptr);

    // Moves to the next live row; false at the end. `bytes` stays valid until the next call.
    bool next(ByteView& bytes, std::uint32_t& page, std::uint16_t& row);

private:
    // Row n of `page` unless deleted, followed to its new place when it was moved; `holder`
    // keeps the page of the new place.
    static std::optional<ByteView> liveRow(Pager& pager, Format format, const DataPage& page,
                                           std::uint16_t n, std::optional<DataPage>& holder,
                                           RowId* where = nullptr);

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
