// Table definitions written by TableLayoutWriter: every definition of the Jet 4 fixtures survives
// decode/encode byte for byte and page for page, and new or extended definitions read back
// through the reader's parser as they were meant.

#include "TestPaths.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/TableLayoutParser.h"
#include "db/jet/schema/TableLayoutWriter.h"
#include "db/jet/space/PageAllocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;
using W = TableLayoutWriter;

// The directory alone decides: a fixture whose path has no jet3 directory counts as Jet 4, the
// generated ones included.
std::vector<fs::path> jet4Fixtures() {
    std::vector<fs::path> out;
    for (const auto& p : test::allFixtureFiles()) {
        if (p.string().find("/jet3/") == std::string::npos) {
            out.push_back(p);
        }
    }
    return out;
}

// Reads four bytes, lowest first: 00 10 00 00 gives 4096. Each byte is widened before the shift,
// because a byte of 0x80 or more shifted by 24 would not fit a signed int. The caller must make
// sure that at + 3 lies inside the buffer.
std::uint32_t u32(const PageBuffer& page, std::size_t at) {
    return static_cast<std::uint32_t>(page[at]) | (static_cast<std::uint32_t>(page[at + 1]) << 8) |
           (static_cast<std::uint32_t>(page[at + 2]) << 16) |
           (static_cast<std::uint32_t>(page[at + 3]) << 24);
}

// Reads an encoded block back with the reader's own parser, so that a test compares the writer
// with the reader and not with itself. The database is opened only because the parser needs a
// pager to be built, and it stays open until the parser is done.
TableLayout parseBlock(const std::vector<std::uint8_t>& block) {
    TextCodec codec(Format::Jet4, 1252);
    // The parser reads only the block it is given; the pager is not touched.
    auto db = JetDatabase::open((test::fixturesDir() / "access/jet4/emptyV2000.mdb").string());
    TableLayoutParser parser(db->pager(), Format::Jet4, codec);
    return parser.parse(block);
}

TEST(SchemaTableDef, EveryFixtureDefinitionRoundTripsByteForByte) {
    int checked = 0;
    int multiPage = 0;
    for (const auto& file : jet4Fixtures()) {
        auto db = JetDatabase::open(file.string());
        TextCodec codec(Format::Jet4, db->header().codePage);
        TableLayoutParser parser(db->pager(), Format::Jet4, codec);
        for (const auto& entry : db->tables()) {
            SCOPED_TRACE(file.filename().string() + " " + entry.name);
            std::vector<std::uint32_t> pages;
            // gather joins the pages of the definition into one block and also lists their numbers
            // in order, which paginate needs below to lay the block on the same pages.
            std::vector<std::uint8_t> block = parser.gather(entry.defPage, &pages);
            W::Definition def = W::decode(block);
            std::vector<std::uint8_t> again = W::encode(def);
            // Offset 8 holds the length of the whole definition, the first 8 bytes included, which
            // is why it must equal the encoded size.
            const std::size_t length = u32(block, 8);
            ASSERT_EQ(again.size(), length);
            // The page links are set when the block is laid on pages; the rest is equal.
            EXPECT_TRUE(std::equal(again.begin() + 8, again.end(), block.begin() + 8));

            ASSERT_EQ(W::pagesNeeded(again.size(), 4096), pages.size());
            std::vector<PageBuffer> laid = W::paginate(again, 4096, pages);
            for (std::size_t k = 0; k < pages.size(); ++k) {
                PagePtr original = db->pager().read(pages[k]);
                // The first page carries 4096 bytes of the block, each later one 4088 after a
                // header of 8. Pages before the last are compared whole, the last only up to its
                // final used byte. A length of 9000 takes three pages: 4096, then 4088, and the
                // 816 left over end at byte 824 of the third. What follows on that page is not
                // part of the definition.
                const std::size_t used =
                    k + 1 < pages.size() ? 4096
                                         : (k == 0 ? length : 8 + (length - 4096 - (k - 1) * 4088));
                EXPECT_TRUE(std::equal(laid[k].begin(), laid[k].begin() + used, original->begin()))
                    << "page " << k;
            }
            multiPage += pages.size() > 1 ? 1 : 0;
            ++checked;
        }
    }
    // Guards against a run that finds few or no fixtures and so compares nothing. The next check
    // does the same for definitions of several pages, without which the page links would go
    // untested.
    EXPECT_GT(checked, 50);
    EXPECT_GT(multiPage, 0) << "no fixture definition spans pages";
}

// The parts of a definition this engine did not write survive a column being added.
TEST(SchemaTableDef, AddingAColumnKeepsEveryExistingPart) {
    auto db = JetDatabase::open((test::fixturesDir() / "access/jet4/delColTestV2000.mdb").string());
    TextCodec codec(Format::Jet4, db->header().codePage);
    TableLayoutParser parser(db->pager(), Format::Jet4, codec);
    auto before = db->findTable("Table1");
    ASSERT_NE(before, nullptr);
    W::Definition def = W::decode(parser.gather(before->defPage));
    const std::size_t fixedEnd = 8 + 4; // id2 (Long at 8) is the last fixed column stored

    // addColumn returns the position of the new column. The next two are appended after it, so
    // they are found at pos + 1 and pos + 2.
    std::size_t pos = W::addColumn(def, {"Altered", dbBoolean, 0});
    W::addColumn(def, {"Note", dbText, 40});
    W::addColumn(def, {"Amount", dbDouble, 0});
    TableLayout after = parseBlock(W::encode(def));

    ASSERT_EQ(after.columns.size(), before->columns.size() + 3);
    // Old columns must keep their number, offset and slot, because the rows already stored were
    // laid out by them.
    for (std::size_t k = 0; k < before->columns.size(); ++k) {
        const ColumnDef& a = before->columns[k];
        const ColumnDef& b = after.columns[k];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.fixedOffset, b.fixedOffset);
        EXPECT_EQ(a.varIndex, b.varIndex);
        EXPECT_EQ(a.length, b.length);
    }
    ASSERT_EQ(after.indexes.size(), before->indexes.size());
    for (std::size_t k = 0; k < before->indexes.size(); ++k) {
        EXPECT_EQ(after.indexes[k].name, before->indexes[k].name);
        EXPECT_EQ(after.realIndexes[k].firstPage, before->realIndexes[k].firstPage);
    }
    // Column numbers continue after the deleted ones; ids after the highest id.
    const ColumnDef& altered = after.columns[pos];
    EXPECT_EQ(altered.name, "Altered");
    // maxColumns also counts the numbers of deleted columns, so it can exceed the number of
    // columns present. Numbering from columns.size() could give out a number that is already in
    // use.
    EXPECT_EQ(altered.number, before->maxColumns);
    EXPECT_EQ(altered.type, dbBoolean);
    EXPECT_TRUE(altered.isFixed());
    const ColumnDef& note = after.columns[pos + 1];
    EXPECT_EQ(note.number, before->maxColumns + 1);
    // Variable slots are numbered from 0, so the old count is the next free slot.
    EXPECT_EQ(note.varIndex, before->varColumnCount);
    // The length is in bytes, and Jet 4 text is declared with two per character: 40 characters
    // make 80.
    EXPECT_EQ(note.length, 80);
    EXPECT_FALSE(note.isFixed());
    const ColumnDef& amount = after.columns[pos + 2];
    // Altered was added before Amount but takes no room among the fixed columns, since a Yes/No
    // value has no bytes there. Amount therefore starts at 12, right after id2.
    EXPECT_EQ(amount.fixedOffset, fixedEnd);
    EXPECT_EQ(after.maxColumns, before->maxColumns + 3);
    EXPECT_EQ(after.varColumnCount, before->varColumnCount + 1);
    // The new id is one above the highest, 5 + 1, and the gaps at 1 and 4 are not filled.
    EXPECT_EQ(def.columns[pos].columnId(), 6); // ids 0, 2, 3, 5 are taken
}

TEST(SchemaTableDef, NewTableWithIndexReadsBackAsBuilt) {
    W::Definition def = W::newTable(0x0A00, 0x0A01);
    W::addColumn(def, {"KeyValue", dbText, 255});
    W::addColumn(def, {"Changed", dbBoolean, 0});
    W::addColumn(def, {"ChangeFlag", dbBoolean, 0});
    W::addColumn(def, {"hDate", dbDate, 0});
    W::addColumn(def, {"Count", dbLong, 0});
    W::addColumn(def, {"Notes", dbMemo, 0});
    // Notes is the sixth column and so has number 5, the column this entry is for.
    W::addColumnMaps(def, {5, 0x0A03, 0x0A04});
    // The key is column 0 in ascending order. The flags must read back as unique and required, and
    // 11 and 0x0A02 as the first page and the used pages row, all checked at the end of the test.
    std::uint32_t real = W::addRealIndex(def, {{0, true}}, 0x01 | 0x08, 11, 0x0A02);
    // The named index points to the real one through the number just returned, so the real index
    // has to be added first.
    W::addIndex(def, "PrimaryKey", real, 1);

    std::vector<std::uint8_t> block = W::encode(def);
    EXPECT_EQ(W::decode(block).columnMaps.size(), 1u);
    TableLayout t = parseBlock(block);
    ASSERT_EQ(t.columns.size(), 6u);
    EXPECT_EQ(t.tableType, UserTableKind);
    EXPECT_EQ(t.usedPagesRow, 0x0A00u);
    EXPECT_EQ(t.freePagesRow, 0x0A01u);
    EXPECT_EQ(t.maxColumns, 6);
    // KeyValue and Notes are the two variable columns; the other four are fixed.
    EXPECT_EQ(t.varColumnCount, 2);
    struct Want {
        const char* name;
        std::uint8_t type;
        std::uint16_t length, fixedOffset, varIndex;
        bool fixed;
    };
    // Text of 255 characters takes 510 bytes. The two Yes/No columns use no room, so hDate starts
    // at 0 and, being 8 bytes long, puts Count at 8. The slot is compared only for variable
    // columns and the offset only for fixed ones.
    const Want want[] = {
        {"KeyValue", dbText, 510, 0, 0, false},   {"Changed", dbBoolean, 1, 0, 1, true},
        {"ChangeFlag", dbBoolean, 1, 0, 1, true}, {"hDate", dbDate, 8, 0, 1, true},
        {"Count", dbLong, 4, 8, 1, true},         {"Notes", dbMemo, 0, 0, 1, false},
    };
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(want[k].name);
        const ColumnDef& c = t.columns[k];
        EXPECT_EQ(c.name, want[k].name);
        EXPECT_EQ(c.number, k);
        EXPECT_EQ(c.type, want[k].type);
        EXPECT_EQ(c.length, want[k].length);
        EXPECT_EQ(c.isFixed(), want[k].fixed);
        if (want[k].fixed) {
            EXPECT_EQ(c.fixedOffset, want[k].fixedOffset);
        } else {
            EXPECT_EQ(c.varIndex, want[k].varIndex);
        }
        EXPECT_EQ(c.sortOrder, W::kGeneralSortOrder);
    }
    ASSERT_EQ(t.indexes.size(), 1u);
    EXPECT_EQ(t.indexes[0].name, "PrimaryKey");
    EXPECT_TRUE(t.indexes[0].primary());
    EXPECT_TRUE(t.unique(t.indexes[0]));
    EXPECT_TRUE(t.required(t.indexes[0]));
    ASSERT_EQ(t.realIndexes.size(), 1u);
    EXPECT_EQ(t.realIndexes[0].firstPage, 11u);
    EXPECT_EQ(t.realIndexes[0].usedPagesRow, 0x0A02u);
    ASSERT_EQ(t.realIndexes[0].columns.size(), 1u);
    EXPECT_EQ(t.realIndexes[0].columns[0].column, 0);
}

// A definition too long for one page goes onto further pages, each linked to the next, and
// the reader joins them back; rewriting it shorter gives back the pages it no longer needs.
TEST(SchemaTableDef, LongDefinitionSpansPagesAndShrinksBack) {
    // The test writes to the file, so it works on a copy and leaves the shared fixture as it is.
    fs::path file =
        test::copyFixture(test::fixturesDir() / "access/jet4/emptyV2000.mdb", "SchemaTableDefLong");
    std::vector<std::uint32_t> used;
    W::Definition def = W::newTable(0x0600, 0x0601);
    for (int k = 0; k < 120; ++k) {
        W::addColumn(def, {"A rather long field name number " + std::to_string(k),
                           k % 3 == 0 ? dbLong : dbText, 50});
    }
    {
        auto pager = Pager::open(file.string(), Pager::Mode::ReadWrite);
        // The pager is opened directly here, without a JetDatabase, so the page size is set by
        // hand before any page is added. The block around it closes the pager before the file is
        // opened again for reading.
        pager->setPageSize(4096);
        pager->begin();
        std::uint32_t first = PageAllocator::append(*pager);
        // Only one page is handed over although the definition needs more, so write has to add the
        // others itself. It returns all pages in the order of their links.
        used = W::write(*pager, def, {first});
        pager->commit();
    }
    ASSERT_EQ(used.size(), W::pagesNeeded(W::encode(def).size(), 4096));
    // With three pages there is at least one in the middle, which is both linked to and links on.
    ASSERT_GE(used.size(), 3u);

    auto db = JetDatabase::open(file.string());
    TextCodec codec(Format::Jet4, 1252);
    TableLayoutParser parser(db->pager(), Format::Jet4, codec);
    TableLayout t = parser.read(used[0], "Long");
    EXPECT_EQ(t.defPages, used);
    ASSERT_EQ(t.columns.size(), 120u);
    EXPECT_EQ(t.columns[119].name, "A rather long field name number 119");
    EXPECT_EQ(W::decode(parser.gather(used[0])).columns.size(), 120u);
    // Releases the file before it is opened for writing. The parser above was built on this
    // database's pager and must not be used after this, so a new one is made below.
    db.reset();

    // Cutting the list directly is enough here because the definition has no index that could
    // refer to a removed column.
    def.columns.resize(3);
    std::vector<std::uint32_t> released;
    {
        auto pager = Pager::open(file.string(), Pager::Mode::ReadWrite);
        pager->setPageSize(4096);
        pager->begin();
        // The first page is kept, as the definition is found by its number. The rest are no longer
        // needed and are handed back through released, in their old order.
        EXPECT_EQ(W::write(*pager, def, used, &released), std::vector<std::uint32_t>{used[0]});
        pager->commit();
    }
    EXPECT_EQ(released, std::vector<std::uint32_t>(used.begin() + 1, used.end()));
    auto db2 = JetDatabase::open(file.string());
    TableLayoutParser parser2(db2->pager(), Format::Jet4, codec);
    EXPECT_EQ(parser2.read(used[0], "Long").columns.size(), 3u);
}

TEST(SchemaTableDef, RefusesWhatItCannotWriteExactly) {
    W::Definition def = W::newTable(0, 0);
    struct Bad {
        W::ColumnSpec spec;
    };
    // The text sizes 0 and 256 lie just outside the range of 1 to 255; 255 itself is accepted in
    // the test of a new table above.
    const Bad bad[] = {
        {{"T0", dbText, 0}},   {{"T256", dbText, 256}}, {{"N", dbDecimal, 0}},
        {{"B0", dbBinary, 0}}, {{"X", 13, 0}},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.spec.name);
        EXPECT_THROW(W::addColumn(def, b.spec), DbError);
    }
    // A refused column must leave the definition as it was, with neither an entry in the list nor
    // a number used up.
    EXPECT_TRUE(def.columns.empty());
    EXPECT_EQ(def.maxColumns(), 0);
    EXPECT_THROW(W::addRealIndex(def, {}, 0, 0, 0), DbError);

    // A block with bytes after its end marker cannot be rewritten without losing them.
    W::addColumn(def, {"A", dbLong, 0});
    std::vector<std::uint8_t> block = W::encode(def);
    block.push_back(0x11);
    block.push_back(0x22);
    const auto len = static_cast<std::uint32_t>(block.size());
    // The stored length is raised to cover the two added bytes, so that they count as part of the
    // definition and not as something behind it.
    std::memcpy(block.data() + 8, &len, 4);
    // The error number matters here, not only the type, so the exception is caught by hand. FAIL
    // reports a decode that wrongly succeeds.
    try {
        W::decode(block);
        FAIL() << "decoded a block with trailing data";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::UnsupportedWrite);
    }
    // A length past the block is damage.
    block.resize(100);
    EXPECT_THROW(W::decode(block), DbError);
}

} // namespace
} // namespace corvane::jet
