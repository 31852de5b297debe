// Random statements with fixed seeds, run on a Jet file through the engine interface and on
// the in-memory storage as the model of the rows they should leave: every statement must give
// the same count or the same error on both; after each batch the tables must hold the same
// rows, every index of the file must be what its rows give, and mdb-reader and mdbtools must
// read what our reader reads. CORVANE_RANDOM_STATEMENTS sets how many statements a seed runs
// (scripts/random_statements.sh runs many more than the default).

#include "DbTestSupport.h"
#include "core/DbError.h"
#include "db/jet/index/IndexChecker.h"
#include "db/sql/Executor.h"
#include "db/sql/MemoryStorage.h"

#include <functional>
#include <random>

using namespace corvane;
using namespace corvane::db;
using namespace corvane::db::test;

namespace {

class Statements {
public:
    // `related`: R also has children, K (cascade update and delete, made by ALTER TABLE over
    // rows) and L (no cascade, made by CREATE TABLE), and statements on them come in between.
    Statements(std::uint32_t seed, bool related) : random_(seed), related_(related) {}

    std::string next() {
        if (related_ && pick(4) == 0) {
            return relationStatement();
        }
        switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return insert();
        case 4:
        case 5:
        case 6:
            if (related_) {
                // A key given to many rows breaks two rules at once (a duplicate key, a parent
                // with children), and which is met first follows the order of the rows: such a
                // change goes to one row at a time here.
                const std::string a = assignment();
                const std::string where =
                    a.rfind("id = ", 0) == 0 ? "id = " + std::to_string(pick(300)) : condition();
                return "UPDATE R SET " + a + " WHERE " + where;
            }
            return "UPDATE R SET " + assignment() + " WHERE " + condition();
        case 7:
            return "DELETE * FROM R WHERE " + condition();
        case 8:
            return "INSERT INTO R (id, n, t, m) SELECT id + " + std::to_string(1000 + pick(5000)) +
                   ", n, t, m FROM R WHERE " + condition();
        default:
            if (pick(6) == 0) {
                // Indexes dropped and made again over the rows there are (a unique one
                // refused while duplicates stand, a missing one refused when dropped).
                switch (pick(4)) {
                case 0:
                    return "DROP INDEX byW ON R";
                case 1:
                    return "CREATE UNIQUE INDEX byW ON R (w) WITH IGNORE NULL";
                case 2:
                    return "DROP INDEX byNDesc ON R";
                default:
                    return "CREATE INDEX byNDesc ON R (n DESC, id)";
                }
            }
            return "UPDATE [Ünï Cödé] SET [a b] = " + text(12) +
                   " WHERE k = " + std::to_string(pick(40));
        }
    }

    std::string setup(std::size_t i) const {
        static const char* statements[] = {
            "CREATE TABLE R (id LONG CONSTRAINT pk PRIMARY KEY, n SHORT, d DOUBLE, c CURRENCY, "
            "x DECIMAL(12,3), t TEXT(30), m MEMO, b BIT, w DATETIME)",
            "CREATE INDEX byT ON R (t)",
            "CREATE INDEX byNDesc ON R (n DESC, id)",
            "CREATE UNIQUE INDEX byW ON R (w) WITH IGNORE NULL",
            "CREATE TABLE [Ünï Cödé] (k LONG CONSTRAINT pk2 PRIMARY KEY, [a b] TEXT(20))",
        };
        static const char* relations[] = {
            "CREATE TABLE K (kid LONG CONSTRAINT pkK PRIMARY KEY, rid LONG, note TEXT(10))",
            "CREATE TABLE L (lid LONG, rid LONG CONSTRAINT LR REFERENCES R, at SHORT)",
        };
        if (i < std::size(statements)) {
            return statements[i];
        }
        i -= std::size(statements);
        return related_ && i < std::size(relations) ? relations[i] : std::string();
    }

    // Made once R and K hold rows.
    static const char* lateRelationship() {
        return "ALTER TABLE K ADD CONSTRAINT KR FOREIGN KEY (rid) REFERENCES R (id) ON UPDATE "
               "CASCADE ON DELETE CASCADE";
    }

private:
    std::string parent() { return pick(8) == 0 ? "Null" : std::to_string(pick(300)); }

    std::string relationStatement() {
        switch (pick(6)) {
        case 0:
        case 1:
            return "INSERT INTO K VALUES (" + std::to_string(pick(2000)) + ", " + parent() + ", " +
                   text(6) + ")";
        case 2:
            return "INSERT INTO L VALUES (" + std::to_string(pick(2000)) + ", " + parent() + ", " +
                   std::to_string(pick(100)) + ")";
        case 3:
            return "UPDATE K SET rid = " + parent() + " WHERE kid MOD " +
                   std::to_string(5 + pick(20)) + " = 0";
        case 4:
            return "DELETE * FROM L WHERE at < " + std::to_string(pick(60));
        default:
            return "UPDATE R SET id = id + " + std::to_string(300 + pick(300)) +
                   " WHERE id = " + std::to_string(pick(300));
        }
    }

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

    std::string text(std::size_t most) {
        static const char* pieces[] = {"a", "B", "é", "ß", "ss", " ", "Ω", "中", "z", "Zz", "'"};
        std::string s;
        std::size_t n = pick(most + 1);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string p = pieces[pick(std::size(pieces))];
            s += p == "'" ? "''" : p;
        }
        return "'" + s + "'";
    }

    std::string memo() {
        if (pick(5) == 0) {
            return "Null";
        }
        // Up to 1,800 characters: one long-value row each. (mdb-reader reads a piece of a chained
        // value that follows a released row as too long, so chains are left out here.)
        std::string s(pick(3) == 0 ? 300 + pick(1500) : pick(80), 'm');
        if (!s.empty()) {
            s.back() = "xyz😀"[pick(3)];
        }
        return "'" + s + "'";
    }

    std::string value(const std::string& column) {
        if (pick(8) == 0 && column != "id") {
            return "Null";
        }
        if (column == "id") {
            return std::to_string(pick(300));
        }
        if (column == "n") {
            return std::to_string(static_cast<int>(pick(70000)) - 35000); // some overflow
        }
        if (column == "d") {
            return std::to_string(static_cast<double>(pick(2000000)) / 7.0 - 1000.0);
        }
        if (column == "c") {
            return "'" + std::to_string(pick(100000000)) + "." + std::to_string(pick(10000)) + "'";
        }
        if (column == "x") {
            return std::to_string(static_cast<int>(pick(20000000)) - 10000000) + "." +
                   std::to_string(pick(100000));
        }
        if (column == "t") {
            return text(pick(10) == 0 ? 40 : 12); // some too long
        }
        if (column == "m") {
            return memo();
        }
        if (column == "b") {
            return pick(2) == 0 ? "True" : "False";
        }
        return "#" + std::to_string(1 + pick(12)) + "/" + std::to_string(1 + pick(28)) + "/" +
               std::to_string(1990 + pick(40)) + "#";
    }

    std::string insert() {
        static const char* columns[] = {"id", "n", "d", "c", "x", "t", "m", "b", "w"};
        std::string names = "id", values = value("id");
        for (std::size_t i = 1; i < std::size(columns); ++i) {
            if (pick(3) != 0) {
                names += std::string(", ") + columns[i];
                values += ", " + value(columns[i]);
            }
        }
        return "INSERT INTO R (" + names + ") VALUES (" + values + ")";
    }

    std::string assignment() {
        static const char* columns[] = {"n", "d", "c", "x", "t", "m", "b", "w", "id"};
        const std::string c = columns[pick(std::size(columns))];
        if (c == "n" && pick(2) == 0) {
            return "n = n + 1";
        }
        return c + " = " + value(c);
    }

    std::string condition() {
        switch (pick(5)) {
        case 0:
            return "id = " + std::to_string(pick(300));
        case 1:
            return "id BETWEEN " + std::to_string(pick(300)) + " AND " + std::to_string(pick(300));
        case 2:
            return "t = " + text(4);
        case 3:
            return "n Is Null";
        default:
            return "id MOD " + std::to_string(2 + pick(9)) + " = 0";
        }
    }

    std::mt19937 random_;
    bool related_;
};

std::string rowsText(const std::vector<std::vector<Value>>& rows) {
    std::string out;
    for (const auto& row : rows) {
        for (const Value& v : row) {
            out += v.debugString() + " | ";
        }
        out += "\n";
    }
    return out;
}

std::vector<std::vector<Value>> modelRows(sql::Executor& model, const std::string& sql) {
    sql::ResultSet rs = model.query(sql, {});
    std::vector<std::vector<Value>> out;
    while (rs.next()) {
        out.push_back(rs.row());
    }
    return out;
}

int outcome(const std::function<long long()>& run, long long& count) {
    try {
        count = run();
        return 0;
    } catch (const DbError& e) {
        count = -1;
        return e.number();
    }
}

std::size_t statementsPerSeed() {
    const char* n = std::getenv("CORVANE_RANDOM_STATEMENTS");
    return n != nullptr ? static_cast<std::size_t>(std::stoul(n)) : 1000;
}

void runSeed(std::uint32_t seed, bool related) {
    const std::string path = newDatabaseFile("random_" + std::to_string(seed));
    sql::MemoryStorage memory;
    sql::Executor model(memory);
    Statements statements(seed, related);
    const char* batch = std::getenv("CORVANE_RANDOM_BATCH");
    const std::size_t batchSize = batch != nullptr ? std::stoul(batch) : 250;
    const std::size_t total = statementsPerSeed();
    auto db = Database::open(path);
    for (std::size_t i = 0; !statements.setup(i).empty(); ++i) {
        db->execute(statements.setup(i));
        model.execute(statements.setup(i), {});
    }
    for (int k = 0; k < 40; ++k) {
        const std::string sql =
            "INSERT INTO [Ünï Cödé] (k, [a b]) VALUES (" + std::to_string(k) + ", 'x')";
        db->execute(sql);
        model.execute(sql, {});
    }
    // K's relationship is made over the rows there are, once a quarter of the statements ran:
    // first refused (3379) both ways while orphans stand, then made once they have no parent.
    std::vector<std::string> late;
    if (related) {
        late = {Statements::lateRelationship(), "UPDATE K SET rid = Null",
                Statements::lateRelationship()};
    }
    std::vector<const char*> tables = {"SELECT * FROM R ORDER BY id",
                                       "SELECT * FROM [Ünï Cödé] ORDER BY k"};
    if (related) {
        tables.push_back("SELECT * FROM K ORDER BY kid");
        tables.push_back("SELECT * FROM L ORDER BY lid, rid, at");
    }
    for (std::size_t done = 0; done < total;) {
        for (std::size_t i = 0; i < batchSize && done < total; ++i, ++done) {
            std::string sql;
            if (!late.empty() && done >= total / 4) {
                sql = late.front();
                late.erase(late.begin());
            } else {
                sql = statements.next();
            }
            long long ours = 0, expected = 0;
            const int ourError = outcome([&] { return db->execute(sql); }, ours);
            const int modelError = outcome([&] { return model.execute(sql, {}); }, expected);
            ASSERT_EQ(ourError, modelError)
                << "seed " << seed << ", statement " << done << ": " << sql;
            ASSERT_EQ(ours, expected) << "seed " << seed << ", statement " << done << ": " << sql;
            if (std::getenv("CORVANE_RANDOM_TRACE") != nullptr) {
                std::printf("%zu: %s\n", done, sql.c_str());
            }
        }
        for (const char* sql : tables) {
            ASSERT_EQ(rowsText(allRows(db->openRecordset(sql, RecordsetType::Snapshot))),
                      rowsText(modelRows(model, sql)))
                << "seed " << seed << " after " << done << " statements: " << sql;
        }
        std::vector<std::string> problems = jet::IndexChecker::checkAll(db->jet());
        ASSERT_TRUE(problems.empty()) << "after " << done << ": " << problems.front();
        if (readersAvailable()) {
            db.reset();
            auto log = corvane::test::scratchDir("random_oracle") /
                       ("seed" + std::to_string(seed) + ".log");
            ASSERT_TRUE(corvane::test::oracleAgrees({path}, log))
                << "after " << done << " statements; see " << log.string();
            db = Database::open(path);
        } else if (inCi()) {
            FAIL() << "mdb-reader, mdbtools or corvane-cli missing in CI";
        }
    }
}

class RandomStatements : public testing::TestWithParam<std::uint32_t> {};

TEST_P(RandomStatements, LeaveTheRowsTheModelHoldsAndAFileEveryReaderReads) {
    runSeed(GetParam(), false);
}

// The same with R's children: orphans refused, parents with children kept or cascaded to them,
// as the model's scans of the tables do it, against the file's index seeks.
TEST_P(RandomStatements, KeepRelationshipsAsTheModelDoes) {
    runSeed(GetParam() + 100, true);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomStatements, testing::Values(1u, 2u, 3u));

} // namespace
