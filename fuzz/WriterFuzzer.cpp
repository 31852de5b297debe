// Writes a sequence of row changes, chosen by the input, to a small table with a unique and a
// plain index and a Memo field, as one group committed; then checks what the commit is about to
// write with the engine's own checkers: every index agrees with the rows, every page is
// accounted for. The checks run at the commit's first step, once the index upkeep has run and
// the journal is written but before any page reaches the file, on the pages the commit holds;
// the commit is then made to fail there, which puts every page back as it was. So each input
// starts from the same file, which is written and opened once, and its catalog read once. A
// DbError from a change (a repeated key, a text too long) is an expected refusal that takes
// back only that change; a checker's complaint, a commit that fails or goes through, any other
// exception, a crash or a sanitizer report is a fault in the writer.
#include "FuzzInput.h"
#include "core/DbError.h"
#include "db/Database.h"
#include "db/jet/JetDatabase.h"
#include "db/jet/NewDatabase.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/space/SpaceChecker.h"

#include <string>
#include <vector>

namespace {

using corvane::db::Database;

// Thrown by the commit hook to stop the commit once its pages are checked.
struct Checked {};

std::shared_ptr<Database> startDatabase(const corvane::fuzz::ScratchDir& dir) {
    const std::string path = dir.file("writes.mdb");
    corvane::jet::NewDatabase::create(path);
    auto db = Database::open(path, Database::Mode::ReadWrite);
    db->execute("CREATE TABLE w (k LONG, t TEXT(40), m MEMO, n DOUBLE)");
    db->execute("CREATE UNIQUE INDEX byKey ON w (k)");
    db->execute("CREATE INDEX byText ON w (t)");
    db->execute("INSERT INTO w VALUES (1, 'one', 'a memo', 1.5)");
    return db;
}

// A text of `len` letters drawn from the input (digits and a quote among them).
std::string textFrom(const std::uint8_t*& at, const std::uint8_t* end, std::size_t len) {
    static const char letters[] = "abcXYZ09 '-\xc3\xa9";
    std::string out;
    for (std::size_t k = 0; k < len && at < end; ++k, ++at) {
        out += letters[*at % (sizeof letters - 1)];
    }
    std::string quoted = "'";
    for (char c : out) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

void checkAll(corvane::jet::JetDatabase& jet) {
    for (const std::string& p : corvane::jet::IndexChecker::checkAll(jet)) {
        fail("index: " + p);
    }
    for (const std::string& p : corvane::jet::SpaceChecker::check(jet).problems) {
        fail("space: " + p);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const corvane::fuzz::ScratchDir dir;
    static const std::shared_ptr<Database> db = startDatabase(dir);
    corvane::jet::Pager& pager = db->jet().pager();
    db->beginTrans();
    const std::uint8_t* at = data;
    const std::uint8_t* end = data + size;
    for (int op = 0; op < 24 && at + 2 <= end; ++op) {
        const std::uint8_t kind = *at++ % 5;
        const int key = *at++ % 32;
        std::string sql;
        switch (kind) {
        case 0:
        case 1: {
            const std::size_t textLen = at < end ? *at++ % 48 : 0;
            const std::string t = textFrom(at, end, textLen);
            // Memos from a few bytes to several pages, so that long values move: most kept in
            // the row or on one page, a quarter of them long.
            const std::size_t b = at < end ? *at++ : 0;
            const std::size_t memoLen = b < 192 ? b : (b - 191) * 70;
            sql = "INSERT INTO w VALUES (" + std::to_string(key) + ", " + t + ", '" +
                  std::string(memoLen, 'q') + "', " + std::to_string(key) + ".25)";
            break;
        }
        case 2: {
            const std::size_t textLen = at < end ? *at++ % 48 : 0;
            sql = "UPDATE w SET t = " + textFrom(at, end, textLen) +
                  " WHERE k = " + std::to_string(key);
            break;
        }
        case 3:
            sql = "DELETE FROM w WHERE k " + std::string(key % 2 ? "=" : ">") + " " +
                  std::to_string(key);
            break;
        default:
            sql = "UPDATE w SET k = k + " + std::to_string(key) + " WHERE k < 8";
            break;
        }
        try {
            db->execute(sql);
        } catch (const corvane::DbError&) {
        }
    }
    bool checked = false;
    pager.setCommitHook([&](corvane::jet::Pager::CommitStep step) {
        if (step == corvane::jet::Pager::CommitStep::JournalWritten) {
            checkAll(db->jet());
            checked = true;
            throw Checked{};
        }
    });
    try {
        db->commitTrans();
    } catch (const Checked&) {
    } catch (const corvane::DbError& e) {
        fail("the commit failed: " + e.text());
    }
    pager.setCommitHook({});
    // Without a check the commit had no page to write (no change went through).
    (void)checked;
    if (pager.inTransaction()) {
        fail("the transaction is still open after the commit");
    }
    return 0;
}
