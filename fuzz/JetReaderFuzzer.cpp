// Feeds damaged database files to the Jet reader: open the file, list the tables, read every
// table definition and decode every column of every row. A DbError is the expected answer to a
// damaged file; any other exception, a crash, a sanitizer report or a hang is a fault in the
// reader.
//
// The first byte of an input says what the file is. Below 0x80 it names one page of a small
// valid database made at start (a new database with one table holding short and long texts, a
// memo over two pages and an index): the rest of the input is written over that page from
// its start (at most one page), so that every input is a whole, mostly sound file with one page
// damaged. That file is written once and stays open: each input writes its page into it, the
// open database is told that the page changed (which drops the page and whatever the database
// had built from it, the catalog or a table's definition), what reads that page is read again,
// and the page is put back and told of again. What reads a page is known from the sound file:
// the pages the catalog and each table (its definition and rows) were read from. A damaged
// catalog page has everything read; a page only some tables read, those tables; a page nothing
// reads, nothing, as everything would read as in the sound file. So what an input reaches does
// not depend on the inputs before it, and what rests only on sound pages is not decoded again.
// With page 0 damaged the file is written as a file of its own and opened as any file is. From
// 0x80 on, the rest of the input is the whole file (seeds: the first pages of the fixtures,
// Access 97 ones among them, and single pages of them), opened as any file is opened.
//
// With CORVANE_FUZZ_SEEDS set, each page of the small database is written there as a seed at
// start. With CORVANE_FUZZ_CHECK_KEPT set, each input also checks that what the open database
// keeps, damaged and put back, is what a fresh read of the file gives (KeptCheck.h).
#include "FuzzInput.h"
#include "KeptCheck.h"
#include "core/DbError.h"
#include "db/Database.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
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

std::size_t readTable(corvane::jet::JetDatabase& db, const corvane::jet::CatalogEntry& entry) {
    std::size_t weight = 0;
    try {
        auto def = db.tableDef(entry);
        if (!def) {
            return 0;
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
    return weight;
}

void keepAlive(std::size_t weight) {
    if (weight == 1) {
        std::fputc(0, stderr);
    }
}

void readEverything(corvane::jet::JetDatabase& db) {
    std::size_t weight = 0;
    for (const auto& entry : db.tables()) {
        weight += readTable(db, entry);
    }
    keepAlive(weight);
}

// The small database open from one input to the next, with the pages each part of reading
// everything reads in the sound file: the catalog's, and each table's (its definition and
// rows). A page no part reads changes nothing that is read; a page only some tables read
// changes only what those read, so an input reads again just those (all of them when the
// catalog reads the page).
class KeptDatabase {
public:
    explicit KeptDatabase(const std::string& path) : db_(corvane::jet::JetDatabase::open(path)) {
        corvane::jet::Pager& pager = db_->pager();
        db_->reload();
        {
            corvane::jet::Pager::ReadTrace trace(pager);
            db_->tables();
            for (std::uint32_t p : trace.pages()) {
                catalogPages_.insert(p);
            }
        }
        const auto& entries = db_->tables();
        std::size_t weight = 0;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            corvane::jet::Pager::ReadTrace trace(pager);
            weight += readTable(*db_, entries[k]);
            for (std::uint32_t p : trace.pages()) {
                tablesOnPage_[p].push_back(k);
            }
        }
        keepAlive(weight);
    }

    // Reads what page `page`, damaged by the caller and told of to the database, changes.
    void readAfterDamage(std::uint32_t page) {
        try {
            if (catalogPages_.count(page) != 0) {
                readEverything(*db_);
                return;
            }
            auto on = tablesOnPage_.find(page);
            if (on == tablesOnPage_.end()) {
                return;
            }
            const auto& entries = db_->tables();
            std::size_t weight = 0;
            for (std::size_t k : on->second) {
                weight += readTable(*db_, entries[k]);
            }
            keepAlive(weight);
        } catch (const corvane::DbError&) {
            // The catalog refused as damaged: the right answer.
        }
    }

    // Brings back what the sound file gave, page `page` put back (corvane::fuzz::settle).
    void settle(std::uint32_t page) {
        corvane::fuzz::settle(*db_, catalogPages_, catalogPages_.count(page) != 0);
    }

    corvane::jet::Pager& pager() { return db_->pager(); }
    corvane::jet::JetDatabase& database() { return *db_; }

private:
    std::shared_ptr<corvane::jet::JetDatabase> db_;
    std::set<std::uint32_t> catalogPages_;
    std::map<std::uint32_t, std::vector<std::size_t>> tablesOnPage_;
};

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
    // Whole files go to a file of their own, kept open and written over for each input where
    // it differs from the one before.
    static const std::string wholePath = scratch().file("input.mdb");
    static corvane::fuzz::MirroredFile wholeFile(wholePath);
    if (data[0] >= 0x80) {
        wholeFile.replaceWith(data + 1, size - 1);
        read(wholePath);
        return 0;
    }
    const Bytes& file = base();
    const auto page = static_cast<std::uint32_t>(data[0] % (file.size() / kPage));
    const std::size_t at = page * kPage;
    const std::size_t length = std::min(size - 1, kPage);
    if (page == 0) {
        // The header damaged: a file of its own, opened as any file is.
        static Bytes damaged; // its buffer kept from one input to the next
        damaged.assign(file.begin(), file.end());
        std::copy(data + 1, data + 1 + length, damaged.begin());
        wholeFile.replaceWith(damaged.data(), damaged.size());
        read(wholePath);
        return 0;
    }
    static const corvane::fuzz::OpenFile baseFile(basePath());
    // The sound file, open from one input to the next (opened again now and then, which
    // forgets the page numbers damaged definitions named).
    static std::unique_ptr<KeptDatabase> kept;
    static std::size_t keptInputs = 0;
    if (!kept || ++keptInputs % 20000 == 0) {
        kept.reset();
        kept = std::make_unique<KeptDatabase>(basePath());
    }
    static const bool checkingKept = corvane::fuzz::checkingKept();
    baseFile.writeAt(at, data + 1, length);
    kept->pager().dropCachedPage(page);
    kept->readAfterDamage(page);
    if (checkingKept) {
        corvane::fuzz::checkKept(kept->database(), basePath(), "damaged");
    }
    baseFile.writeAt(at, file.data() + at, length);
    kept->pager().dropCachedPage(page);
    kept->settle(page);
    if (checkingKept) {
        corvane::fuzz::checkKept(kept->database(), basePath(), "put back");
    }
    return 0;
}
