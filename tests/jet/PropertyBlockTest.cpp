// The property blocks of catalog rows: what Access-made files hold (checked against mdbtools'
// mdb-prop), blocks SchemaWriter writes read back, and damaged blocks refused or cut short.

#include "OtherReaders.h"
#include "TestPaths.h"

#include "core/DbError.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/rows/TextCodec.h"
#include "db/jet/schema/PropertyBlock.h"
#include "db/jet/schema/SchemaWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::jet {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& rel) {
    return test::fixturesDir() / rel;
}

// The match is by exact name. The result refers into the database's own table list, so a caller
// keeps the database open while using the entry, or copies the bytes out first.
const CatalogEntry& entryOf(JetDatabase& db, const std::string& table) {
    for (const auto& e : db.tables()) {
        if (e.name == table) {
            return e;
        }
    }
    // There is no entry to refer to at this point, so a missing table ends the test with an
    // exception, which gtest reports as a failure.
    throw std::runtime_error("no table " + table);
}

// ---- blocks made by hand, in the Jet 4 layout

void put16(std::vector<std::uint8_t>& out, std::size_t v) {
    // Low byte first. Bits above the lowest sixteen are dropped silently, so names, values and
    // indexes passed through here must stay below 65536.
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
// The low half goes first, so 0x00012345 comes out as 45 23 01 00.
void put32(std::vector<std::uint8_t>& out, std::size_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// Following each byte with a zero is right for ASCII alone: "Yes" gives 59 00 65 00 73 00. A UTF-8
// name would be taken byte by byte and turn into other characters.
std::vector<std::uint8_t> ucs2(const std::string& ascii) {
    std::vector<std::uint8_t> out;
    for (char c : ascii) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}
// The length in front counts bytes, not characters: "A" gives 02 00 41 00.
std::vector<std::uint8_t> name(const std::string& ascii) {
    std::vector<std::uint8_t> out;
    auto text = ucs2(ascii);
    put16(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
    return out;
}
// The length covers the chunk's own header, four bytes of length and two of kind, as well as the
// body. An empty body therefore gives 6, the smallest length that makes sense.
std::vector<std::uint8_t> chunk(std::uint16_t kind, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    put32(out, body.size() + 6);
    put16(out, kind);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// A name's position in this list is the index that entry() stores, so reordering the names changes
// what existing entries mean.
std::vector<std::uint8_t> pool(const std::vector<std::string>& names) {
    std::vector<std::uint8_t> body;
    for (const auto& n : names) {
        auto b = name(n);
        body.insert(body.end(), b.begin(), b.end());
    }
    return chunk(PropertyBlock::kNamePool, body);
}
// The eight header bytes are the entry length (2), a zero byte, the type, the name index (2) and
// the value size (2). A one-byte Yes/No value makes an entry of length 9 with value size 1. The
// two sizes are written separately, so a test can damage one and leave the other.
std::vector<std::uint8_t> entry(std::uint8_t type, std::size_t nameIndex,
                                const std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> out;
    put16(out, value.size() + 8);
    out.push_back(0);
    out.push_back(type);
    put16(out, nameIndex);
    put16(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
// The name part in front of the entries has its own length, which counts its four bytes too. For
// "A" the name takes 4 bytes and the part 8, so after the 6-byte chunk header the first entry
// starts at offset 14. The damage tests patch bytes by these offsets.
std::vector<std::uint8_t> list(std::uint16_t kind, const std::string& object,
                               const std::vector<std::vector<std::uint8_t>>& entries) {
    std::vector<std::uint8_t> body;
    auto n = name(object);
    put32(body, n.size() + 4);
    body.insert(body.end(), n.begin(), n.end());
    for (const auto& e : entries) {
        body.insert(body.end(), e.begin(), e.end());
    }
    return chunk(kind, body);
}
// The tag takes four bytes including its zero, so the first chunk's length field is at offset 4,
// where several damage cases write.
std::vector<std::uint8_t> block(const std::vector<std::vector<std::uint8_t>>& chunks) {
    std::vector<std::uint8_t> out{'M', 'R', '2', 0};
    for (const auto& c : chunks) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// Built on first use and then shared by the tests that parse Jet 4 blocks, which is why it is
// handed out as const.
const TextCodec& jet4Codec() {
    static const TextCodec codec(Format::Jet4, 1252);
    return codec;
}

// ---- Access-made files

// What Access keeps for fields and tables, as mdb-prop shows it for the same files: Yes/No,
// numbers, texts and GUIDs, in Jet 4 and Jet 3 (whose names are in the code page).
TEST(PropertyBlockFixtures, ReadsTheValuesAccessWrote) {
    auto db = JetDatabase::open(fixture("access/jet4/testV2000.mdb").string());
    const CatalogEntry& e = entryOf(*db, "Table1");
    PropertyBlock b = PropertyBlock::parse(ByteView(e.properties), TextCodec(Format::Jet4, 1252));
    ASSERT_NE(b.table(), nullptr);
    // The table's own properties sit in a list with an empty name, the same key that mdbProp()
    // gives to "(none)".
    EXPECT_EQ(b.table()->name, "");
    ASSERT_NE(b.table()->find("DefaultView"), nullptr);
    EXPECT_EQ(b.table()->find("DefaultView")->value.asInt(), 2);
    EXPECT_FALSE(b.table()->find("orderbyon")->value.asBool()); // names match in any case

    const PropertyList* a = b.field("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->find("ColumnWidth")->value, Value::integer(-1));
    EXPECT_EQ(a->find("DisplayControl")->value.asInt(), 109);
    EXPECT_EQ(a->find("UnicodeCompression")->value, Value::boolean(true));
    EXPECT_EQ(a->find("Required")->value, Value::boolean(false));
    ASSERT_NE(a->find("GUID"), nullptr);
    EXPECT_EQ(a->find("GUID")->value.asBytes().size(), 16u);
    EXPECT_EQ(a->find("Required")->flag, 0x01); // the engine's own property
    const PropertyList* c = b.field("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->find("DefaultValue")->value.asText(), "0");
    EXPECT_EQ(c->find("DecimalPlaces")->value.asInt(), 255);
    // An unknown field gives a null pointer and not an empty list, so lookups need the null check
    // used above.
    EXPECT_EQ(b.field("NoSuchField"), nullptr);

    auto jet3 = JetDatabase::open(fixture("access/jet3/testV1997.mdb").string());
    const CatalogEntry& t2 = entryOf(*jet3, "Table2");
    PropertyBlock b3 = PropertyBlock::parse(ByteView(t2.properties), TextCodec(Format::Jet3, 1252));
    // Jet 3 blocks open with a different tag from the MR2 that block() writes, so this confirms
    // that the parse above really went through the older layout.
    EXPECT_EQ(std::string(t2.properties.begin(), t2.properties.begin() + 3), "KKD");
    EXPECT_TRUE(b3.fieldFlag("column1", "AllowZeroLength"));
    // The third argument is what an absent property would yield. Passing true means that false has
    // to come from a stored value.
    EXPECT_FALSE(b3.fieldFlag("column1", "Required", true));
}

// The Required and AllowZeroLength a table definition carries, for fields where Access set
// them and where it did not; tables without a property block read both as false.
TEST(PropertyBlockFixtures, TableDefinitionsCarryRequiredAndAllowZeroLength) {
    struct Case {
        const char* file;
        const char* table;
        const char* field;
        bool required;
        bool allowZeroLength;
    };
    const std::vector<Case> cases{
        {"access/jet4/fixedTextTestV2000.mdb", "users", "c_user_login", true, false},
        {"access/jet4/fixedTextTestV2000.mdb", "users", "i_user_id", true, false},
        {"access/jet4/indexTestV2000.mdb", "Table1", "data", false, true},
        {"access/jet4/testV2000.mdb", "Table1", "A", false, false},
        {"access/jet4/testV2000.mdb", "Table2", "column89", false, true},
        {"access/jet4/testPromotionV2000.mdb", "jobDB1", "JobName", false, false},
        {"access/jet4/test2V2000.mdb", "MSP_PROJECTS", "PROJ_PROP_AUTHOR", false, false},
        {"access/jet3/testV1997.mdb", "Table2", "column1", false, true},
        {"access/jet3/testV1997.mdb", "Table1", "A", false, false},
        {"access/jet3/overflowTestV1997.mdb", "Table1", "data3", false, true},
        {"generated/compare-basic.mdb", "CustomersNew", "CustID", false, false},
    };
    for (const auto& c : cases) {
        auto db = JetDatabase::open(fixture(c.file).string());
        auto t = db->findTable(c.table);
        ASSERT_NE(t, nullptr) << c.file << " " << c.table;
        // A missing column comes back as a negative number. It must be ruled out before the cast
        // below, which would turn -1 into a huge index.
        int k = t->findColumn(c.field);
        ASSERT_GE(k, 0) << c.file << " " << c.table << "." << c.field;
        const ColumnDef& col = t->columns[static_cast<std::size_t>(k)];
        EXPECT_EQ(col.required, c.required) << c.file << " " << c.table << "." << c.field;
        EXPECT_EQ(col.allowZeroLength, c.allowZeroLength)
            << c.file << " " << c.table << "." << c.field;
    }
}

// mdb-prop's listing of one table: object name (lower case, "" for the table) -> property ->
// printed value.
using PropListing = std::map<std::string, std::map<std::string, std::string>>;

// Runs the tool and parses its text line by line: a "name: " line selects the object, and the
// tab-indented lines after it are filed under that object until the next one. A failed command
// gives nullopt, which differs from an empty listing for a table without properties.
std::optional<PropListing> mdbProp(const fs::path& file, const std::string& table) {
    std::string text;
    if (!test::runCommand("mdb-prop '" + file.string() + "' '" + table + "'", text)) {
        return std::nullopt;
    }
    PropListing out;
    std::string current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string line =
            text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A last line without a newline is still read: the substring then runs to the end of the
        // text, and setting pos to the size ends the loop.
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("name: ", 0) == 0) {
            current = line.substr(6) == "(none)" ? "" : line.substr(6);
            // Folding works byte by byte, so it has to match the folding of our own list names in
            // the comparison test, or the lookups there would miss. Taking unsigned char keeps
            // negative values away from tolower, where they are undefined behaviour.
            std::transform(current.begin(), current.end(), current.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        } else if (line.size() > 1 && line[0] == '\t') {
            // The first ": " is the separator, so a value that contains one stays whole. In
            // "<tab>Required: yes" the colon is at 9, which gives the name from 1 with length 8
            // and the value from 11. Lines without a separator are passed over.
            std::size_t colon = line.find(": ");
            if (colon != std::string::npos) {
                out[current][line.substr(1, colon - 1)] = line.substr(colon + 2);
            }
        }
    }
    return out;
}

// Every property of every user table of every fixture that mdb-prop prints plainly (Yes/No,
// whole numbers, texts) reads the same here, and no field's list is missing.
TEST(PropertyBlockFixtures, EveryFixtureAgreesWithMdbProp) {
    CORVANE_REQUIRE_TOOLS(test::haveCommand("mdb-prop"), "mdb-prop (mdbtools)");
    std::size_t compared = 0;
    for (const auto& path : test::allFixtureFiles()) {
        auto db = JetDatabase::open(path.string());
        // The fixtures mix formats and code pages, so the codec comes from each file's own header
        // and not from jet4Codec().
        const TextCodec codec(db->header().format, db->header().codePage);
        for (const auto& e : db->tables()) {
            if (e.system || e.properties.empty()) {
                continue;
            }
            std::optional<PropListing> theirs = mdbProp(path, e.name);
            ASSERT_TRUE(theirs) << path << " " << e.name;
            PropertyBlock ours = PropertyBlock::parse(ByteView(e.properties), codec);
            for (const auto& list : ours.lists()) {
                // mdbProp() keys its objects in lower case, so the name is folded the same way
                // before the lookup. The original spelling is kept for the failure message.
                std::string object = list.name;
                std::transform(object.begin(), object.end(), object.begin(), [](unsigned char ch) {
                    return static_cast<char>(std::tolower(ch));
                });
                const std::string where =
                    path.filename().string() + " " + e.name + " [" + list.name + "] ";
                auto found = theirs->find(object);
                // The lookup runs from our lists to the tool's listing: each list and property the
                // parser reports has to be there too. Stopping here also protects the use of the
                // iterator below.
                ASSERT_NE(found, theirs->end()) << where;
                for (const auto& p : list.properties) {
                    auto their = found->second.find(p.name);
                    ASSERT_NE(their, found->second.end()) << where << p.name;
                    std::string mine;
                    // Values are rendered the way mdb-prop prints them, since its side is
                    // available as text alone.
                    switch (p.value.type()) {
                    case ValueType::Boolean:
                        mine = p.value.asBool() ? "yes" : "no";
                        break;
                    case ValueType::Byte:
                    case ValueType::Integer:
                    case ValueType::Long:
                        mine = std::to_string(p.value.asInt());
                        break;
                    case ValueType::Text:
                    case ValueType::Memo:
                        mine = p.value.asText();
                        break;
                    default:
                        // This continues the loop over the properties, not just the switch, so
                        // types without a plain printed form are neither compared nor counted.
                        continue;
                    }
                    EXPECT_EQ(mine, their->second) << where << p.name;
                    ++compared;
                }
            }
        }
    }
    // Without this floor the test would also pass if no fixture were found or every value were
    // skipped.
    EXPECT_GT(compared, 1000u);
}

// ---- blocks SchemaWriter writes

TEST(PropertyBlockRoundTrip, SchemaWriterBlocksReadBackTheSameFlags) {
    // After name, type and size come AllowZeroLength and then Required. "Flag" asks for
    // AllowZeroLength on a Yes/No field, where it must not stick. Two names go beyond ASCII to
    // test the text conversion both ways. One of them is split into two literals because "\x9F"
    // directly followed by "e" would be read as one longer hex escape.
    const std::vector<std::vector<NewColumn>> tables{
        {{"KeyValue", dbText, 0, true, false}, {"Flag", dbBoolean, 0, true, true}},
        {{"Notes", dbMemo, 0, true, true},
         {"Amount", dbCurrency, 0, false, true},
         {"When", dbDate, 0, false, false},
         {"Gr\xC3\xB6\xC3\x9F"
          "e",
          dbText, 20, false, true},
         {"\xCE\xA9mega \xE4\xB8\xAD", dbLong, 0, false, true}},
        {{"A", dbText, 10, false, false}, {"B", dbText, 10, true, false}},
    };
    for (const auto& fields : tables) {
        std::vector<std::uint8_t> bytes = SchemaWriter::propertyBlock(fields);
        PropertyBlock b = PropertyBlock::parse(ByteView(bytes), jet4Codec());
        // Only names and types are filled in, so whatever flags show up below come from applyTo or
        // from the defaults of ColumnDef.
        TableLayout def;
        for (const auto& f : fields) {
            ColumnDef c;
            c.name = f.name;
            c.type = f.type;
            def.columns.push_back(c);
        }
        b.applyTo(def);
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const bool text = fields[k].type == dbText || fields[k].type == dbMemo;
            EXPECT_EQ(def.columns[k].required, fields[k].required) << fields[k].name;
            // For types other than Text and Memo the flag is expected to be false whatever was
            // asked for: "Flag" passes true and must read back false.
            EXPECT_EQ(def.columns[k].allowZeroLength, text && fields[k].allowZeroLength)
                << fields[k].name;
            // Text and Memo fields say AllowZeroLength either way; a field without it takes ''.
            EXPECT_EQ(def.columns[k].zeroLengthChecked, text) << fields[k].name;
            // A field that is neither required nor text may have no list at all, so a null pointer
            // is accepted here. The flag checks above still cover such a field.
            const PropertyList* list = b.field(fields[k].name);
            if (list != nullptr) {
                for (const auto& p : list->properties) {
                    // This is the same flag value that the Access-made file carries on its
                    // Required property, so written blocks look alike in this respect.
                    EXPECT_EQ(p.flag, 0x01) << fields[k].name << " " << p.name;
                    // Any name other than Required is judged as AllowZeroLength, so writing a
                    // further property would need its own expected value here.
                    const bool expected =
                        p.name == "Required" ? fields[k].required : fields[k].allowZeroLength;
                    EXPECT_EQ(p.value, Value::boolean(expected)) << fields[k].name << " " << p.name;
                }
            }
        }
        // The writer's block describes fields and has no list for the table itself.
        EXPECT_EQ(b.table(), nullptr);
    }
}

// Catalog index upkeep is not part of this test: mdb-prop and our reader find the catalog row
// by a scan.
class NoUpkeep : public SchemaWriter::IndexUpkeep, public RowObserver {
public:
    // One object plays both parts: the writer asks for an observer and gets this same object,
    // whose row callbacks do nothing. It must therefore outlive the writer that holds its address.
    RowObserver* observer() override { return this; }
    void rebuild(const TableLayout&) override {}
    void rowInserted(const TableLayout&, RowId, const std::vector<Value>&) override {}
    void rowUpdated(const TableLayout&, RowId, const std::vector<Value>&,
                    const std::vector<Value>&) override {}
    void rowDeleted(const TableLayout&, RowId, const std::vector<Value>&) override {}
};

// A table created by SchemaWriter carries its fields' flags in the file, for our reader and
// for mdb-prop alike.
TEST(PropertyBlockRoundTrip, CreatedTableKeepsItsFlagsInTheFile) {
    // createTable changes the file, so the test works on a copy and the shared fixture stays as it
    // is.
    fs::path file = test::copyFixture(fixture("access/jet4/emptyV2000.mdb"),
                                      "PropertyBlockRoundTrip_CreatedTable");
    // name, type, size, AllowZeroLength, Required
    const std::vector<NewColumn> fields{{"Code", dbText, 5, false, true},
                                        {"Label", dbText, 40, true, false},
                                        {"Body", dbMemo, 0, true, true},
                                        {"Count", dbLong, 0, false, false}};
    {
        // The inner scope closes the writing database before the file is opened again, so the
        // checks read what reached the file and not pages still held in memory. The writer is a
        // temporary and is gone before upkeep is.
        auto db = JetDatabase::open(file.string(), Pager::Mode::ReadWrite);
        NoUpkeep upkeep;
        SchemaWriter(db, &upkeep).createTable("tProps", fields);
    }
    auto db = JetDatabase::open(file.string());
    auto t = db->findTable("tProps");
    ASSERT_NE(t, nullptr);
    // Indexing both sides with k relies on the columns coming back in the order they were created.
    for (std::size_t k = 0; k < fields.size(); ++k) {
        EXPECT_EQ(t->columns[k].required, fields[k].required) << fields[k].name;
        EXPECT_EQ(t->columns[k].allowZeroLength, fields[k].allowZeroLength) << fields[k].name;
    }
    // Here the tool is optional: without it the test still counts, through the checks of our own
    // reader above.
    if (std::system("command -v mdb-prop >/dev/null 2>&1") == 0) {
        std::optional<PropListing> theirs = mdbProp(file, "tProps");
        ASSERT_TRUE(theirs);
        // The keys are lower case because mdbProp() folds object names. If an object were missing,
        // the map would yield an empty string and the comparison would fail.
        EXPECT_EQ((*theirs)["code"]["Required"], "yes");
        EXPECT_EQ((*theirs)["label"]["AllowZeroLength"], "yes");
        EXPECT_EQ((*theirs)["body"]["Required"], "yes");
        EXPECT_EQ((*theirs)["body"]["AllowZeroLength"], "yes");
        // "Count" is a Long that is not required, so nothing is stored for it. The check uses
        // count() because indexing the map would insert the very key being looked for.
        EXPECT_EQ(theirs->count("count"), 0u);
    }
}

// ---- damaged blocks

TEST(PropertyBlockDamage, BrokenFramingIsRefused) {
    // The block is 51 bytes: the tag at 0 to 3, the pool chunk of 24 bytes from 4 (6 of header, 2
    // of name length, 16 of text), and the list chunk of 23 bytes from 28. The offsets in the
    // cases below follow from this.
    const auto good = block({pool({"Required"}), list(1, "A", {entry(dbBoolean, 0, {1})})});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Overwrites bytes in place and keeps the size, so the patch has to fit inside the block.
    auto with = [&](std::size_t at, std::vector<std::uint8_t> b) {
        auto out = good;
        std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        return out;
    };
    auto cut = [&](std::size_t size) {
        return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(size));
    };
    // The chunk's own length is correct, but the name claims 8 bytes where 2 follow. Just a check
    // on the name itself can catch this.
    std::vector<std::uint8_t> poolTooLong =
        block({chunk(PropertyBlock::kNamePool, {8, 0, 'A', 0})});
    // The cuts at 2 and 7 fall inside the tag and inside the first chunk's header. Length 5 is one
    // below the header size. The length of 0xFFFFFFFF covers overflow: added to offset 4 in 32
    // bits it wraps to 3, which would look as if it fitted.
    const std::vector<Case> cases{
        {"unknown tag", with(0, {'X', 'Y', 'Z'})},
        {"tag cut short", cut(2)},
        {"chunk header cut short", cut(7)},
        {"chunk shorter than its header", with(4, {5, 0, 0, 0})},
        {"chunk longer than the block", with(4, {0xFF, 0xFF, 0, 0})},
        {"chunk length near 4 GB", with(4, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"last chunk cut short", cut(good.size() - 1)},
        {"pooled name past its chunk", poolTooLong},
    };
    for (const auto& c : cases) {
        try {
            PropertyBlock::parse(ByteView(c.bytes), jet4Codec());
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::CorruptDatabase) << c.what;
        }
    }
    // No bytes at all is not damage but a block without properties. The untouched block on the
    // next line shows that the refusals above come from the patches and not from the way the block
    // was built.
    EXPECT_TRUE(PropertyBlock::parse(ByteView(), jet4Codec()).empty());
    EXPECT_TRUE(PropertyBlock::parse(ByteView(good), jet4Codec()).fieldFlag("A", "Required"));
}

// Damage inside a value list costs only the broken part; the other fields keep their flags.
TEST(PropertyBlockDamage, DamageInsideAListIsSkippedFieldByField) {
    // The entries below refer to these names by position: 0 is Required, 1 is AllowZeroLength and
    // 2 is Format.
    const auto names = pool({"Required", "AllowZeroLength", "Format"});
    // Placed last in each case, this list shows that the parser finds the next chunk again after
    // the damaged one.
    const auto goodB = list(1, "B", {entry(dbBoolean, 0, {1})});
    auto brokenNamePart = list(1, "A", {entry(dbBoolean, 0, {1})});
    brokenNamePart[6] = 0xF0; // the name part's length runs past the chunk
    auto shortEntry = list(1, "A", {entry(dbBoolean, 0, {1}), entry(dbBoolean, 1, {1})});
    // Offset 14 is the chunk header (6), the part length and name length (6) and the one letter
    // (2). With a length of 3 the start of the next entry is unknown, so the intact second entry
    // is lost as well and both flags are expected to be false.
    shortEntry[6 + 6 + 2] = 3; // the first entry's length is below its header
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> chunks;
        bool aRequired;
        bool aZeroLength;
    };
    // Where the entry length is sound, a bad index, a value of the wrong size or a wrong type
    // costs that one entry, and the flag after it is still read. A list in front of the pool has
    // no names to resolve, so field A gets nothing from it.
    const std::vector<Case> cases{
        {"values before the name pool",
         {list(1, "A", {entry(dbBoolean, 0, {1})}), names, goodB},
         false,
         false},
        {"name part past its chunk", {names, brokenNamePart, goodB}, false, false},
        {"name index outside the pool",
         {names, list(1, "A", {entry(dbBoolean, 7, {1}), entry(dbBoolean, 1, {1})}), goodB},
         false,
         true},
        {"Yes/No without a byte",
         {names, list(1, "A", {entry(dbBoolean, 0, {}), entry(dbBoolean, 1, {1})}), goodB},
         false,
         true},
        {"Long with two bytes",
         {names, list(1, "A", {entry(dbLong, 2, {1, 2}), entry(dbBoolean, 0, {1})}), goodB},
         true,
         false},
        {"Required given as text",
         {names, list(1, "A", {entry(dbText, 0, ucs2("Yes")), entry(dbBoolean, 1, {1})}), goodB},
         false,
         true},
        {"entry length below its header", {names, shortEntry, goodB}, false, false},
        {"list cut inside an entry",
         {names,
          [] {
              // The uncut chunk has 32 bytes: 14 before the entries and 9 for each entry. Removing
              // 3 leaves AllowZeroLength complete at 14 to 22, while the Required entry at 23
              // claims more than is left.
              auto l = list(1, "A", {entry(dbBoolean, 1, {1}), entry(dbBoolean, 0, {1})});
              l.resize(l.size() - 3);
              // The chunk length is brought down to 29 to match the cut. Left at 32, it would
              // reach three bytes into the chunk of field B and break the framing instead of the
              // list.
              l[0] = static_cast<std::uint8_t>(l.size());
              return l;
          }(),
          goodB},
         false,
         true},
    };
    for (const auto& c : cases) {
        // No exception is caught here, so a block refused as a whole would fail the test.
        PropertyBlock b = PropertyBlock::parse(ByteView(block(c.chunks)), jet4Codec());
        EXPECT_EQ(b.fieldFlag("A", "Required"), c.aRequired) << c.what;
        EXPECT_EQ(b.fieldFlag("A", "AllowZeroLength"), c.aZeroLength) << c.what;
        EXPECT_TRUE(b.fieldFlag("B", "Required")) << c.what;
    }
}

// Two lists for one field (in any letter case) are one list; the later value wins.
TEST(PropertyBlockDamage, RepeatedListsMerge) {
    PropertyBlock b = PropertyBlock::parse(
        ByteView(block({pool({"Required", "AllowZeroLength"}),
                        list(1, "A", {entry(dbBoolean, 0, {1}), entry(dbBoolean, 1, {1})}),
                        list(1, "a", {entry(dbBoolean, 0, {0})})})),
        jet4Codec());
    ASSERT_EQ(b.lists().size(), 1u);
    // Required is 1 in the first list and 0 in the second. With true as the fallback, false proves
    // that the later value was stored and not merely that the property was lost.
    EXPECT_FALSE(b.fieldFlag("A", "Required", true));
    // The second list does not mention this property, so it must survive from the first: merging
    // works by property and does not replace the list.
    EXPECT_TRUE(b.fieldFlag("A", "AllowZeroLength"));
}

// Every cut and every changed byte of a real block either parses or is refused with a DbError.
TEST(PropertyBlockDamage, CutsAndChangedBytesOfARealBlockNeverCrash) {
    auto db = JetDatabase::open(fixture("access/jet4/testV2000.mdb").string());
    const std::vector<std::uint8_t> real = entryOf(*db, "Table1").properties;
    ASSERT_GT(real.size(), 100u);
    // Parsing successfully is fine, since many changes leave a readable block. A DbError must
    // carry the corruption number, and an exception of another kind escapes and fails the test.
    auto attempt = [&](const std::vector<std::uint8_t>& bytes) {
        try {
            PropertyBlock::parse(ByteView(bytes), jet4Codec());
        } catch (const DbError& e) {
            EXPECT_EQ(e.number(), err::CorruptDatabase);
        }
    };
    // The sizes run from 0 to one below the full length, so cuts inside the tag, the headers, the
    // names and the values are all covered.
    for (std::size_t size = 0; size < real.size(); ++size) {
        attempt(std::vector<std::uint8_t>(real.begin(), real.begin() + static_cast<long>(size)));
    }
    for (std::size_t at = 0; at < real.size(); ++at) {
        for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x07}}) {
            auto bytes = real;
            bytes[at] = v;
            attempt(bytes);
        }
    }
}

// A file whose table has a damaged property block still opens; that table's definition is
// refused with a clear error, the others read as before.
TEST(PropertyBlockDamage, DamagedBlockInAFileSpoilsOnlyItsTable) {
    fs::path file =
        test::copyFixture(fixture("access/jet4/testV2000.mdb"), "PropertyBlockDamage_InAFile");
    // The bytes are taken while the file is intact, because they serve as the search pattern for
    // finding the block in the raw file.
    std::vector<std::uint8_t> blockBytes;
    {
        auto db = JetDatabase::open(file.string());
        blockBytes = entryOf(*db, "Table1").properties;
    }
    std::vector<char> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // This works as long as the block lies in one unbroken piece in the file, which the assertion
    // below confirms. The cast matters where char is signed: a byte of 0xFF would otherwise
    // compare as -1 against 255.
    auto at = std::search(bytes.begin(), bytes.end(), blockBytes.begin(), blockBytes.end(),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    ASSERT_NE(at, bytes.end());
    std::fill(at + 4, at + 8, static_cast<char>(0xFF)); // the first chunk's length
    {
        // The same number of bytes is written back, so the pages keep their places and the length
        // field is the one thing that differs.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Opening is outside the try block on purpose: it has to succeed, and the refusal is expected
    // when the table is looked up.
    auto db = JetDatabase::open(file.string());
    try {
        db->findTable("Table1");
        ADD_FAILURE() << "a damaged property block was accepted";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), err::CorruptDatabase);
        EXPECT_NE(e.text().find("Table1"), std::string::npos) << e.text();
    }
    EXPECT_NE(db->findTable("Table2"), nullptr);
}

} // namespace
} // namespace corvane::jet
