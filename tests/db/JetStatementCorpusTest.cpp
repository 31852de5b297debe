// The statement corpus (tests/sql/data/statements.txt) on real Jet files: each category runs
// through the engine interface on a new Jet 4 database of its own; every index of the file it
// leaves must be exactly what the rows give, and mdb-reader and mdbtools must find the tables
// and rows our reader finds.

#include "DbTestSupport.h"
#include "StatementCorpus.h"
#include "db/JetStorage.h"
#include "db/jet/index/IndexChecker.h"

#include <algorithm>

using namespace corvane;
using namespace corvane::db;
using namespace corvane::db::test;

namespace {

std::vector<Value> currentRow(const Recordset& rs) {
    std::vector<Value> row;
    for (int i = 0; i < rs.fieldCount(); ++i) {
        row.push_back(rs.value(i));
    }
    return row;
}

std::string render(const std::vector<std::vector<Value>>& rows) {
    std::string out;
    for (const auto& row : rows) {
        for (const Value& v : row) {
            out += v.debugString() + " | ";
        }
        out += "\n";
    }
    return out;
}

// Statements through Database::execute; a SELECT opens as a snapshot and, to check the other
// kind of recordset on the same statement, as a dynaset too.
class DatabaseTarget : public corvane::test::CorpusTarget {
public:
    explicit DatabaseTarget(Database& db) : db_(db) {}

    corvane::test::CorpusResult query(const std::string& sql,
                                      const sql::Parameters& params) override {
        corvane::test::CorpusResult out;
        Recordset snap = open(sql, params, RecordsetType::Snapshot);
        for (int i = 0; i < snap.fieldCount(); ++i) {
            out.columns.push_back(snap.fieldName(i));
        }
        for (; !snap.eof(); snap.moveNext()) {
            out.rows.push_back(currentRow(snap));
        }
        Recordset dyn = open(sql, params, RecordsetType::Dynaset);
        std::vector<std::vector<Value>> again;
        for (; !dyn.eof(); dyn.moveNext()) {
            again.push_back(currentRow(dyn));
        }
        EXPECT_EQ(render(out.rows), render(again)) << "snapshot and dynaset differ";
        return out;
    }

    long long execute(const std::string& sql, const sql::Parameters& params) override {
        return db_.execute(sql, params);
    }

private:
    Recordset open(const std::string& sql, const sql::Parameters& params, RecordsetType type) {
        return db_.openRecordset(sql, params, type);
    }

    Database& db_;
};

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'') {
            out += "'\\''";
        } else {
            out += ch;
        }
    }
    return out + "'";
}

// The user tables of the file, as the two other readers list them and as we do, and each
// table's rows as mdb-reader and as our reader export them, and their count by mdbtools.
void checkWithOtherReaders(const std::string& path) {
    auto db = Database::open(path, Database::Mode::ReadOnly);
    std::vector<std::string> ours;
    for (const TableDef& t : db->tableDefs()) {
        if (!t.isSystem()) {
            ours.push_back(t.name());
        }
    }
    std::sort(ours.begin(), ours.end());

    std::string listed;
    ASSERT_TRUE(runCommand("mdb-tables -1 " + shellQuoted(path), listed));
    std::vector<std::string> theirs;
    std::size_t start = 0;
    while (start < listed.size()) {
        std::size_t end = listed.find('\n', start);
        end = end == std::string::npos ? listed.size() : end;
        std::string name = listed.substr(start, end - start);
        while (!name.empty() && name.back() == ' ') {
            name.pop_back(); // mdb-tables ends each name with a blank
        }
        if (!name.empty()) {
            theirs.push_back(name);
        }
        start = end + 1;
    }
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs) << "mdbtools lists other tables";

    for (const std::string& table : ours) {
        SCOPED_TRACE("table " + table);
        std::string mine, reader, count;
        ASSERT_TRUE(runCommand(shellQuoted(cliPath()) + " export " + shellQuoted(path) + " " +
                                   shellQuoted(table),
                               mine));
        ASSERT_TRUE(runCommand("node " + shellQuoted(mdbDumpScript()) + " " + shellQuoted(path) +
                                   " " + shellQuoted(table),
                               reader));
        EXPECT_EQ(mine, reader) << "mdb-reader reads other rows";
        ASSERT_TRUE(runCommand("mdb-count " + shellQuoted(path) + " " + shellQuoted(table), count));
        EXPECT_EQ(std::stol(count), countRows(*db, table)) << "mdbtools counts other rows";
    }
}

class JetStatementFile : public testing::TestWithParam<std::size_t> {};

TEST_P(JetStatementFile, RunsAsOnMemoryAndOtherReadersAgree) {
    const corvane::test::CorpusCategory& cat = corvane::test::statementCorpus().at(GetParam());
    ASSERT_FALSE(cat.cases.empty());
    std::string path =
        newDatabaseFile("corpus_" + corvane::test::corpusCategoryName({GetParam(), GetParam()}));
    {
        auto db = Database::open(path);
        DatabaseTarget target(*db);
        for (const corvane::test::CorpusCase& c : cat.cases) {
            if (!c.memoryOnly.empty()) {
                continue;
            }
            corvane::test::runCorpusCase(target, c);
            EXPECT_FALSE(db->storage().inTransaction());
        }
        std::vector<std::string> problems = jet::IndexChecker::checkAll(db->jet());
        EXPECT_TRUE(problems.empty()) << "index problems, the first: " << problems.front();
    }
    if (!readersAvailable()) {
        if (inCi()) {
            FAIL() << "mdb-reader, mdbtools or corvane-cli missing in CI";
        }
        return; // the statements held; the readers are not installed here
    }
    checkWithOtherReaders(path);
}

INSTANTIATE_TEST_SUITE_P(Categories, JetStatementFile,
                         testing::ValuesIn(corvane::test::corpusCategoryIndexes()),
                         corvane::test::corpusCategoryName);

} // namespace
