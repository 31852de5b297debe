// Table definitions and the catalog written to Access 97 (Jet 3) files: every definition of
// the Access-made Jet 3 fixtures survives decode/encode byte for byte, new definitions read
// back through the reader as built, and on a copy of every fixture the work tables are made,
// filled, the field "Altered" appended to every user table and the work tables dropped again,
// with the catalog's indexes, the user's rows and indexes and the free space checked after.

#include "Jet3TestSupport.h"
#include "WorkTableSpecs.h"

#include "core/DbError.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/SchemaWriter.h"
#include "db/jet/schema/TableLayoutParser.h"
#include "db/jet/schema/TableLayoutWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;
using namespace jet3test;
using W = TableLayoutWriter;

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(Jet3TableDefinition, EveryFixtureDefinitionRoundTripsByteForByte) {
    std::size_t checked = 0;
    std::size_t multiPage = 0;
    std::size_t withColumnMaps = 0;
    for (const auto& file : jet3Fixtures()) {
        auto db = JetDatabase::open(file.string());
        ASSERT_FALSE(db->jet4());
        const std::uint16_t codePage = db->header().codePage;
        TextCodec codec(Format::Jet3, codePage);
        TableLayoutParser parser(db->pager(), Format::Jet3, codec);
        for (const auto& entry : db->tables()) {
            SCOPED_TRACE(file.filename().string() + " " + entry.name);
            std::vector<std::uint32_t> pages;
            const std::vector<std::uint8_t> block = parser.gather(entry.defPage, &pages);
            const W::Definition def = W::decode(block, Format::Jet3, codePage);
            const std::vector<std::uint8_t> again = W::encode(def);
            const std::size_t length = u32(block, 8);
            ASSERT_EQ(again.size(), length);
            EXPECT_TRUE(std::equal(again.begin() + 8, again.end(), block.begin() + 8));
            // The names as the reader reads them.
            const TableLayout read = parser.parse(block);
            ASSERT_EQ(def.columns.size(), read.columns.size());
            for (const auto& c : def.columns) {
                EXPECT_GE(read.findColumn(c.name), 0) << c.name;
            }

            ASSERT_EQ(W::pagesNeeded(again.size(), 2048), pages.size());
            const std::vector<PageBuffer> laid = W::paginate(again, 2048, pages, Format::Jet3);
            std::size_t left = length;
            for (std::size_t k = 0; k < pages.size(); ++k) {
                PagePtr original = db->pager().read(pages[k]);
                const std::size_t used = k == 0 ? std::min<std::size_t>(left, 2048)
                                                : 8 + std::min<std::size_t>(left, 2040);
                left -= used - (k == 0 ? 0 : 8);
                EXPECT_TRUE(std::equal(laid[k].begin(), laid[k].begin() + used, original->begin()))
                    << "page " << k;
            }
            multiPage += pages.size() > 1 ? 1 : 0;
            withColumnMaps += def.columnMaps.empty() ? 0 : 1;
            ++checked;
        }
    }
    EXPECT_GT(checked, 50u);
    EXPECT_GT(multiPage, 0u) << "no fixture definition spans pages";
    EXPECT_GT(withColumnMaps, 0u) << "no fixture definition keeps long-value usage maps";
}

// A damaged Jet 3 definition is refused with an engine error, never read past its end: every
// byte of a few Access-made definitions set to 0x00 and to 0xFF in turn, and the blocks cut
// short at every length.
TEST(Jet3TableDefinition, DamagedDefinitionsAreRefusedWithAnEngineError) {
    auto db = JetDatabase::open((test::fixturesDir() / "access/jet3/test2V1997.mdb").string());
    TextCodec codec(Format::Jet3, 1252);
    TableLayoutParser parser(db->pager(), Format::Jet3, codec);
    std::size_t refused = 0;
    for (const auto& entry : db->tables()) {
        if (entry.name != "MSysObjects" && entry.name != "MSP_PROJECTS") {
            continue;
        }
        SCOPED_TRACE(entry.name);
        const std::vector<std::uint8_t> block = parser.gather(entry.defPage);
        const std::size_t length = u32(block, 8);
        auto tryDecode = [&](const std::vector<std::uint8_t>& damaged) {
            try {
                W::encode(W::decode(damaged, Format::Jet3, 1252));
            } catch (const DbError& e) {
                EXPECT_TRUE(e.number() == err::CorruptDatabase ||
                            e.number() == err::UnsupportedWrite)
                    << e.number() << " " << e.what();
                ++refused;
            }
        };
        for (std::size_t at = 0; at < length; ++at) {
            for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
                std::vector<std::uint8_t> damaged = block;
                damaged[at] = value;
                tryDecode(damaged);
            }
        }
        for (std::size_t cut = 0; cut < length; cut += 7) {
            tryDecode(std::vector<std::uint8_t>(block.begin(),
                                                block.begin() + static_cast<std::ptrdiff_t>(cut)));
        }
    }
    EXPECT_GT(refused, 100u);
}

std::shared_ptr<JetDatabase> anyJet3() {
    return JetDatabase::open((test::fixturesDir() / "access/jet3/testV1997.mdb").string());
}

TableLayout parseJet3(const std::vector<std::uint8_t>& block) {
    auto db = anyJet3();
    TextCodec codec(Format::Jet3, 1252);
    TableLayoutParser parser(db->pager(), Format::Jet3, codec);
    return parser.parse(block);
}

// A new Jet 3 definition as Access 97 lays one out: Text sizes in code-page bytes, the code
// page and the General sort order in each column, names in the code page with one-byte
// lengths, physical indexes without Access 2000's flag.
TEST(Jet3TableDefinition, NewDefinitionReadsBackAsBuilt) {
    W::Definition def = W::newTable(0x0A00, 0x0A01, UserTableKind, Format::Jet3, 1252);
    W::addColumn(def, {"KeyValue", dbText, 255});
    W::addColumn(def, {"Größe", dbText, 40});
    W::addColumn(def, {"Changed", dbBoolean, 0});
    W::addColumn(def, {"hDate", dbDate, 0});
    W::addColumn(def, {"Count", dbLong, 0, true});
    W::addColumn(def, {"Seen", dbBoolean, 0});
    W::addColumn(def, {"Notes", dbMemo, 0});
    W::addColumnMaps(def, {6, 0x0A03, 0x0A04});
    const std::uint32_t real =
        W::addRealIndex(def, {{0, true}}, IndexUnique | IndexRequired, 11, 0x0A02);
    W::addIndex(def, "PrimaryKey", real, IndexPrimaryKey);
    W::addIndex(def, "Zählung", W::addRealIndex(def, {{4, false}}, 0, 12, 0x0A05), IndexPlain);

    const std::vector<std::uint8_t> block = W::encode(def);
    EXPECT_EQ(block[2], 'V');
    EXPECT_EQ(block[3], 'C');
    const W::Definition again = W::decode(block, Format::Jet3, 1252);
    EXPECT_EQ(again.columnMaps.size(), 1u);
    EXPECT_EQ(W::encode(again), block);

    const TableLayout t = parseJet3(block);
    EXPECT_EQ(t.tableType, UserTableKind);
    EXPECT_EQ(t.usedPagesRow, 0x0A00u);
    EXPECT_EQ(t.freePagesRow, 0x0A01u);
    EXPECT_EQ(t.maxColumns, 7);
    EXPECT_EQ(t.varColumnCount, 3);
    struct Want {
        const char* name;
        std::uint8_t type;
        std::uint16_t length, fixedOffset, varIndex;
        std::uint8_t flags;
    };
    const Want want[] = {
        {"KeyValue", dbText, 255, 0, 0, ColumnCanBeNull},
        {"Größe", dbText, 40, 0, 1, ColumnCanBeNull},
        {"Changed", dbBoolean, 1, 0, 2, ColumnCanBeNull | ColumnFixedLength},
        {"hDate", dbDate, 8, 0, 2, ColumnCanBeNull | ColumnFixedLength},
        {"Count", dbLong, 4, 8, 2, ColumnCanBeNull | ColumnFixedLength | ColumnAutoNumber},
        // A Yes/No value lives in the null mask: offset 0 wherever it comes, as Access has it.
        {"Seen", dbBoolean, 1, 0, 2, ColumnCanBeNull | ColumnFixedLength},
        {"Notes", dbMemo, 0, 0, 2, ColumnCanBeNull},
    };
    ASSERT_EQ(t.columns.size(), std::size(want));
    for (std::size_t k = 0; k < std::size(want); ++k) {
        SCOPED_TRACE(want[k].name);
        const ColumnDef& c = t.columns[k];
        EXPECT_EQ(c.name, want[k].name);
        EXPECT_EQ(c.number, k);
        EXPECT_EQ(c.type, want[k].type);
        EXPECT_EQ(c.length, want[k].length);
        EXPECT_EQ(c.flags, want[k].flags);
        if (c.isFixed()) {
            EXPECT_EQ(c.fixedOffset, want[k].fixedOffset);
        } else {
            EXPECT_EQ(c.varIndex, want[k].varIndex);
        }
        EXPECT_EQ(c.sortOrder, W::kGeneralSortOrder);
        EXPECT_EQ(again.columns[k].columnId(), k);
        // The code page, as Access 97 keeps it in every column entry.
        EXPECT_EQ(again.columns[k].bytes[11] | (again.columns[k].bytes[12] << 8), 1252);
    }
    ASSERT_EQ(t.indexes.size(), 2u);
    EXPECT_EQ(t.indexes[0].name, "PrimaryKey");
    EXPECT_TRUE(t.indexes[0].primary());
    EXPECT_EQ(t.indexes[1].name, "Zählung");
    EXPECT_EQ(t.indexes[1].realIndex, 1);
    ASSERT_EQ(t.realIndexes.size(), 2u);
    EXPECT_EQ(t.realIndexes[0].flags, IndexUnique | IndexRequired);
    EXPECT_EQ(t.realIndexes[0].firstPage, 11u);
    EXPECT_EQ(t.realIndexes[0].usedPagesRow, 0x0A02u);
    ASSERT_EQ(t.realIndexes[1].columns.size(), 1u);
    EXPECT_EQ(t.realIndexes[1].columns[0].column, 4);
    EXPECT_FALSE(t.realIndexes[1].columns[0].ascending);
}

// What a Jet 3 definition cannot hold is refused before anything is built.
TEST(Jet3TableDefinition, WhatAccess97CannotHoldIsRefused) {
    struct Case {
        W::ColumnSpec spec;
        int number;
    };
    const Case cases[] = {
        {{"Amount", dbDecimal, 0, false, 10, 2}, err::NotSupported},
        {{"Wide", dbText, 256}, err::NotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.name);
        W::Definition def = W::newTable(0, 0, UserTableKind, Format::Jet3, 1252);
        try {
            W::addColumn(def, c.spec);
            ADD_FAILURE() << "accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), c.number);
        }
    }
    // Names: code page 1252 has no Omega; 1251 (Cyrillic) has no ä.
    for (const auto& [name, codePage] :
         std::vector<std::pair<std::string, std::uint16_t>>{{"Ω-Wert", 1252}, {"Zähler", 1251}}) {
        try {
            W::encodeName(name, Format::Jet3, codePage);
            ADD_FAILURE() << name << " accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::InvalidName);
            EXPECT_NE(std::string(e.what()).find(std::to_string(codePage)), std::string::npos);
        }
    }
    EXPECT_EQ(W::encodeName("Ärger", Format::Jet3, 1252),
              (std::vector<std::uint8_t>{5, 0xC4, 'r', 'g', 'e', 'r'}));
}

// Every Jet 3 fixture, on a copy: the six work tables created and filled as a run fills them,
// "Altered" appended to every user table (rows and indexes left as they were), a second append
// refused, then the five tables a run drops on exit dropped again. Afterwards the catalog's
// and the user's indexes hold exactly their rows, no page is lost, and mdb-reader and mdbtools
// read every table as we do.
TEST(Jet3SchemaWrite, WorkTablesAlteredAndDroppedOnEveryFixture) {
    std::vector<fs::path> copies;
    for (const auto& fixture : jet3Fixtures()) {
        SCOPED_TRACE(fixture.filename().string());
        fs::path file = test::copyFixture(fixture, "Jet3Schema-" + fixture.stem().string());
        std::map<std::string, std::multiset<std::string>> userRows;
        Health health;
        {
            auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
            health = Health::of(*db);
            for (const auto& name : userTables(*db)) {
                userRows[name] = contentOf(rowsOf(db, name));
            }
            IndexUpkeep upkeep(db);
            SchemaWriter writer(db, &upkeep);
            for (const auto& t : workTableSpecs()) {
                writer.createTable(t.name, t.fields, t.indexes);
            }
            {
                TableWriter rows(db, db->findTable("tChange"));
                rows.setObserver(upkeep.observer());
                for (int k = 0; k < 400; ++k) {
                    rows.insertRow({Value::text("Kä" + std::to_string(k * 7919 % 1000)),
                                    Value::boolean(true), Value::boolean(k % 3 == 0)});
                }
                EXPECT_THROW(rows.insertRow(
                                 {Value::text("Kä0"), Value::boolean(true), Value::boolean(false)}),
                             DbError);
            }
            {
                TableWriter rows(db, db->findTable("tHistory"));
                for (int k = 0; k < 300; ++k) {
                    rows.insertRow({Value::text("K" + std::to_string(k)), Value::text("Preis €"),
                                    Value::date(45000 + k % 5)});
                }
                TableWriter ctrl(db, db->findTable("tCtrl"));
                ctrl.insertRow({Value::text("Table1"), Value::text("Table2"), Value(), Value(),
                                Value::text("ID"), Value::text("Altered")});
            }
            for (const auto& [name, rows] : userRows) {
                writer.appendField(name, {"Altered", dbBoolean, 0, false, false});
                try {
                    writer.appendField(name, {"altered", dbBoolean, 0, false, false});
                    ADD_FAILURE() << name << ": a second Altered was appended";
                } catch (const DbError& e) {
                    EXPECT_EQ(e.number(), err::FieldDefinedTwice);
                }
            }
        }
        {
            auto db = JetDatabase::open(file.string());
            for (const auto& want : workTableSpecs()) {
                SCOPED_TRACE(want.name);
                auto t = db->findTable(want.name);
                ASSERT_NE(t, nullptr);
                ASSERT_EQ(t->columns.size(), want.fields.size());
                for (std::size_t k = 0; k < want.fields.size(); ++k) {
                    const NewColumn& f = want.fields[k];
                    EXPECT_EQ(t->columns[k].name, f.name);
                    EXPECT_EQ(t->columns[k].type, f.type);
                    if (f.type == dbText) {
                        EXPECT_EQ(t->columns[k].textSize(false), f.size == 0 ? 255 : f.size);
                        EXPECT_EQ(t->columns[k].allowZeroLength, f.allowZeroLength) << f.name;
                    }
                }
                EXPECT_EQ(t->indexes.size(), want.indexes.size());
            }
            EXPECT_EQ(db->findTable("tChange")->rowCount, 400u);
            EXPECT_EQ(rowsOf(db, "tHistory").size(), 300u);
            EXPECT_EQ(rowsOf(db, "tHistory").front().values[1], Value::text("Preis €"));
            for (const auto& [name, before] : userRows) {
                SCOPED_TRACE(name);
                auto t = db->findTable(name);
                ASSERT_EQ(t->columns.back().name, "Altered");
                std::vector<Row> rows = rowsOf(db, name);
                for (Row& r : rows) {
                    EXPECT_TRUE(r.values.back().isNull() ||
                                r.values.back() == Value::boolean(false));
                    r.values.pop_back();
                }
                EXPECT_EQ(contentOf(rows), before);
            }
            health.expectNoWorse(*db);
            expectMdbtoolsReadsTheSame(file, db, "tChange");
            expectMdbtoolsReadsTheSame(file, db, "tHistory");
        }
        test::expectOtherReadersAgree({file});
        {
            auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
            IndexUpkeep upkeep(db);
            SchemaWriter writer(db, &upkeep);
            for (const auto& t : workTableSpecsDroppedOnExit()) {
                writer.dropTable(t.name);
            }
        }
        auto db = JetDatabase::open(file.string());
        for (const auto& t : workTableSpecsDroppedOnExit()) {
            EXPECT_EQ(db->findTable(t.name), nullptr) << t.name;
        }
        EXPECT_NE(db->findTable("tHistory"), nullptr);
        health.expectNoWorse(*db);
        copies.push_back(file);
    }
    test::expectOtherReadersAgree(copies);
    if (!HasFailure()) {
        for (const auto& f : copies) {
            fs::remove_all(f.parent_path());
        }
    }
}

// Refused schema changes on an Access 97 file write nothing: the file stays byte for byte as
// it was.
TEST(Jet3SchemaWrite, RefusedChangesLeaveTheFileAsItWas) {
    fs::path file =
        test::copyFixture(test::fixturesDir() / "access/jet3/indexTestV1997.mdb", "Jet3Refused");
    const std::vector<char> bytes = bytesOf(file);
    struct Case {
        const char* what;
        std::function<void(SchemaWriter&)> call;
        int number;
    };
    const NewColumn text{"Name", dbText, 50, true, false};
    const std::vector<Case> cases = {
        {"a table name outside the code page",
         [&](SchemaWriter& w) { w.createTable("Ωmega", {text}); }, err::InvalidName},
        {"a field name outside the code page",
         [&](SchemaWriter& w) {
             w.createTable("tNew", {{"Δ", dbLong, 0, false, false}});
         },
         err::InvalidName},
        {"an index name outside the code page",
         [&](SchemaWriter& w) {
             w.createTable("tNew", {text}, {{"Ключ", {"Name"}, true, true}});
         },
         err::InvalidName},
        {"a Decimal field",
         [&](SchemaWriter& w) {
             w.createTable("tNew", {{"Amount", dbDecimal, 0, false, false, false, 10, 2}});
         },
         err::NotSupported},
        {"an existing table", [&](SchemaWriter& w) { w.createTable("table1", {text}); },
         err::TableExists},
        {"an appended field outside the code page",
         [&](SchemaWriter& w) {
             w.appendField("Table1", {"Ω", dbBoolean, 0, false, false});
         },
         err::InvalidName},
        {"an appended field of a name there already",
         [&](SchemaWriter& w) {
             w.appendField("Table1", {"id", dbBoolean, 0, false, false});
         },
         err::FieldDefinedTwice},
        {"dropping a missing table", [&](SchemaWriter& w) { w.dropTable("tNothing"); },
         err::TableNotFound},
        {"dropping a system table", [&](SchemaWriter& w) { w.dropTable("MSysACEs"); },
         err::NotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
            IndexUpkeep upkeep(db);
            SchemaWriter writer(db, &upkeep);
            try {
                c.call(writer);
                ADD_FAILURE() << "accepted";
            } catch (const DbError& e) {
                EXPECT_EQ(e.number(), c.number) << e.what();
            }
        }
        EXPECT_EQ(bytesOf(file), bytes);
    }
    fs::remove_all(file.parent_path());
}

// Each relationship entry of every user table names an entry of its related table that names
// it back, as the indexes around them come and go.
void expectRelationshipsPaired(JetDatabase& db) {
    for (const std::string& name : userTables(db)) {
        auto t = db.findTable(name);
        for (const IndexDef& x : t->indexes) {
            if (!x.foreign()) {
                continue;
            }
            SCOPED_TRACE(name + "." + x.name);
            std::shared_ptr<const TableLayout> other;
            for (const std::string& n : userTables(db)) {
                if (db.findTable(n)->defPage == x.relatedTablePage) {
                    other = db.findTable(n);
                }
            }
            ASSERT_NE(other, nullptr);
            auto back = std::find_if(other->indexes.begin(), other->indexes.end(),
                                     [&](const IndexDef& y) { return y.number == x.relatedIndex; });
            ASSERT_NE(back, other->indexes.end());
            EXPECT_TRUE(back->foreign());
            EXPECT_EQ(back->relatedTablePage, t->defPage);
            EXPECT_EQ(back->relatedIndex, x.number);
        }
    }
}

// Indexes made on tables holding rows (the index filled from the rows in the Access 97 sort
// order), dropped again, and a field dropped, on every user table of the Access 97 fixtures
// whose rows can be keyed: the indexes hold exactly their rows after each step, the rows stay
// as they were, and the other readers agree.
TEST(Jet3SchemaWrite, IndexesMadeAndDroppedAndAFieldDroppedKeepTheRows) {
    std::vector<fs::path> copies;
    std::size_t indexed = 0;
    for (const auto& fixture : jet3Fixtures()) {
        SCOPED_TRACE(fixture.filename().string());
        fs::path file = test::copyFixture(fixture, "Jet3Indexes-" + fixture.stem().string());
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        const Health health = Health::of(*db);
        for (const std::string& name : userTables(*db)) {
            SCOPED_TRACE(name);
            auto t = db->findTable(name);
            // The first column of a type every index takes, and the table's rows.
            int column = -1;
            for (std::size_t k = 0; k < t->columns.size() && column < 0; ++k) {
                const std::uint8_t type = t->columns[k].type;
                column = (type == dbText || type == dbLong || type == dbDate || type == dbInteger)
                             ? static_cast<int>(k)
                             : -1;
            }
            if (column < 0) {
                continue;
            }
            const std::string field = t->columns[static_cast<std::size_t>(column)].name;
            const std::multiset<std::string> rows = contentOf(rowsOf(db, name));
            const std::vector<char> bytes = bytesOf(file);
            try {
                IndexUpkeep upkeep(db);
                SchemaWriter writer(db, &upkeep);
                writer.createIndex(name, {"ByFirst", {field}, false, false, {true}});
                writer.appendField(name, {"Spare", dbText, 20, false, false});
            } catch (const DbError& e) {
                // Texts the code page leaves undefined cannot be keyed (see Jet3RowWriteTest).
                EXPECT_EQ(e.number(), err::NotSupported) << e.what();
                db.reset();
                EXPECT_EQ(bytesOf(file), bytes) << "a refusal changed the file";
                db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
                continue;
            }
            ++indexed;
            db.reset();
            db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
            EXPECT_TRUE(IndexChecker::check(*db, *db->findTable(name)).empty());
            expectRelationshipsPaired(*db);
            {
                IndexUpkeep upkeep(db);
                SchemaWriter writer(db, &upkeep);
                writer.dropField(name, "Spare");
                writer.dropIndex(name, "ByFirst");
            }
            db.reset();
            db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
            EXPECT_EQ(db->findTable(name)->findColumn("Spare"), -1);
            EXPECT_EQ(contentOf(rowsOf(db, name)), rows);
            EXPECT_TRUE(IndexChecker::check(*db, *db->findTable(name)).empty());
            expectRelationshipsPaired(*db);
        }
        health.expectNoWorse(*db);
        db.reset();
        copies.push_back(file);
    }
    EXPECT_GT(indexed, 10u);
    test::expectOtherReadersAgree(copies);
    if (!HasFailure()) {
        for (const auto& f : copies) {
            fs::remove_all(f.parent_path());
        }
    }
}

// A new table with Memo and OLE fields keeps its long-value pages in the columns' usage maps,
// as Access 97 keeps them (on more than one page of maps when they need it): filled with values
// inline, on pages of their own and chained over several pages, then dropped, it gives every page
// back, and the file takes them again when the table is made and filled a second time.
TEST(Jet3SchemaWrite, ALongValueTableFilledAndDroppedGivesEveryPageBack) {
    fs::path file =
        test::copyFixture(test::fixturesDir() / "access/jet3/testV1997.mdb", "Jet3LongValues");
    Health health;
    std::vector<std::uint32_t> lengths;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        if (round == 0) {
            health = Health::of(*db);
        }
        {
            IndexUpkeep upkeep(db);
            SchemaWriter writer(db, &upkeep);
            // Eight long-value fields: with the index, more usage maps than a 2 KB page holds.
            std::vector<NewColumn> fields{{"ID", dbLong, 0, false, false},
                                          {"Note", dbMemo, 0, true, false},
                                          {"Blob", dbLongBinary, 0, false, false}};
            for (int e = 1; e <= 6; ++e) {
                fields.push_back({"Extra" + std::to_string(e), dbMemo, 0, false, false});
            }
            writer.createTable("tNotes", fields, {{"PrimaryKey", {"ID"}, true, true}});
            {
                TableWriter rows(db, db->findTable("tNotes"));
                rows.setObserver(upkeep.observer());
                for (int k = 0; k < 60; ++k) {
                    const std::size_t length = k % 3 == 0 ? 20 : k % 3 == 1 ? 900 : 5000;
                    std::string note(length, static_cast<char>('a' + k % 26));
                    note[0] = '\xc3';
                    note[1] = '\xa9';
                    std::vector<Value> row{Value::longInt(k), Value::memo(note),
                                           Value::binary(std::vector<std::uint8_t>(length / 2, 7))};
                    for (int e = 1; e <= 6; ++e) {
                        row.push_back(e == k % 7 ? Value::memo(note.substr(0, 70 * e)) : Value());
                    }
                    rows.insertRow(row);
                }
            }
        }
        db.reset();
        db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        EXPECT_EQ(rowsOf(db, "tNotes").size(), 60u);
        health.expectNoWorse(*db);
        expectMdbtoolsReadsTheSame(file, db, "tNotes");
        db.reset();
        test::expectOtherReadersAgree({file});
        db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        {
            IndexUpkeep dropping(db);
            SchemaWriter(db, &dropping).dropTable("tNotes");
        }
        health.expectNoWorse(*db);
        lengths.push_back(db->pager().pageCount());
    }
    EXPECT_EQ(lengths[0], lengths[1]) << "the pages of the dropped table were not taken again";
    if (!HasFailure()) {
        fs::remove_all(file.parent_path());
    }
}

// An Access 97 file in a code page whose sort keys are unknown (here 1251, the header's code
// page changed on a copy): its catalog's index on names cannot be kept, so creating a table is
// refused with a clear message and nothing is written; appending a Yes/No field, which keys
// nothing, is taken.
TEST(Jet3SchemaWrite, AnotherCodePageRefusesNewTablesWithNothingWritten) {
    fs::path file =
        test::copyFixture(test::fixturesDir() / "access/jet3/testV1997.mdb", "Jet3CodePage");
    {
        // The code page lies in the masked part of the header: 1252 ^ 1251 flips three bits.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(0x3C);
        char low = 0;
        f.read(&low, 1);
        f.seekp(0x3C);
        low = static_cast<char>(low ^ (1252 ^ 1251));
        f.write(&low, 1);
    }
    const std::vector<char> bytes = bytesOf(file);
    {
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        ASSERT_EQ(db->header().codePage, 1251);
        IndexUpkeep upkeep(db);
        SchemaWriter writer(db, &upkeep);
        try {
            writer.createTable("tNew", {{"A", dbLong, 0, false, false}});
            ADD_FAILURE() << "a table was created";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::NotSupported);
            EXPECT_NE(std::string(e.what()).find("code page 1251"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(bytesOf(file), bytes);
    {
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        IndexUpkeep upkeep(db);
        SchemaWriter(db, &upkeep).appendField("Table1", {"Altered", dbBoolean, 0, false, false});
    }
    auto db = JetDatabase::open(file.string());
    EXPECT_EQ(db->findTable("Table1")->columns.back().name, "Altered");
    fs::remove_all(file.parent_path());
}

} // namespace
} // namespace corvane::jet
