// Rows written to Access 97 (Jet 3) files: one-byte offsets and the jump table, texts in the
// file's code page, long values on 2 KB pages, and the user's indexes kept in the Access 97
// sort order. Every test works on copies of the Access-made Jet 3 fixtures; what is written
// is read back by our reader (and by mdb-reader and mdbtools), and every index of a touched
// table is walked entry by entry against its rows.

#include "Jet3TestSupport.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/LongValueReader.h"
#include "db/jet/rows/LongValueWriter.h"
#include "db/jet/rows/RowDecoder.h"
#include "db/jet/rows/RowEncoder.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/space/PageAllocator.h"
#include "db/jet/space/SpaceChecker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;
using namespace jet3test;

// Tables whose rows are not written, refused with nothing changed: fixture, table, error.
struct Refusal {
    std::string file;
    std::string table;
    int number;
};
const std::vector<Refusal> kExpectedRefusals = {
    // Some of its texts hold bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
    // 0x9D); they read as U+FFFD, which has neither a byte to be stored as nor an Access 97
    // sort key, so rows are not written again and the index is not made again.
    {"testIndexCodesV1997.mdb", "Table1", err::NotSupported},
    {"testIndexCodesV1997.mdb", "Table1_desc", err::NotSupported},
    {"testIndexCodesV1997.mdb", "Table14", err::NotSupported},
    {"testIndexCodesV1997.mdb", "Table14_desc", err::NotSupported},
};

// Every row of every user table is written again with its own values (each row re-encoded,
// long values stored anew), then the first row is deleted and inserted again: the tables
// read back with the same rows, the stored counts as before, the indexes entry for entry
// right, and the other readers agree.
TEST(Jet3RowWriteTest, EveryRowRewrittenDeletedAndPutBackReadsTheSame) {
    std::vector<std::string> refused;
    std::vector<fs::path> copies;
    std::size_t rewritten = 0;
    for (const auto& fixture : jet3Fixtures()) {
        const std::string fileName = fixture.filename().string();
        SCOPED_TRACE(fileName);
        fs::path file = test::copyFixture(fixture, "Jet3RowWrite-" + fixture.stem().string());
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        ASSERT_FALSE(db->jet4());
        const Health health = Health::of(*db);
        for (const std::string& name : userTables(*db)) {
            SCOPED_TRACE(name);
            const std::vector<Row> before = rowsOf(db, name);
            const std::uint32_t count = db->findTable(name)->rowCount;
            const std::vector<char> bytes = bytesOf(file);
            try {
                Writing w(db, name);
                for (const Row& r : before) {
                    w.writer->updateRow(r.id, r.values);
                    ++rewritten;
                }
                if (!before.empty()) {
                    w.writer->deleteRow(before.front().id);
                    w.writer->insertRow(before.front().values);
                }
            } catch (const DbError& e) {
                const bool expected = std::any_of(
                    kExpectedRefusals.begin(), kExpectedRefusals.end(), [&](const Refusal& r) {
                        return r.file == fileName && r.table == name && r.number == e.number();
                    });
                EXPECT_TRUE(expected) << name << " refused: " << e.number() << " " << e.what();
                refused.push_back(fileName + " " + name);
                db.reset();
                EXPECT_EQ(bytesOf(file), bytes) << name << ": a refusal changed the file";
                db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
                continue;
            }
            db.reset();
            db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
            EXPECT_EQ(contentOf(rowsOf(db, name)), contentOf(before));
            EXPECT_EQ(db->findTable(name)->rowCount, count);
            expectMdbtoolsReadsTheSame(file, db, name);
        }
        health.expectNoWorse(*db);
        db.reset();
        copies.push_back(file);
    }
    ASSERT_FALSE(copies.empty());
    EXPECT_GT(rewritten, 0u);
    // Every listed refusal still happens: one that stops happening is taken off the list.
    for (const auto& r : kExpectedRefusals) {
        EXPECT_TRUE(std::find(refused.begin(), refused.end(), r.file + " " + r.table) !=
                    refused.end())
            << r.file << " " << r.table << " no longer refused";
    }
    test::expectOtherReadersAgree(copies);
    if (!HasFailure()) {
        for (const auto& f : copies) {
            fs::remove_all(f.parent_path());
        }
    }
}

// Memo and OLE values on 2 KB pages: inline, in one row of a long-value page, and in a chain
// across pages; each read back, and the pages of a long value that is replaced by a short one
// given back (the file does not keep growing).
TEST(Jet3RowWriteTest, LongValuesInlineOnTheirOwnPageAndChainedReadBack) {
    std::size_t columnsTried = 0;
    for (const auto& fixture : jet3Fixtures()) {
        SCOPED_TRACE(fixture.filename().string());
        fs::path file = test::copyFixture(fixture, "Jet3LongValues-" + fixture.stem().string());
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        const Health health = Health::of(*db);
        for (const std::string& name : userTables(*db)) {
            auto table = db->findTable(name);
            const std::vector<Row> rows = rowsOf(db, name);
            if (rows.empty()) {
                continue;
            }
            for (std::size_t k = 0; k < table->columns.size(); ++k) {
                const ColumnDef& c = table->columns[k];
                if (!c.isLongValue()) {
                    continue;
                }
                SCOPED_TRACE(name + "." + c.name);
                ++columnsTried;
                std::uint32_t pagesAfterFirstRound = 0;
                for (int round = 0; round < 2; ++round) {
                    for (std::size_t length :
                         {std::size_t{10}, std::size_t{60}, std::size_t{1500}, std::size_t{2030},
                          std::size_t{7000}, std::size_t{3}}) {
                        std::vector<Value> values = rows.front().values;
                        if (c.type == dbMemo) {
                            std::string text;
                            for (std::size_t n = 0; text.size() < length; ++n) {
                                text += n % 7 == 0 ? "\xc3\xa9" : std::string(1, 'a' + n % 26);
                            }
                            values[k] = Value::memo(text);
                        } else {
                            std::vector<std::uint8_t> bytes(length);
                            for (std::size_t n = 0; n < length; ++n) {
                                bytes[n] = static_cast<std::uint8_t>(n * 7 + 1);
                            }
                            values[k] = Value::binary(bytes);
                        }
                        {
                            Writing w(db, name);
                            w.writer->updateRow(rows.front().id, values);
                        }
                        db.reset();
                        db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
                        Writing w(db, name);
                        EXPECT_EQ(rowText(w.writer->readRow(rows.front().id)), rowText(values))
                            << "length " << length;
                        if (c.type == dbMemo) {
                            expectMdbtoolsReadsTheSame(file, db, name);
                        }
                    }
                    if (round == 0) {
                        pagesAfterFirstRound = db->pager().pageCount();
                    } else {
                        EXPECT_EQ(db->pager().pageCount(), pagesAfterFirstRound)
                            << "the long-value pages were not taken again";
                    }
                }
                // The row as it was.
                {
                    Writing w(db, name);
                    w.writer->updateRow(rows.front().id, rows.front().values);
                }
            }
        }
        health.expectNoWorse(*db);
        db.reset();
        test::expectOtherReadersAgree({file});
        if (!HasFailure()) {
            fs::remove_all(file.parent_path());
        }
    }
    EXPECT_GT(columnsTried, 0u);
}

// Free space taken again: every row of an indexed table deleted (its data pages go back to the
// file) and inserted again, twice; the second round does not make the file any longer, and the
// pages stay accounted for.
TEST(Jet3RowWriteTest, DeletedRowsGiveTheirPagesBackAndNewRowsTakeThem) {
    fs::path file = test::copyFixture(test::fixturesDir() / "access/jet3/compIndexTestV1997.mdb",
                                      "Jet3SpaceReuse");
    auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    const Health health = Health::of(*db);
    const std::string name = "Table1";
    const std::vector<Row> original = rowsOf(db, name);
    ASSERT_GT(original.size(), 500u);
    std::vector<std::uint32_t> lengths;
    for (int round = 0; round < 2; ++round) {
        const std::size_t freeBefore = PageAllocator::freePages(db->pager()).size();
        {
            Writing w(db, name);
            for (const Row& r : rowsOf(db, name)) {
                w.writer->deleteRow(r.id);
            }
            EXPECT_EQ(w.writer->rowCount(), 0u);
        }
        EXPECT_GT(PageAllocator::freePages(db->pager()).size(), freeBefore)
            << "the emptied table kept its pages";
        {
            Writing w(db, name);
            std::vector<std::vector<Value>> rows;
            for (const Row& r : original) {
                rows.push_back(r.values);
            }
            w.writer->insertRows(rows);
        }
        lengths.push_back(db->pager().pageCount());
        db.reset();
        db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        EXPECT_EQ(contentOf(rowsOf(db, name)), contentOf(original));
        health.expectNoWorse(*db);
    }
    EXPECT_EQ(lengths[1], lengths[0]) << "the second round did not take the freed pages again";
    db.reset();
    test::expectOtherReadersAgree({file});
    if (!HasFailure()) {
        fs::remove_all(file.parent_path());
    }
}

// Rows that outgrow their page move to another and leave a pointer behind: every row of a full
// table grown to its largest, read back through the old row numbers by us and mdbtools, the
// index right; then every row deleted, the moved ones with their pointers.
TEST(Jet3RowWriteTest, GrownRowsMoveAndStayReachable) {
    fs::path file = test::copyFixture(test::fixturesDir() / "access/jet3/compIndexTestV1997.mdb",
                                      "Jet3MovedRows");
    auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    const Health health = Health::of(*db);
    const std::string name = "Table1";
    const std::vector<Row> original = rowsOf(db, name);
    std::vector<Row> grown = original;
    for (std::size_t k = 0; k < grown.size(); ++k) {
        grown[k].values[1] = Value::text(std::string(50, 'r') + std::to_string(k % 100000));
        grown[k].values[2] =
            Value::text(std::string(49, 'd') + "\xc3\xa9" + std::to_string(k % 10000));
    }
    const std::uint32_t pagesBefore = db->pager().pageCount();
    {
        Writing w(db, name);
        for (const Row& r : grown) {
            w.writer->updateRow(r.id, r.values);
        }
        for (const Row& r : grown) {
            EXPECT_EQ(rowText(w.writer->readRow(r.id)), rowText(r.values));
        }
    }
    EXPECT_GT(db->pager().pageCount(), pagesBefore) << "no row had to move";
    db.reset();
    db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    EXPECT_EQ(contentOf(rowsOf(db, name)), contentOf(grown));
    health.expectNoWorse(*db);
    expectMdbtoolsReadsTheSame(file, db, name);
    {
        Writing w(db, name);
        for (const Row& r : grown) {
            w.writer->deleteRow(r.id);
        }
        EXPECT_EQ(w.writer->rowCount(), 0u);
    }
    db.reset();
    db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
    EXPECT_TRUE(rowsOf(db, name).empty());
    health.expectNoWorse(*db);
    db.reset();
    test::expectOtherReadersAgree({file});
    if (!HasFailure()) {
        fs::remove_all(file.parent_path());
    }
}

// A text the file's code page cannot hold is refused with its own error, and nothing is
// written: the file stays byte for byte as it was (never a '?' in its place).
TEST(Jet3RowWriteTest, TextOutsideTheCodePageIsRefusedAndNothingIsWritten) {
    std::size_t tried = 0;
    for (const auto& fixture : jet3Fixtures()) {
        SCOPED_TRACE(fixture.filename().string());
        fs::path file = test::copyFixture(fixture, "Jet3CodePage-" + fixture.stem().string());
        const std::vector<char> original = bytesOf(file);
        {
            auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
            ASSERT_EQ(db->header().codePage == 0 ? 1252 : db->header().codePage, 1252);
            for (const std::string& name : userTables(*db)) {
                auto table = db->findTable(name);
                const std::vector<Row> rows = rowsOf(db, name);
                for (std::size_t k = 0; k < table->columns.size() && !rows.empty(); ++k) {
                    const std::uint8_t type = table->columns[k].type;
                    if (type != dbText && type != dbMemo) {
                        continue;
                    }
                    ++tried;
                    std::vector<Value> values = rows.front().values;
                    // Greek capital omega and a CJK character: neither is in code page 1252.
                    const std::string text = "x\xce\xa9\xe4\xb8\xad";
                    values[k] = type == dbText ? Value::text(text) : Value::memo(text);
                    Writing w(db, name);
                    try {
                        w.writer->updateRow(rows.front().id, values);
                        ADD_FAILURE() << name << "." << table->columns[k].name
                                      << ": a text outside the code page was written";
                    } catch (const DbError& e) {
                        EXPECT_EQ(e.number(), err::TypeMismatch);
                        EXPECT_NE(std::string(e.what()).find("code page 1252"), std::string::npos)
                            << e.what();
                    }
                    try {
                        w.writer->insertRow(values);
                        ADD_FAILURE() << "a row with a text outside the code page was inserted";
                    } catch (const DbError& e) {
                        EXPECT_EQ(e.number(), err::TypeMismatch);
                    }
                }
            }
        }
        EXPECT_EQ(bytesOf(file), original) << "a refused text changed the file";
        fs::remove_all(file.parent_path());
    }
    EXPECT_GT(tried, 0u);
}

// Index keys of texts are made in the Access 97 sort order of code page 1252 only: an index over
// a text field of a file in another code page is refused before anything is written.
TEST(Jet3RowWriteTest, TextIndexKeysOfAnotherCodePageAreRefused) {
    std::size_t tried = 0;
    for (const auto& fixture : jet3Fixtures()) {
        auto db = JetDatabase::open(fixture.string(), Pager::Mode::ReadOnly);
        for (const std::string& name : userTables(*db)) {
            auto table = db->findTable(name);
            for (std::size_t r = 0; r < table->realIndexes.size(); ++r) {
                const auto& columns = table->realIndexes[r].columns;
                const bool text = std::any_of(columns.begin(), columns.end(), [&](const auto& ic) {
                    return table->columns.at(static_cast<std::size_t>(ic.column)).type == dbText;
                });
                if (!text) {
                    continue;
                }
                ++tried;
                DatabaseHeader header = db->header();
                EXPECT_NO_THROW(IndexUpkeep::EntryMaker(*table, r, header)) << name;
                header.codePage = 1251;
                try {
                    IndexUpkeep::EntryMaker(*table, r, header);
                    ADD_FAILURE() << name << ": a text index of code page 1251 was accepted";
                } catch (const DbError& e) {
                    EXPECT_EQ(e.number(), err::NotSupported);
                    EXPECT_NE(std::string(e.what()).find("code page 1251"), std::string::npos);
                }
            }
        }
    }
    EXPECT_GT(tried, 0u);
}

// A Text field's size counts the bytes of the code page: five accented letters fill a Text(5)
// in code page 1252, a sixth is refused; characters outside the code page are refused whatever
// their number.
TEST(Jet3RowWriteTest, TextSizeCountsCodePageBytes) {
    const auto fixtures = jet3Fixtures();
    ASSERT_FALSE(fixtures.empty());
    auto db = JetDatabase::open(fixtures.front().string(), Pager::Mode::ReadOnly);
    TableLayout t;
    t.name = "Short";
    ColumnDef c;
    c.name = "T";
    c.type = dbText;
    c.length = 5;
    c.flags = ColumnCanBeNull;
    t.columns.push_back(c);
    t.maxColumns = 1;
    t.varColumnCount = 1;
    const RowEncoder encoder(t, Format::Jet3, 1252);
    struct Case {
        std::string text;
        int error; // 0: taken
    };
    const std::vector<Case> cases = {
        {"abcde", 0},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 0}, // five e-acute: five bytes
        {"\xe2\x82\xac\xe2\x82\xac", 0},                 // euro signs: 0x80 each
        {"abcdef", err::FieldTooSmall},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", err::FieldTooSmall},
        {"\xce\xa9", err::TypeMismatch}, // Greek omega: not in code page 1252
        {"ab\xff", err::TypeMismatch},   // not UTF-8
    };
    for (const Case& k : cases) {
        try {
            encoder.check({Value::text(k.text)});
            EXPECT_EQ(k.error, 0) << k.text << " was taken";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), k.error) << k.text << ": " << e.what();
        }
    }
}

// The jump table: rows whose variable-length values end on both sides of each 256-byte step,
// with empty and Null values at the step, encoded and decoded again value for value (the
// decoder follows the readers' rule for the table's length and its filler entry).
TEST(Jet3RowWriteTest, OffsetsAndJumpTableAcrossEveryStepDecodeBack) {
    const auto fixtures = jet3Fixtures();
    ASSERT_FALSE(fixtures.empty());
    auto db = JetDatabase::open(fixtures.front().string(), Pager::Mode::ReadOnly);
    TableLayout t;
    t.name = "Wide";
    ColumnDef id;
    id.name = "ID";
    id.type = dbLong;
    id.flags = ColumnFixedLength | ColumnCanBeNull;
    id.length = 4;
    t.columns.push_back(id);
    const std::size_t texts = 9;
    for (std::size_t n = 0; n < texts; ++n) {
        ColumnDef c;
        c.name = "T" + std::to_string(n);
        c.type = dbText;
        c.number = static_cast<std::uint16_t>(n + 1);
        c.varIndex = static_cast<std::uint16_t>(n);
        c.length = 255;
        c.flags = ColumnCanBeNull;
        c.allowZeroLength = true;
        t.columns.push_back(c);
    }
    t.maxColumns = static_cast<std::uint16_t>(texts + 1);
    t.varColumnCount = static_cast<std::uint16_t>(texts);

    RowEncoder encoder(t, Format::Jet3, 1252);
    TextCodec codec(Format::Jet3, 1252);
    LongValueReader longReader(db->pager(), Format::Jet3);
    RowDecoder decoder(t, Format::Jet3, codec, longReader);
    LongValueWriter longWriter(db->pager());
    std::vector<int> all;
    for (std::size_t k = 0; k < t.columns.size(); ++k) {
        all.push_back(static_cast<int>(k));
    }
    std::size_t rows = 0;
    std::set<std::size_t> jumpCounts;
    // The first value's length moves the later ones across the steps byte by byte; the later
    // ones are full, short, empty or Null in turn, or all Null but one; rows also padded.
    for (std::size_t first = 0; first <= 255; ++first) {
        for (int pattern = 0; pattern < 6; ++pattern) {
            std::vector<Value> values{Value::longInt(static_cast<std::int32_t>(first))};
            for (std::size_t n = 0; n < texts; ++n) {
                const int kind = (static_cast<int>(n) + pattern) % 4;
                if (n == 0) {
                    values.push_back(Value::text(std::string(first, 'a')));
                } else if (pattern >= 4) { // short rows: at most one more value
                    values.push_back(n == 1 && pattern == 4 ? Value::text(std::string(255, 'z'))
                                                            : Value::null());
                } else if (kind == 0) {
                    values.push_back(Value::null());
                } else if (kind == 1) {
                    values.push_back(Value::text(""));
                } else {
                    values.push_back(Value::text(std::string(kind == 2 ? 255 : 30, 'b' + n)));
                }
            }
            for (std::size_t minSize : {std::size_t{0}, std::size_t{1500}, std::size_t{2000}}) {
                std::vector<std::uint8_t> row;
                try {
                    row = encoder.encode(values, longWriter, minSize);
                } catch (const DbError& e) {
                    EXPECT_EQ(e.number(), err::RecordTooLarge) << e.what();
                    continue;
                }
                ++rows;
                jumpCounts.insert((row.size() - 1) / 256);
                std::vector<Value> back;
                decoder.decode(ByteView(row.data(), row.size()), all, back);
                ASSERT_EQ(rowText(back), rowText(values))
                    << "first " << first << " pattern " << pattern << " min " << minSize;
            }
        }
    }
    EXPECT_GT(rows, 1000u);
    EXPECT_GE(jumpCounts.size(), 6u) << "rows did not reach enough 256-byte steps";
}

} // namespace
} // namespace corvane::jet
