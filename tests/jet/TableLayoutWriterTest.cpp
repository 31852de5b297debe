// The long-value columns' usage maps read on their own agree with a whole decoding of the
// definition, for every table of every fixture (both formats, ours and Access's own layouts),
// and for the same definitions cut short: the same maps, or the same refusal.

#include "TestPaths.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/TableLayoutParser.h"
#include "db/jet/schema/TableLayoutWriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::jet {
namespace {

// The maps as text, or the refusal's number.
std::string outcome(const std::function<std::vector<TableLayoutWriter::ColumnMaps>()>& read) {
    try {
        std::string out;
        for (const TableLayoutWriter::ColumnMaps& m : read()) {
            out += std::to_string(m.column) + ":" + std::to_string(m.usedPagesRow) + "/" +
                   std::to_string(m.freePagesRow) + " ";
        }
        return out;
    } catch (const DbError& e) {
        return "refused " + std::to_string(e.number());
    }
}

TEST(TableLayoutWriterTest, ColumnMapsAloneAgreeWithTheWholeDecoding) {
    int withMaps = 0;
    for (const auto& file : test::allFixtureFiles()) {
        SCOPED_TRACE(file.string());
        std::shared_ptr<JetDatabase> db;
        try {
            db = JetDatabase::open(file.string());
        } catch (const DbError&) {
            continue; // encrypted or otherwise unreadable fixtures have no definitions to read
        }
        const Format format = db->header().format;
        TextCodec codec(format, db->header().codePage);
        TableLayoutParser parser(db->pager(), format, codec);
        for (const CatalogEntry& entry : db->tables()) {
            if (entry.type != 1) {
                continue;
            }
            SCOPED_TRACE(entry.name);
            std::vector<std::uint8_t> block;
            try {
                block = parser.gather(db->tableDef(entry)->defPage);
            } catch (const DbError&) {
                continue;
            }
            for (std::size_t keep : {block.size(), block.size() / 2, block.size() - 3}) {
                const std::vector<std::uint8_t> part(block.begin(),
                                                     block.begin() + static_cast<long>(keep));
                const std::string whole = outcome([&] {
                    return TableLayoutWriter::decode(part, format, db->header().codePage)
                        .columnMaps;
                });
                EXPECT_EQ(outcome([&] { return TableLayoutWriter::columnMaps(part, format); }),
                          whole)
                    << keep << " of " << block.size() << " bytes";
                withMaps += keep == block.size() && whole.find(':') != std::string::npos;
            }
        }
    }
    EXPECT_GT(withMaps, 0) << "no fixture table has long-value usage maps to compare";
}

} // namespace
} // namespace corvane::jet
