// Rows encoded one after another in one thread, into one buffer used again, against the same
// rows each encoded alone in a thread of its own: the encoder keeps its working lists per
// thread from row to row, and nothing of one row may show in the next.
#include "db/jet/rows/RowEncoder.h"
#include "TestPaths.h"
#include "core/Value.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/rows/LongValueWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace corvane::jet {
namespace {

ColumnDef column(const std::string& name, std::uint8_t type, std::uint16_t number,
                 std::uint16_t varIndex, std::uint16_t length, std::uint16_t fixedOffset) {
    ColumnDef c;
    c.name = name;
    c.type = type;
    c.number = number;
    c.varIndex = varIndex;
    c.length = length;
    c.fixedOffset = fixedOffset;
    c.flags = type == dbText ? ColumnCanBeNull : ColumnCanBeNull | ColumnFixedLength;
    c.allowZeroLength = true;
    return c;
}

// ID Long, Name Text(50), Amount Double, Done Yes/No, Note Text(20).
TableLayout wideTable() {
    TableLayout t;
    t.name = "Wide";
    t.columns = {column("ID", dbLong, 0, 0, 4, 0), column("Name", dbText, 1, 0, 100, 0),
                 column("Amount", dbDouble, 2, 0, 8, 4), column("Done", dbBoolean, 3, 0, 1, 0),
                 column("Note", dbText, 4, 1, 40, 0)};
    t.maxColumns = 5;
    t.varColumnCount = 2;
    return t;
}

// Code Text(10).
TableLayout narrowTable() {
    TableLayout t;
    t.name = "Narrow";
    t.columns = {column("Code", dbText, 0, 0, 20, 0)};
    t.maxColumns = 1;
    t.varColumnCount = 1;
    return t;
}

TEST(RowEncoderTest, RowsEncodedOneAfterAnotherEqualEachEncodedAlone) {
    const auto fixture = test::fixturesDir() / "generated" / "compare-basic.mdb";
    auto db = JetDatabase::open(fixture.string(), Pager::Mode::ReadOnly);
    const TableLayout wide = wideTable();
    const TableLayout narrow = narrowTable();
    const RowEncoder wideEncoder(wide, Format::Jet4, 1252);
    const RowEncoder narrowEncoder(narrow, Format::Jet4, 1252);
    struct Row {
        bool wide;
        std::vector<Value> values;
    };
    const std::string longName(50, 'n');
    // Long rows before short ones, values before Nulls in the same field, a Yes before a No,
    // and the narrow table between rows of the wide one.
    const std::vector<Row> rows = {
        {true,
         {Value::longInt(1), Value::text(longName), Value::real(2.5), Value::boolean(true),
          Value::text("note")}},
        {true,
         {Value::longInt(2), Value::null(), Value::null(), Value::boolean(false), Value::null()}},
        {false, {Value::text("ABCDEFGHIJ")}},
        {true,
         {Value::null(), Value::text("x"), Value::real(-1), Value::boolean(true), Value::text("")}},
        {false, {Value::null()}},
        {false, {Value::text("")}},
        {true,
         {Value::longInt(3), Value::text(longName), Value::null(), Value::boolean(false),
          Value::text(std::string(20, 'z'))}},
    };
    auto encodeAlone = [&](const Row& row) {
        std::vector<std::uint8_t> bytes;
        std::thread fresh([&] {
            LongValueWriter none(db->pager());
            bytes = (row.wide ? wideEncoder : narrowEncoder).encode(row.values, none);
        });
        fresh.join();
        return bytes;
    };
    LongValueWriter none(db->pager());
    std::vector<std::uint8_t> reused;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        (rows[k].wide ? wideEncoder : narrowEncoder).encode(rows[k].values, none, reused);
        EXPECT_EQ(reused, encodeAlone(rows[k])) << "row " << k;
    }
}

} // namespace
} // namespace corvane::jet
