// Feeds damaged database files to the Jet reader: open the file, list the tables, read every
// table definition and decode every column of every row. A DbError is the expected answer to a
// damaged file; any other exception, a crash, a sanitizer report or a hang is a fault in the
// reader.
//
// The first byte of an input says what the file is. Below 0x80 it names one page of a small
// valid database made at start (a new database with one table holding short and long texts, a
// memo over two pages and an index): the rest of the input is written over that page from
// its start (at most one page), so that every input is a whole, mostly sound file with one page
// damaged. That file is written once; each input writes its page into it, opens it as any
// file is opened and puts the page back afterwards (an open database kept from one input to
// the next would make what an input reaches depend on the inputs before it). From 0x80 on,
// the rest of the input is the whole file (seeds: the first pages of the fixtures, Access 97
// ones among them, and single pages of them).
//
// With CORVANE_FUZZ_SEEDS set, each page of the small database is written there as a seed at
// start.
#include "FuzzInput.h"
#include "core/DbError.h"
#include "db/Database.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPage = 4096;

// Rows decoded per table at most: a damaged row count or page chain must not make one input
// run for minutes, and a few thousand rows reach every page kind the fixtures have.
constexpr std::size_t kMaxRowsPerTable = 20000;

Bytes smallDatabase(const corvane::fuzz::ScratchDir& dir) {
    const std::string path = dir.file("small.mdb");
    corvane::jet::NewDatabase::create(path);
    {
        auto db = corvane::db::Database::open(path, corvane::db::Database::Mode::ReadWrite);
        db->execute("CREATE TABLE r (id LONG PRIMARY KEY, name TEXT(30), note MEMO, "
                    "amount CURRENCY, born DATETIME, ok YESNO, ratio DOUBLE, raw BINARY(8))");
        db->execute("CREATE INDEX byName ON r (name)");
        db->execute("INSERT INTO r VALUES (1, 'Ann', 'a short memo', 10.5, #2001-02-03#, True, "
                    "0.5, Null)");
        db->execute("INSERT INTO r VALUES (2, 'b\xc3\xb6"
                    "b', '" +
                    std::string(2100, 'm') + "', -3, Null, False, 1e10, Null)");
        db->execute("INSERT INTO r VALUES (3, Null, Null, 0, #1999-12-31 23:59:59#, Null, "
                    "-2.25, Null)");
    }
    return corvane::fuzz::readWhole(path);
}

const corvane::fuzz::ScratchDir& scratch() {
    static const corvane::fuzz::ScratchDir dir;
    return dir;
}

const Bytes& base() {
    static const Bytes bytes = smallDatabase(scratch());
    return bytes;
}

// The small database as a file, kept from one input to the next.
const std::string& basePath() {
    static const std::string path = [] {
        std::string p = scratch().file("damaged.mdb");
        corvane::fuzz::writeWhole(p, base().data(), base().size());
        return p;
    }();
    return path;
}

// Touches the decoded value so that the decoding cannot be skipped.
std::size_t weigh(const corvane::Value& v) {
    switch (v.type()) {
    case corvane::ValueType::Text:
    case corvane::ValueType::Memo:
        return v.asText().size();
    case corvane::ValueType::Binary:
        return v.asBytes().size();
    case corvane::ValueType::Decimal:
        return v.asDecimal().toString().size();
    case corvane::ValueType::Null:
        return 0;
    default:
        return v.debugString().size();
    }
}

void readEverything(corvane::jet::JetDatabase& db) {
    std::size_t weight = 0;
    for (const auto& entry : db.tables()) {
        try {
            auto def = db.tableDef(entry);
            if (!def) {
                continue;
            }
            auto scan = db.scan(def);
            for (std::size_t rows = 0; rows < kMaxRowsPerTable && scan.next(); ++rows) {
                for (std::size_t c = 0; c < def->columns.size(); ++c) {
                    weight += weigh(scan.value(c));
                }
            }
        } catch (const corvane::DbError&) {
            // A damaged table; the others may still be readable.
        }
    }
    if (weight == 1) {
        std::fputc(0, stderr); // keeps `weight` alive
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const Bytes& file = base();
    if (const char* seeds = std::getenv("CORVANE_FUZZ_SEEDS")) {
        for (std::size_t p = 0; p < file.size() / kPage; ++p) {
            Bytes seed{static_cast<std::uint8_t>(p)};
            seed.insert(seed.end(), file.begin() + static_cast<std::ptrdiff_t>(p * kPage),
                        file.begin() + static_cast<std::ptrdiff_t>((p + 1) * kPage));
            const std::string name = std::string(seeds) + "/small-page-" + std::to_string(p);
            corvane::fuzz::writeWhole(name, seed.data(), seed.size());
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const auto read = [](const std::string& path) {
        try {
            readEverything(*corvane::jet::JetDatabase::open(path));
        } catch (const corvane::DbError&) {
            // Refused as damaged: the right answer.
        }
    };
    if (data[0] >= 0x80) {
        const std::string path = scratch().file("input.mdb");
        corvane::fuzz::writeWhole(path, data + 1, size - 1);
        read(path);
        return 0;
    }
    const Bytes& file = base();
    const std::size_t at = data[0] % (file.size() / kPage) * kPage;
    const std::size_t length = std::min(size - 1, kPage);
    static const corvane::fuzz::OpenFile baseFile(basePath());
    baseFile.writeAt(at, data + 1, length);
    read(basePath());
    baseFile.writeAt(at, file.data() + at, length);
    return 0;
}
