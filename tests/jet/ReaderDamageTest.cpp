/*
 * Checks that the reader answers damaged or unsuitable database files with a definite error
 * number. Each case prepares a scratch file, changes it, and has readEverything() go through its
 * tables. Cases that aim at a certain page or row first call places() on the still intact copy to
 * find the offset, then overwrite a few bytes, so that order matters. The second test follows the
 * same plan but searches the raw page bytes for a long value and turns its chain into a loop.
 */
#include "core/DbError.h"
#include "db/jet/JetDatabase.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::jet;
namespace fs = std::filesystem;

namespace {

fs::path fixture(const std::string& rel) {
    return corvane::test::fixturesDir() / rel;
}

// Opens the file and reads every row of every table; the error number, or 0.
int readEverything(const fs::path& path) {
    // Zero means that the whole file was read without a DbError. Other exceptions are not caught
    // and fail the calling test.
    try {
        auto db = JetDatabase::open(path.string());
        for (const auto& e : db->tables()) {
            auto scan = db->scan(db->tableDef(e));
            // The values are not asked for, so damage has to surface in next() itself, including
            // the looped long value of the second test.
            while (scan.next()) {
            }
        }
        return 0;
    } catch (const DbError& e) {
        EXPECT_FALSE(e.text().empty());
        return e.number();
    }
}

// Opening for both reading and writing keeps the rest of the file, and a missing file is not
// created. A failed assertion leaves this helper but not the calling test, which goes on with an
// unchanged file.
void writeBytes(const fs::path& path, std::uint64_t offset, const std::vector<std::uint8_t>& b) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good()) << path;
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

// Low byte first, as the file stores it: 0x0700 becomes 00 07.
std::vector<std::uint8_t> le16(unsigned v) {
    return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}
// 0xFFFFFF01 becomes 01 FF FF FF, which as a row pointer means row 1 on page 0xFFFFFF.
std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Where Table1 of a fixture keeps its definition and its first row.
struct Places {
    std::uint32_t pageSize = 0;
    std::uint32_t defPage = 0;
    // Keeps its default when the table has no rows, so cases that use it need a fixture with data
    // in Table1.
    RowId firstRow;
};

// Must run before the damage is done, since it opens the file normally and expects Table1 to
// exist. The database is closed again on return, before the caller writes to the file.
Places places(const fs::path& path) {
    auto db = JetDatabase::open(path.string());
    auto def = db->findTable("Table1");
    Places p;
    p.pageSize = db->header().pageSize;
    p.defPage = def->defPage;
    auto scan = db->scan(def, {});
    if (scan.next()) {
        p.firstRow = scan.rowId();
    }
    return p;
}

} // namespace

TEST(ReaderDamageTest, DamagedFilesGiveErrorsNotCrashes) {
    const fs::path jet4 = fixture("access/jet4/testV2000.mdb");
    const fs::path jet3 = fixture("access/jet3/testV1997.mdb");
    // An empty source means that the damage function alone creates whatever is at the path, or
    // leaves it missing.
    struct Case {
        std::string name;
        fs::path source;                             // copied first, when given
        std::function<void(const fs::path&)> damage; // then changed
        int expected;
    };
    const std::vector<Case> cases = {
        {"missing file", {}, [](const fs::path&) {}, err::FileNotFound},
        {"directory", {}, [](const fs::path& p) { fs::create_directories(p); }, err::InvalidPath},
        {"empty file", {}, [](const fs::path& p) { writeFile(p, ""); }, err::UnrecognizedFormat},
        {"text file",
         {},
         [](const fs::path& p) { writeFile(p, std::string(5000, 'x') + "\nnot a database\n"); },
         err::UnrecognizedFormat},
        {"truncated after two pages", jet4, [](const fs::path& p) { fs::resize_file(p, 2 * 4096); },
         err::CorruptDatabase},
        {"truncated inside the header", jet4, [](const fs::path& p) { fs::resize_file(p, 1000); },
         err::UnrecognizedFormat},
        {"ACE version byte", jet4, [](const fs::path& p) { writeBytes(p, 0x14, {0x02}); },
         err::NotSupported},
        {"wrong engine name", jet4,
         [](const fs::path& p) {
             writeBytes(p, 4, {'X', 'Y'});
         },
         err::UnrecognizedFormat},
        {"database key set (encoded pages)", jet4,
         [](const fs::path& p) { writeBytes(p, 0x3E, {0x5A}); }, err::NotSupported},
        {"row offset inside the page header", jet4,
         [](const fs::path& p) {
             // In Jet 4 the row offsets start 14 bytes into a data page, two bytes for each row:
             // for row 2 on page 5 the entry is at 5 * 4096 + 14 + 4 = 20498. The new offset 4
             // lies within those first 14 bytes, where no row can be.
             Places at = places(p);
             std::uint64_t table = std::uint64_t{at.firstRow.page} * at.pageSize + 14;
             writeBytes(p, table + 2u * at.firstRow.row, le16(0x0004));
         },
         err::CorruptDatabase},
        {"Jet 3 row offset past the page", jet3,
         [](const fs::path& p) {
             Places at = places(p);
             std::uint64_t table = std::uint64_t{at.firstRow.page} * at.pageSize + 10;
             // Row 0 ends at the page end; pointing row 1 before row 0's start overlaps it.
             writeBytes(p, table, le16(0x0100));
             // Row 0 now starts at 256 and row 1 at 1792. A row ends where the one before it
             // starts, so row 1 would begin behind its own end.
             writeBytes(p, table + 2, le16(0x0700));
         },
         err::CorruptDatabase},
        {"absurd row count on a data page", jet4,
         [](const fs::path& p) {
             Places at = places(p);
             // A count of 65535 would need 131070 bytes of row offsets, far more than a page of
             // 4096 holds.
             writeBytes(p, std::uint64_t{at.firstRow.page} * at.pageSize + 12, le16(0xFFFF));
         },
         err::CorruptDatabase},
        {"definition page chain loops", jet4,
         [](const fs::path& p) {
             Places at = places(p);
             // The page names itself as its successor, so following the chain would not end unless
             // the reader notices the repetition.
             writeBytes(p, std::uint64_t{at.defPage} * at.pageSize + 4, le32(at.defPage));
         },
         err::CorruptDatabase},
        {"absurd column count", jet4,
         [](const fs::path& p) {
             Places at = places(p);
             writeBytes(p, std::uint64_t{at.defPage} * at.pageSize + 45, le16(0xFFFF));
         },
         err::CorruptDatabase},
        {"usage map points outside the file", jet4,
         [](const fs::path& p) {
             Places at = places(p);
             writeBytes(p, std::uint64_t{at.defPage} * at.pageSize + 55, le32(0xFFFFFF01u));
         },
         err::CorruptDatabase},
        {"catalog definition page is not one", jet4,
         [](const fs::path& p) { writeBytes(p, 2 * 4096, {0x01}); }, err::CorruptDatabase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Requested anew for each case because the cases share one file name: the directory case
        // leaves a folder there, and the case after it must be able to create a file.
        fs::path dir = corvane::test::scratchDir("ReaderDamage");
        fs::path path = dir / "damaged.mdb";
        if (!c.source.empty()) {
            fs::copy_file(c.source, path, fs::copy_options::overwrite_existing);
            // The copy can inherit a read-only mode from the fixture, which would make
            // writeBytes() fail.
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        }
        c.damage(path);
        EXPECT_EQ(readEverything(path), c.expected);
    }
}

TEST(ReaderDamageTest, LongValueChainLoopIsCaught) {
    // Point the second row of a long-value chain back at the first.
    const fs::path source = fixture("generated/compare-basic.mdb");
    fs::path path = corvane::test::scratchDir("ReaderDamageLv") / "loop.mdb";
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);

    // Find a chained Memo (its header's kind bits are 0) through the row bytes.
    std::uint32_t firstPage = 0, firstRow = 0;
    std::size_t chainRowStart = 0;
    {
        auto db = JetDatabase::open(path.string());
        auto def = db->findTable("CustomersNew");
        ASSERT_NE(def, nullptr);
        auto scan = db->scan(def, {def->findColumn("CustID")});
        Pager& pager = db->pager();
        // The entries are little-endian, and their top three bits hold flags rather than position.
        // An entry of 0x4F20 therefore gives 0x0F20.
        auto rowStart = [](const PageBuffer& page, std::size_t row) {
            return (page[14 + 2 * row] | (page[15 + 2 * row] << 8)) & 0x1FFF;
        };
        // Page 0 holds the file header and no rows, so a zero page can stand for "not found yet"
        // and also ends the scan after the first hit.
        while (firstPage == 0 && scan.next()) {
            if (scan.value(0).asInt() != 10) {
                continue;
            }
            // Row 10's Notes is the 8,035-character Memo kept as a chain: find its 12-byte
            // header (length with kind bits 0, then the pointer to the first chain row).
            RowId at = scan.rowId();
            PagePtr page = pager.read(at.page);
            // The header can start at any byte, so the search moves one byte at a time. The bound
            // keeps all 12 bytes inside the page.
            for (std::size_t k = rowStart(*page, at.row); k + 12 <= page->size(); ++k) {
                std::uint32_t word = (*page)[k] | ((*page)[k + 1] << 8) | ((*page)[k + 2] << 16) |
                                     (std::uint32_t{(*page)[k + 3]} << 24);
                // The text may be stored with two bytes for each character, 16070 in all, or with
                // one, 8035. Comparing the whole word also requires the kind bits at its top to be
                // 0.
                if (word == 8035u * 2 || word == 8035u) {
                    // The pointer holds the row in its first byte and the page in the next three,
                    // low byte first. The write below uses the same order.
                    firstRow = (*page)[k + 4];
                    firstPage = (*page)[k + 5] | ((*page)[k + 6] << 8) | ((*page)[k + 7] << 16);
                    break;
                }
            }
        }
        // Without a hit the write below would land in page 0 and damage the file header, giving an
        // error for the wrong reason.
        ASSERT_NE(firstPage, 0u);
        // Worked out while the database is open. The write waits until the scope has closed it.
        chainRowStart = rowStart(*pager.read(firstPage), firstRow);
    }
    // A chain row starts with the pointer to the next one; make the first point to itself.
    writeBytes(path, std::uint64_t{firstPage} * 4096 + chainRowStart,
               {static_cast<std::uint8_t>(firstRow), static_cast<std::uint8_t>(firstPage),
                static_cast<std::uint8_t>(firstPage >> 8),
                static_cast<std::uint8_t>(firstPage >> 16)});
    EXPECT_EQ(readEverything(path), err::CorruptDatabase);
}
