#include "db/sql/Executor.h"
#include "ErrorNumber.h"
#include "core/DbError.h"
#include "db/sql/Criteria.h"
#include "db/sql/MemoryStorage.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::sql {
namespace {

using corvane::test::errorOf;

// A failing row of INSERT ... SELECT leaves none of the statement's rows behind.
TEST(Executor, StatementLandsWholeOrNotAtAll) {
    MemoryStorage s;
    Executor ex(s);
    ex.execute("CREATE TABLE Src (K LONG)");
    ex.execute("CREATE TABLE Dst (K TEXT(10), CONSTRAINT PrimaryKey PRIMARY KEY (K))");
    for (int k : {1, 2, 2, 3}) {
        ex.execute("INSERT INTO Src VALUES (" + std::to_string(k) + ")");
    }
    EXPECT_EQ(err::DuplicateKey,
              errorOf([&] { ex.execute("INSERT INTO Dst (K) SELECT K FROM Src"); }));
    EXPECT_EQ(0u, s.rowCount("Dst"));
    EXPECT_FALSE(s.inTransaction());
    EXPECT_EQ(3, ex.execute("INSERT INTO Dst (K) SELECT DISTINCT K FROM Src"));
}

// The find-first criterion of the field catalogue, with a quote in the name.
TEST(Executor, CriteriaMatchRowsOfOneTable) {
    MemoryStorage s;
    TableInfo t;
    t.name = "tField";
    t.columns.push_back({"Field1", dbText, 40, true});
    t.columns.push_back({"Compare", dbBoolean});
    Criteria c(s, t, "Field1 = 'O''Brien'");
    EXPECT_TRUE(c.matches({Value::text("o'brien"), Value::boolean(false)}));
    EXPECT_FALSE(c.matches({Value::text("OBrien"), Value::boolean(false)}));
    EXPECT_FALSE(c.matches({Value(), Value::boolean(false)}));
    EXPECT_EQ(err::SyntaxErrorCriteria, errorOf([&] { Criteria(s, t, "Field1 = 'O'Brien'"); }));
    EXPECT_EQ(err::UnknownName, errorOf([&] { Criteria(s, t, "Nope = 1"); }));
}

// Parameters by position follow PARAMETERS, then first use; a value is never read as SQL.
TEST(Executor, ParametersByPositionAndName) {
    MemoryStorage s;
    Executor ex(s);
    ex.execute("CREATE TABLE T (A LONG, B TEXT(50))");
    ex.execute("INSERT INTO T (A, B) VALUES ([x], [y])",
               Parameters().add(Value::longInt(7)).add(Value::text("'); DROP TABLE T; --")));
    ResultSet rs =
        ex.query("PARAMETERS [y] Text(50), [x] Long; SELECT A, B FROM T WHERE A = [x] "
                 "AND B = [y]",
                 Parameters().add(Value::text("'); DROP TABLE T; --")).set("X", Value::text("7")));
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(7, rs.value("a").asInt());
    EXPECT_EQ("'); DROP TABLE T; --", rs.value(1).asText());
    EXPECT_FALSE(rs.next());
}

// An equality join over two large tables streams one side past a hash of the other.
TEST(Executor, LargeEqualityJoin) {
    MemoryStorage s;
    Executor ex(s);
    ex.execute("CREATE TABLE L (K LONG, V TEXT(10))");
    ex.execute("CREATE TABLE R (K LONG, W TEXT(10))");
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        s.insertRow("L", {Value::longInt(i), Value::text("l")});
        if (i % 2 == 0) {
            s.insertRow("R", {Value::longInt(i), Value::text("r")});
        }
    }
    ResultSet rs = ex.query("SELECT L.K, W FROM L LEFT JOIN R ON L.K = R.K");
    int matched = 0, padded = 0;
    while (rs.next()) {
        (rs.value(1).isNull() ? padded : matched)++;
    }
    EXPECT_EQ(n / 2, matched);
    EXPECT_EQ(n / 2, padded);
}

} // namespace
} // namespace corvane::sql
