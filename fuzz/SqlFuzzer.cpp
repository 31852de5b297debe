// Runs arbitrary text as Jet SQL on a small database: the text is cut at semicolons into at most
// eight statements, each run (a SELECT walked to its end, any other executed),
// all inside one transaction that is rolled back, so every input starts from the same file. A
// DbError is the expected answer to a wrong statement; any other exception, a crash, a
// sanitizer report or a hang is a fault in the parser or the executor.
#include "FuzzInput.h"
#include "core/DbError.h"
#include "db/Database.h"
#include "db/jet/NewDatabase.h"
#include "db/sql/Parser.h"

#include <string>
#include <string_view>

namespace {

using corvane::db::Database;

std::shared_ptr<Database> smallDatabase(const corvane::fuzz::ScratchDir& dir) {
    const std::string path = dir.file("sql.mdb");
    corvane::jet::NewDatabase::create(path);
    auto db = Database::open(path, Database::Mode::ReadWrite);
    for (const char* statement : {
             "CREATE TABLE t (id LONG PRIMARY KEY, name TEXT(20), amount CURRENCY, "
             "born DATETIME, note MEMO, ok YESNO, ratio DOUBLE)",
             "CREATE TABLE u (id LONG, t_id LONG, label TEXT(10))",
             "CREATE INDEX byName ON t (name)",
             "INSERT INTO t VALUES (1, 'Ann', 10.5, #2001-02-03#, 'first', True, 0.5)",
             "INSERT INTO t VALUES (2, 'bob', -3, #1999-12-31 23:59:59#, Null, False, 1e10)",
             "INSERT INTO t VALUES (3, Null, 0, Null, 'x', Null, -2.25)",
             "INSERT INTO u VALUES (1, 1, 'a')",
             "INSERT INTO u VALUES (2, 1, 'b')",
             "INSERT INTO u VALUES (3, 3, Null)",
         }) {
        db->execute(statement);
    }
    return db;
}

void runOne(Database& db, std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return;
    }
    const std::string statement(text);
    std::string head = statement.substr(start, 6);
    for (char& c : head) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const bool query = head == "SELECT" || head.rfind("TRANSF", 0) == 0;
    if (query) {
        // Parsed here first: a recordset looks its text up as a table name before parsing it,
        // a reading of the catalog that text the parser refuses need not cost. Other
        // statements are parsed once, by the executor.
        try {
            corvane::sql::Parser::parse(text);
        } catch (const corvane::DbError&) {
            return;
        }
    }
    try {
        if (query) {
            corvane::db::Recordset rs = db.openRecordset(statement);
            for (int rows = 0; !rs.eof() && rows < 2000; ++rows) {
                rs.moveNext();
            }
        } else {
            db.execute(statement);
        }
    } catch (const corvane::DbError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const corvane::fuzz::ScratchDir dir;
    static const std::shared_ptr<Database> db = smallDatabase(dir);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    db->beginTrans();
    for (int n = 0; n < 8 && !text.empty(); ++n) {
        const std::size_t end = text.find(';');
        runOne(*db, text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    db->rollback();
    return 0;
}
