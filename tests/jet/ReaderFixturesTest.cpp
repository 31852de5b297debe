/*
 * Opens Access databases in the Jet 3 and Jet 4 formats and compares what the reader returns with
 * contents known beforehand. The path runs from JetDatabase::open to the table list or findTable,
 * from there to a TableLayout, and from the layout to a scan whose next() must return true before
 * value() is asked. The helper readAll wraps that path for tests that want whole rows, while tests
 * on column choice, long values or errors drive the scan themselves. The tests share no state:
 * each opens its own databases and only reads from them.
 */
#include "core/DbError.h"
#include "db/jet/JetDatabase.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::jet;
using enum corvane::FieldType;
using corvane::test::fixturesDir;

namespace {

std::string jet3(const std::string& name) {
    return (fixturesDir() / "access" / "jet3" / name).string();
}
std::string jet4(const std::string& name) {
    return (fixturesDir() / "access" / "jet4" / name).string();
}
std::string generated(const std::string& name) {
    return (fixturesDir() / "generated" / name).string();
}

// Keeps the order in which db.tables() gives the entries and does not sort, so the expected lists
// below check the catalog's order as well as its content.
std::vector<std::string> tableNames(JetDatabase& db, bool withSystem) {
    std::vector<std::string> out;
    for (const auto& e : db.tables()) {
        if (withSystem || !e.system) {
            out.push_back(e.name);
        }
    }
    return out;
}

// Every row of `table`, every column.
std::vector<std::vector<Value>> readAll(const std::shared_ptr<JetDatabase>& db,
                                        const std::string& table) {
    auto def = db->findTable(table);
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // here and the check below leaves with no rows. Callers should therefore assert the row count
    // before they index into the result.
    EXPECT_NE(def, nullptr) << table;
    std::vector<std::vector<Value>> rows;
    if (!def) {
        return rows;
    }
    // With no column list the scan covers the whole layout, so value(k) belongs to
    // def->columns[k].
    auto scan = db->scan(def);
    while (scan.next()) {
        std::vector<Value> row;
        for (std::size_t k = 0; k < def->columns.size(); ++k) {
            row.push_back(scan.value(k));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> columnNames(const TableLayout& def) {
    std::vector<std::string> out;
    for (const auto& c : def.columns) {
        out.push_back(c.name);
    }
    return out;
}

} // namespace

TEST(ReaderCatalogTest, ListsTablesInNameIndexOrderWithSystemFlags) {
    auto db = JetDatabase::open(generated("compare-basic.mdb"));
    // msysNotes is a user table that only looks like a system one: the flags decide.
    EXPECT_EQ(tableNames(*db, false),
              (std::vector<std::string>{"CustomersNew", "CustomersOld", "msysNotes", "PartsNew",
                                        "PartsOld", "tAddress", "TypesA", "TypesB"}));
    auto all = tableNames(*db, true);
    // The eight user tables above plus five system tables. CustomersNew stays in front because
    // system tables are sorted in among the others by name, not put ahead of them.
    EXPECT_EQ(all.size(), 13u);
    EXPECT_EQ(all.front(), "CustomersNew");
    bool sawCatalog = false;
    for (const auto& e : db->tables()) {
        if (e.name == "MSysObjects") {
            sawCatalog = true;
            EXPECT_TRUE(e.system);
            EXPECT_EQ(e.defPage, 2u);
        }
    }
    EXPECT_TRUE(sawCatalog);

    auto old = JetDatabase::open(jet3("testV1997.mdb"));
    EXPECT_EQ(old->header().format, Format::Jet3);
    EXPECT_EQ(old->header().pageSize, 2048u);
    // System tables are included here, so the list shows both kinds in one name order: the MSys
    // names come before Table1 only because M sorts before T.
    EXPECT_EQ(tableNames(*old, true),
              (std::vector<std::string>{"MSysACEs", "MSysModules", "MSysModules2", "MSysObjects",
                                        "MSysQueries", "MSysRelationships", "Table1", "Table2",
                                        "Table3", "Table4"}));
}

TEST(ReaderCatalogTest, HeaderAndNameLookup) {
    auto db = JetDatabase::open(jet4("testV2000.mdb"));
    EXPECT_EQ(db->header().format, Format::Jet4);
    EXPECT_EQ(db->header().pageSize, 4096u);
    EXPECT_EQ(db->header().sortOrder, 1033);
    EXPECT_EQ(db->header().codePage, 1252);
    EXPECT_FALSE(db->header().passwordSet);
    // Lookup ignores case, for tables as for columns: "table1" finds Table1, and the layout
    // carries the name as stored, not as asked for.
    auto t = db->findTable("table1");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "Table1");
    EXPECT_EQ(db->findTable("NoSuchTable"), nullptr);
    // The result is a zero-based position in columns, so the fifth column gives 4, and -1 means
    // there is no such column. A missing table gives a null pointer instead.
    EXPECT_EQ(t->findColumn("e"), 4);
    EXPECT_EQ(t->findColumn("Z"), -1);
}

TEST(ReaderSchemaTest, ColumnsAndIndexes) {
    auto db = JetDatabase::open(generated("compare-basic.mdb"));
    auto t = db->findTable("TypesA");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(columnNames(*t), (std::vector<std::string>{"ID", "Title", "Qty", "Body", "Remark",
                                                         "OnlyA", "O'Brien"}));
    const std::uint8_t types[] = {dbLong, dbText, dbLong, dbMemo, dbText, dbText, dbText};
    // Only the entries of Text columns are compared, as the size check below sits behind the type
    // test.
    const int sizes[] = {4, 50, 4, 0, 100, 20, 20};
    for (std::size_t k = 0; k < t->columns.size(); ++k) {
        EXPECT_EQ(t->columns[k].type, types[k]) << t->columns[k].name;
        if (t->columns[k].type == dbText) {
            EXPECT_EQ(t->columns[k].textSize(true), sizes[k]) << t->columns[k].name;
        }
    }
    ASSERT_EQ(t->indexes.size(), 1u);
    const IndexDef& pk = t->indexes[0];
    EXPECT_EQ(pk.name, "PrimaryKey");
    EXPECT_TRUE(pk.primary());
    EXPECT_TRUE(t->unique(pk));
    EXPECT_FALSE(pk.foreign());
    // An index has two parts: the named IndexDef with its primary and foreign flags, and the
    // RealIndexDef with the key columns and first page. realIndex is the subscript that leads from
    // one to the other, and at() throws if it is out of range.
    const RealIndexDef& real = t->realIndexes.at(static_cast<std::size_t>(pk.realIndex));
    ASSERT_EQ(real.columns.size(), 1u);
    EXPECT_EQ(real.columns[0].column, 0);
    EXPECT_TRUE(real.columns[0].ascending);
    // Page 2 holds the definition of MSysObjects, as the catalog test checks, so an index of a
    // user table has to start after it.
    EXPECT_GT(real.firstPage, 2u);

    // The catalog's own definition spans the same layout in both formats.
    for (const auto& path : {jet3("testV1997.mdb"), jet4("testV2000.mdb")}) {
        auto d = JetDatabase::open(path);
        auto cat = d->findTable("MSysObjects");
        ASSERT_NE(cat, nullptr);
        EXPECT_EQ(cat->columns.at(0).name, "Id");
        EXPECT_EQ(cat->columns.at(2).name, "Name");
        EXPECT_EQ(cat->columns.at(2).type, dbText);
    }
}

TEST(ReaderValuesTest, EveryFixedTypeInBothFormats) {
    // Table1 holds the same two rows in both files: Text, Text, Byte, Integer, Long, Double,
    // Date/Time, Currency, Yes/No.
    for (const auto& path : {jet3("testV1997.mdb"), jet4("testV2000.mdb")}) {
        SCOPED_TRACE(path);
        auto db = JetDatabase::open(path);
        auto rows = readAll(db, "Table1");
        ASSERT_EQ(rows.size(), 2u);
        // The two rows are told apart by their first text, so the test does not depend on the
        // order in which either file stores them.
        const auto& r = rows[0].at(0).asText() == "abcdefg" ? rows[0] : rows[1];
        EXPECT_EQ(r[0], Value::text("abcdefg"));
        EXPECT_EQ(r[1], Value::text("hijklmnop"));
        EXPECT_EQ(r[2], Value::byte(2));
        EXPECT_EQ(r[3], Value::integer(222));
        EXPECT_EQ(r[4], Value::longInt(333333333));
        EXPECT_EQ(r[5], Value::real(444.555));
        EXPECT_EQ(r[6].type(), ValueType::Date);
        // A date is a count of days from 1899-12-30, and a value without a time of day is a whole
        // number.
        EXPECT_DOUBLE_EQ(r[6].asDouble(), 27293.0); // 1974-09-21
        // Currency counts ten-thousandths, so 35000 stands for 3.5.
        EXPECT_EQ(r[7], Value::currency(35000));
        EXPECT_EQ(r[8], Value::boolean(true));
        // r is a reference to one of the two elements, not a copy, so comparing addresses tells
        // which row it is. Declared as a plain value, r would match neither address and the other
        // row could be picked wrongly.
        const auto& other = &r == &rows[0] ? rows[1] : rows[0];
        // No and a zero amount must come back as values of their own type, not as Null.
        EXPECT_EQ(other[8], Value::boolean(false));
        EXPECT_EQ(other[7], Value::currency(0));
    }
}

TEST(ReaderValuesTest, DecimalColumns) {
    auto db = JetDatabase::open(jet4("numericV2000.mdb"));
    auto rows = readAll(db, "test");
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::string> got;
    // Starts at 1 because the first column is not among the Decimal ones. The type is asserted
    // first, so asDecimal() is called on Decimal values only.
    for (std::size_t k = 1; k < rows[0].size(); ++k) {
        ASSERT_EQ(rows[0][k].type(), ValueType::Decimal);
        got.push_back(rows[0][k].asDecimal().toString());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1", "0", "0", "4", "-1", "1"}));
}

TEST(ReaderValuesTest, LongValuesOfEveryStorageKind) {
    // An empty keyField means that the first row with a value in the field is taken. Otherwise the
    // row is the one whose keyField equals key.
    struct Case {
        std::string file, table, keyField;
        std::int64_t key;
        std::string field;
        std::size_t length;
        std::string prefix;
    };
    const Case cases[] = {
        // Jet 4 Memo: a chain of long-value pages (8,035 characters), and one that fills a
        // single long-value row.
        {generated("compare-basic.mdb"), "CustomersNew", "CustID", 10, "Notes", 8035,
         "Line 1: Invoice quarterly; net"},
        {generated("compare-basic.mdb"), "CustomersNew", "CustID", 16, "Notes", 683,
         "Line 1: Call before delivery. "},
        // Jet 3 Memo in a single long-value row; OLE data through a chain.
        {jet3("test2V1997.mdb"), "MSP_PROJECTS", "", 0, "PROJ_PROP_AUTHOR", 348,
         "Jon Iles this is a a vawesrasoih"},
        {jet3("test2V1997.mdb"), "MSP_PROJECTS", "", 0, "RESERVED_BINARY_DATA", 22970, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.table + "." + c.field);
        auto db = JetDatabase::open(c.file);
        auto def = db->findTable(c.table);
        ASSERT_NE(def, nullptr);
        int field = def->findColumn(c.field);
        ASSERT_GE(field, 0);
        // Without a key field the wanted column is requested twice, so that value(1) is the long
        // value in either case and value(0) is compared only when there is a key.
        int key = c.keyField.empty() ? field : def->findColumn(c.keyField);
        auto scan = db->scan(def, {key, field});
        bool found = false;
        while (scan.next()) {
            if (!c.keyField.empty() && scan.value(0).asInt() != c.key) {
                continue;
            }
            const Value& v = scan.value(1);
            // For a case without a key this moves on to the first row that has a value. For a case
            // with a key, a Null in the wanted row leaves found false and the test fails.
            if (v.isNull()) {
                continue;
            }
            found = true;
            // For binary data only the byte count is compared; the prefix of that case is empty
            // and not used.
            if (v.type() == ValueType::Binary) {
                EXPECT_EQ(v.asBytes().size(), c.length);
            } else {
                EXPECT_EQ(v.type(), ValueType::Memo);
                EXPECT_EQ(v.asText().size(), c.length);
                // rfind with position 0 tries the start of the text only, so 0 means the text
                // begins with the prefix.
                EXPECT_EQ(v.asText().rfind(c.prefix, 0), 0u);
            }
            break;
        }
        // Without this check a key that matches no row would pass, since the loop would compare
        // nothing.
        EXPECT_TRUE(found);
    }

    // Inline memos (at most 64 bytes kept in the row itself).
    auto db = JetDatabase::open(generated("compare-basic.mdb"));
    auto rows = readAll(db, "TypesA");
    int inlineSeen = 0;
    for (const auto& r : rows) {
        // Column 3 is Body, the Memo column of TypesA. Null and empty memos are left out because
        // they would not show that any text was read.
        if (r.at(3).type() == ValueType::Memo && !r[3].asText().empty()) {
            ++inlineSeen;
        }
    }
    EXPECT_GT(inlineSeen, 0);
}

TEST(ReaderRowsTest, DeletedOverflowAndDeletedColumnRows) {
    {
        auto db = JetDatabase::open(jet4("delTestV2000.mdb"));
        auto rows = readAll(db, "Table");
        // Only the rows that were not deleted may appear, and in this order: z first, then v.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0][0], Value::text("z"));
        EXPECT_EQ(rows[1][0], Value::text("v"));
    }
    // Rows moved by an update leave a pointer; the moved row is read once, where the
    // pointer stands.
    for (const auto& path : {jet3("overflowTestV1997.mdb"), jet4("overflowTestV2000.mdb")}) {
        SCOPED_TRACE(path);
        auto db = JetDatabase::open(path);
        auto rows = readAll(db, "Table1");
        // The highest row subscript used below is 6, so seven rows are the least the checks need.
        ASSERT_GE(rows.size(), 7u);
        EXPECT_EQ(rows[0][0], Value::text("row1col1"));
        // The texts do not follow the column positions: in this row position 0 is Null, position 1
        // holds row3col3 and position 7 holds row3col9. A moved row read at the wrong place would
        // shift these subscripts.
        EXPECT_EQ(rows[2][0], Value::null());
        EXPECT_EQ(rows[2][1], Value::text("row3col3"));
        EXPECT_EQ(rows[2][7], Value::text("row3col9"));
        EXPECT_EQ(rows[6][5], Value::text("row7col7"));
    }
    // A deleted column leaves gaps in column numbers and variable slots.
    for (const auto& path : {jet3("delColTestV1997.mdb"), jet4("delColTestV2000.mdb")}) {
        SCOPED_TRACE(path);
        auto db = JetDatabase::open(path);
        auto def = db->findTable("Table1");
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(columnNames(*def), (std::vector<std::string>{"id", "id2", "data", "data2"}));
        auto rows = readAll(db, "Table1");
        ASSERT_EQ(rows.size(), 2u);
        // Taking a column's position for its stored number or slot would put values under the
        // wrong names here, so both the numbers and the texts are compared.
        EXPECT_EQ(rows[1][0], Value::longInt(3));
        EXPECT_EQ(rows[1][1], Value::longInt(5));
        EXPECT_EQ(rows[1][2], Value::text("bar"));
        EXPECT_EQ(rows[1][3], Value::text("bar2"));
    }
}

TEST(ReaderRowsTest, EveryTableOfEveryFixtureReads) {
    for (const auto& file : corvane::test::allFixtureFiles()) {
        SCOPED_TRACE(file.string());
        auto db = JetDatabase::open(file.string());
        for (const auto& e : db->tables()) {
            // The definition is fetched from the catalog entry itself, without a lookup by name.
            auto def = db->tableDef(e);
            auto scan = db->scan(def);
            std::size_t n = 0;
            while (scan.next()) {
                ++n;
            }
            // System tables are scanned to the end like the others, but only for user tables is
            // the number of rows compared with the count stored in the definition.
            if (!e.system) {
                EXPECT_EQ(n, def->rowCount) << e.name;
            }
        }
    }
}

TEST(ReaderRowsTest, ScanDecodesOnlyTheRequestedColumnsInGivenOrder) {
    auto db = JetDatabase::open(generated("compare-basic.mdb"));
    auto def = db->findTable("CustomersNew");
    ASSERT_NE(def, nullptr);
    int id = def->findColumn("CustID");
    int name = def->findColumn("Name");
    // The columns are asked for against their usual order: value(0) is Name and value(1) is
    // CustID, whatever their positions in the table.
    auto scan = db->scan(def, {name, id});
    std::size_t n = 0;
    RowId previous;
    while (scan.next()) {
        EXPECT_EQ(scan.value(1).type(), ValueType::Long);
        // Each row id is compared with the one before it, and the first with a default RowId. This
        // catches a scan that stays on one row, not a repeat further apart.
        EXPECT_FALSE(scan.rowId() == previous);
        previous = scan.rowId();
        ++n;
    }
    EXPECT_EQ(n, 505u);
    // A column position outside the table is refused when the scan is made, before any call to
    // next().
    EXPECT_THROW(db->scan(def, {99}), DbError);
    EXPECT_THROW(scan.value(0), DbError); // past the end there is no current row
}
