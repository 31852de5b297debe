// Makes one to three row changes, chosen by the input, to a small table with a unique and a
// plain index and a Memo field, as one group committed; then checks what the commit is about to
// write with the engine's own checkers: the table's indexes agree with its rows, every page of
// the file is accounted for, and none is lost (in use with nothing claiming it). The changes go
// through the storage layer the SQL executor writes through (its parsing is the SQL target's part):
// inserts, and updates and deletes of the rows the table starts with or of rows the input inserted.
// The checks run at the commit's first step, once the index upkeep has run but before the journal
// is written or any page reaches the file, on the pages the commit holds; the commit is then made
// to fail there, which puts every page back as it was. So each input starts from the same file,
// which is written and opened once, and its catalog read once; the space checker reads again only
// the tables whose pages the input changed. (The journal is written from the same pages whatever
// they hold; playing it back is the journal target's part.) A DbError from a change (a repeated
// key, a text too long, a row the input deleted) is an expected refusal that takes back only that
// change; a checker's complaint, a commit that fails or goes through, any other exception, a crash
// or a sanitizer report is a fault in the writer.
#include "FuzzInput.h"
#include "core/DbError.h"
#include "db/Database.h"
#include "db/JetStorage.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/space/SpaceChecker.h"

#include <string>
#include <vector>

namespace {

using corvane::Value;
using corvane::db::Database;
using corvane::sql::RowId;

// Thrown by the commit hook to stop the commit once its pages are checked.
struct Checked {};

// Columns of the table: its key, a text, a memo, a number.
enum Column { K, T, M, N };

// Memos from none to a few hundred letters, kept in the row or on a page of long values with
// others; and one in sixteen long, at the edges that matter on 4 KB pages: a memo of more than
// 1,024 letters is stored uncompressed, two bytes a letter; one row of a page takes at most
// 4,080 bytes (2,040 letters), a chain's piece 4,076 (2,038). So the long ones go to one page, to
// a chain of two pages or of three, each just under and just over its limit.
std::string memoOf(std::uint8_t b) {
    static constexpr std::size_t kLong[16] = {700,  1024, 1025, 1100, 1500, 2039, 2040, 2041,
                                              2100, 2200, 3000, 4075, 4076, 4077, 4078, 4200};
    const std::size_t length = b < 240 ? b : kLong[b - 240];
    return std::string(length, static_cast<char>('a' + b % 26));
}

struct Fixture {
    corvane::fuzz::ScratchDir dir;
    std::shared_ptr<Database> db;
    std::vector<RowId> rows; // the rows the table starts with
    // Kept from one input to the next: a table whose pages the input left alone is not read
    // again.
    std::unique_ptr<corvane::jet::SpaceChecker> space;
    // The pages in use that nothing claims in the file as made (none, unless the engine leaves
    // some behind when it makes a file): a commit that adds one has lost a page.
    std::vector<std::uint32_t> unclaimed;

    Fixture() {
        const std::string path = dir.file("writes.mdb");
        corvane::jet::NewDatabase::create(path);
        db = Database::open(path, Database::Mode::ReadWrite);
        db->execute("CREATE TABLE w (k LONG, t TEXT(40), m MEMO, n DOUBLE)");
        db->execute("CREATE UNIQUE INDEX byKey ON w (k)");
        db->execute("CREATE INDEX byText ON w (t)");
        db->execute("INSERT INTO w VALUES (1, 'one', 'a memo', 1.5)");
        db->execute("INSERT INTO w VALUES (2, 'two', '" + memoOf(255) + "', Null)");
        db->execute("INSERT INTO w VALUES (3, Null, '" + memoOf(150) + "', -2)");
        db->execute("INSERT INTO w VALUES (5, 'five', Null, 5)");
        auto scan = db->storage().scan("w", {K});
        while (scan->next()) {
            rows.push_back(scan->rowId());
        }
        space = std::make_unique<corvane::jet::SpaceChecker>(db->jet());
        unclaimed = space->run().unclaimed;
    }
};

// A text of `len` letters drawn from the input (a quote and a non-ASCII letter among them).
std::string textFrom(const std::uint8_t*& at, const std::uint8_t* end, std::size_t len) {
    static const char letters[] = "abcXYZ09 '-\xc3\xa9";
    std::string out;
    for (std::size_t k = 0; k < len && at < end; ++k, ++at) {
        out += letters[*at % (sizeof letters - 1)];
    }
    return out;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

std::string pageList(const std::vector<std::uint32_t>& pages) {
    std::string out;
    for (std::uint32_t n : pages) {
        out += (out.empty() ? "" : ", ") + std::to_string(n);
    }
    return out.empty() ? "none" : out;
}

// The changed table's indexes, and the space of the whole file: no page claimed wrongly, none
// lost (in use, claimed by nothing) that the file as made did not have.
void checkAll(corvane::jet::JetDatabase& jet, corvane::jet::SpaceChecker& space,
              const std::vector<std::uint32_t>& unclaimed) {
    const auto table = jet.findTable("w");
    if (!table) {
        fail("the table is gone");
    }
    for (const std::string& p : corvane::jet::IndexChecker::check(jet, *table)) {
        fail("index: " + p);
    }
    const corvane::jet::SpaceChecker::Report report = space.run();
    for (const std::string& p : report.problems) {
        fail("space: " + p);
    }
    if (report.unclaimed != unclaimed) {
        fail("space: pages in use that nothing claims: " + pageList(report.unclaimed) +
             " (the file as made: " + pageList(unclaimed) + ")");
    }
}

// One change as the input describes it: a kind, a row (a key for an insert), then what the
// kind needs. Returns false when the input has ended.
bool change(corvane::db::JetStorage& storage, std::vector<RowId>& rows, const std::uint8_t*& at,
            const std::uint8_t* end) {
    if (end - at < 2) {
        return false;
    }
    const std::uint8_t kind = *at++ % 6;
    const std::uint8_t which = *at++;
    const RowId row = rows[which % rows.size()];
    const std::uint8_t b = at < end ? *at++ : 0;
    switch (kind) {
    case 0:
    case 1: {
        const std::string t = textFrom(at, end, b % 48);
        const std::uint8_t memo = at < end ? *at++ : 0;
        rows.push_back(storage.insertRowWithId(
            "w", {Value::longInt(which % 16), t.empty() ? Value() : Value::text(t),
                  Value::memo(memoOf(memo)), Value::real(which / 4.0)}));
        break;
    }
    case 2:
        storage.updateRow("w", row, {{T, Value::text(textFrom(at, end, b % 48))}});
        break;
    case 3:
        storage.updateRow("w", row, {{M, b % 5 == 0 ? Value() : Value::memo(memoOf(b))}});
        break;
    case 4:
        storage.updateRow("w", row, {{K, Value::longInt(b % 16)}, {N, Value()}});
        break;
    default:
        storage.deleteRow("w", row);
        break;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    Database& db = *fixture.db;
    corvane::db::JetStorage& storage = db.storage();
    corvane::jet::Pager& pager = db.jet().pager();
    // The rows the input may change, in a list kept from one input to the next (its room
    // stays, so the list is not allocated anew).
    static std::vector<RowId> rows;
    rows.assign(fixture.rows.begin(), fixture.rows.end());
    const std::uint8_t* at = data;
    const std::uint8_t* end = data + size;
    db.beginTrans();
    for (int n = 0; n < 3; ++n) {
        try {
            if (!change(storage, rows, at, end)) {
                break;
            }
        } catch (const corvane::DbError&) {
        }
    }
    pager.setCommitHook([&](corvane::jet::Pager::CommitStep step) {
        if (step == corvane::jet::Pager::CommitStep::PagesReady) {
            checkAll(db.jet(), *fixture.space, fixture.unclaimed);
            throw Checked{};
        }
    });
    try {
        db.commitTrans();
    } catch (const Checked&) {
    } catch (const corvane::DbError& e) {
        fail("the commit failed: " + e.text());
    }
    pager.setCommitHook({});
    if (pager.inTransaction()) {
        fail("the transaction is still open after the commit");
    }
    // The table's definition read again as the next input finds it: a change to the table drops
    // what the database keeps of it, and an input that ends holding more memory than it began
    // with is run a second time by the fuzzer, to look for a leak.
    if (!db.jet().findTable("w")) {
        fail("the table is gone after the rollback");
    }
    return 0;
}
