#pragma once

// The statement corpus tests/sql/data/statements.txt: its reader, and the checks of one case
// against anything that runs Jet SQL (the SQL layer over MemoryStorage, the engine interface
// over a Jet file). The file's head describes its notation.
//
// A case preceded by a line "-- memory only: <why>" holds for MemoryStorage alone; runners over
// a Jet file skip it. Such a case must leave the database as it found it, so that the cases
// after it expect the same on every storage.

#include "TestPaths.h"
#include "core/DbError.h"
#include "db/sql/Lexer.h"
#include "db/sql/Parameters.h"
#include "db/sql/TypeConversion.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

struct CorpusCase {
    int line = 0;
    std::string sql;
    std::vector<std::pair<std::string, Value>> params;
    enum class Expect { Ok, Count, Error, Rows } expect = Expect::Ok;
    long long count = 0;
    int error = 0;
    std::string errorText;
    bool unordered = false;
    std::optional<std::vector<std::string>> columns;
    std::vector<std::vector<Value>> rows;
    // Set by "-- memory only: <why>": the reason it cannot hold on a Jet file.
    std::string memoryOnly;

    // A SELECT (or PARAMETERS ... SELECT): run as a query, not as a change.
    bool isQuery() const {
        if (expect == Expect::Rows) {
            return true;
        }
        std::size_t b = sql.find_first_not_of(" (");
        if (b == std::string::npos) {
            return false;
        }
        std::string head = sql.substr(b, 10);
        for (char& ch : head) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        if (expect == Expect::Count) {
            return false; // SELECT ... INTO makes a table and is executed
        }
        std::string upper = sql;
        for (char& ch : upper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        if (upper.find(" INTO ") != std::string::npos) {
            return false;
        }
        return head.rfind("SELECT", 0) == 0 || head.rfind("PARAMETERS", 0) == 0;
    }

    sql::Parameters parameters() const {
        sql::Parameters p;
        for (const auto& [n, v] : params) {
            p.set(n, v);
        }
        return p;
    }
};

struct CorpusCategory {
    std::string name;
    std::vector<CorpusCase> cases;
};

namespace corpus_detail {

inline std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// One literal from tokens[i]: numbers (with a sign), 'text', #date#, null, true, false.
inline Value literal(const std::vector<sql::Token>& t, std::size_t& i) {
    bool negative = false;
    if (t[i].isSymbol("-")) {
        negative = true;
        ++i;
    }
    const sql::Token& k = t[i++];
    switch (k.kind) {
    case sql::Token::Kind::Number: {
        double d = std::stod(k.text);
        return Value::real(negative ? -d : d);
    }
    case sql::Token::Kind::String:
        return Value::text(k.text);
    case sql::Token::Kind::Date:
        return Value::date(sql::TypeConversion::parseDate(k.text).value());
    default:
        if (k.isKeyword("NULL")) {
            return Value();
        }
        if (k.isKeyword("TRUE") || k.isKeyword("FALSE")) {
            return Value::boolean(k.isKeyword("TRUE"));
        }
    }
    throw std::runtime_error("bad literal in statements.txt: " + k.text);
}

inline std::vector<Value> rowLine(const std::string& line) {
    // The row's own brackets are not part of the literals (they would read as a [name]).
    std::string inside = line.substr(1, line.rfind(']') - 1);
    std::vector<sql::Token> t = sql::Lexer::tokenize(inside);
    std::vector<Value> out;
    std::size_t i = 0;
    while (t[i].kind != sql::Token::Kind::End) {
        out.push_back(literal(t, i));
        if (t[i].isSymbol(",")) {
            ++i;
        }
    }
    return out;
}

inline std::vector<CorpusCategory> load() {
    std::ifstream in(sourceDir() / "tests/sql/data/statements.txt");
    if (!in) {
        throw std::runtime_error("tests/sql/data/statements.txt not found");
    }
    std::vector<CorpusCategory> cats;
    CorpusCase current;
    std::vector<std::pair<std::string, Value>> pendingParams;
    std::string pendingMemoryOnly;
    std::string line;
    int lineNo = 0;
    CorpusCase* lastRows = nullptr;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string t = trim(line);
        if (t.rfind("-- category:", 0) == 0) {
            cats.push_back({trim(t.substr(12)), {}});
            lastRows = nullptr;
            continue;
        }
        if (t.rfind("-- params:", 0) == 0) {
            std::vector<sql::Token> toks = sql::Lexer::tokenize(t.substr(10));
            std::size_t i = 0;
            while (toks[i].kind != sql::Token::Kind::End) {
                std::string name = toks[i].text;
                i += 2; // name, '='
                pendingParams.emplace_back(name, literal(toks, i));
                if (toks[i].isSymbol(",")) {
                    ++i;
                }
            }
            continue;
        }
        if (t.rfind("-- memory only:", 0) == 0) {
            pendingMemoryOnly = trim(t.substr(15));
            if (pendingMemoryOnly.empty()) {
                throw std::runtime_error("'memory only' without a reason at line " +
                                         std::to_string(lineNo));
            }
            continue;
        }
        if (t.rfind("--", 0) == 0 || (t.empty() && current.sql.empty())) {
            lastRows = nullptr;
            continue;
        }
        if (t.rfind("[", 0) == 0 && lastRows != nullptr && current.sql.empty()) {
            lastRows->rows.push_back(rowLine(t));
            continue;
        }
        if (t.rfind("=>", 0) == 0) {
            std::string e = trim(t.substr(2));
            CorpusCase c = std::move(current);
            current = CorpusCase();
            c.params = std::move(pendingParams);
            pendingParams.clear();
            c.memoryOnly = std::move(pendingMemoryOnly);
            pendingMemoryOnly.clear();
            if (e == "ok") {
                c.expect = CorpusCase::Expect::Ok;
            } else if (e.rfind("count", 0) == 0) {
                c.expect = CorpusCase::Expect::Count;
                c.count = std::stoll(e.substr(5));
            } else if (e.rfind("error", 0) == 0) {
                c.expect = CorpusCase::Expect::Error;
                std::string rest = trim(e.substr(5));
                c.error = std::stoi(rest.substr(0, 4));
                c.errorText = trim(rest.substr(4));
            } else if (e.rfind("rows", 0) == 0) {
                c.expect = CorpusCase::Expect::Rows;
                c.unordered = e.find("unordered") != std::string::npos;
            } else if (e.rfind("columns", 0) == 0) {
                c.expect = CorpusCase::Expect::Rows;
                std::vector<std::string> names;
                std::stringstream ss(e.substr(7));
                std::string n;
                while (std::getline(ss, n, '|')) {
                    names.push_back(trim(n));
                }
                c.columns = names;
            } else {
                throw std::runtime_error("bad expectation at line " + std::to_string(lineNo));
            }
            if (cats.empty()) {
                throw std::runtime_error("statement before the first category at line " +
                                         std::to_string(lineNo));
            }
            cats.back().cases.push_back(std::move(c));
            lastRows = cats.back().cases.back().expect == CorpusCase::Expect::Rows
                           ? &cats.back().cases.back()
                           : nullptr;
            continue;
        }
        if (current.sql.empty()) {
            current.line = lineNo;
        } else {
            current.sql += "\n";
        }
        current.sql += line; // as written, trailing blanks included
        lastRows = nullptr;
    }
    return cats;
}

} // namespace corpus_detail

inline const std::vector<CorpusCategory>& statementCorpus() {
    static const std::vector<CorpusCategory> cats = corpus_detail::load();
    return cats;
}

// Positions 0..n-1 of the categories, and a test name for each, for INSTANTIATE_TEST_SUITE_P.
inline std::vector<std::size_t> corpusCategoryIndexes() {
    std::vector<std::size_t> v(statementCorpus().size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = i;
    }
    return v;
}

inline std::string corpusCategoryName(const testing::TestParamInfo<std::size_t>& info) {
    std::string out;
    for (char ch : statementCorpus().at(info.param).name) {
        out.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    }
    return out;
}

// What a SELECT gave.
struct CorpusResult {
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
};

// Something that runs the corpus's statements; failures are DbErrors.
class CorpusTarget {
public:
    virtual ~CorpusTarget() = default;
    virtual CorpusResult query(const std::string& sql, const sql::Parameters& params) = 0;
    virtual long long execute(const std::string& sql, const sql::Parameters& params) = 0;
};

namespace corpus_detail {

// Numbers compare by value whatever their width (a Long 5 equals the expected 5); Yes/No,
// dates, texts and Null only with their own kind.
inline bool sameValue(const Value& expected, const Value& actual) {
    switch (expected.type()) {
    case ValueType::Null:
        return actual.isNull();
    case ValueType::Boolean:
        return actual.type() == ValueType::Boolean && actual.asBool() == expected.asBool();
    case ValueType::Text:
        return actual.isText() && actual.asText() == expected.asText();
    case ValueType::Date:
        return actual.type() == ValueType::Date && actual.asDouble() == expected.asDouble();
    default:
        return actual.isNumeric() && actual.type() != ValueType::Boolean &&
               actual.type() != ValueType::Date && actual.asDouble() == expected.asDouble();
    }
}

inline std::string show(const std::vector<Value>& row) {
    std::string s = "[";
    for (std::size_t i = 0; i < row.size(); ++i) {
        s += (i ? ", " : "") + row[i].debugString();
    }
    return s + "]";
}

inline bool sameRow(const std::vector<Value>& e, const std::vector<Value>& a) {
    if (e.size() != a.size()) {
        return false;
    }
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (!sameValue(e[i], a[i])) {
            return false;
        }
    }
    return true;
}

inline void checkRows(const CorpusCase& c, const CorpusResult& r) {
    if (c.columns) {
        EXPECT_EQ(*c.columns, r.columns);
    }
    std::string got;
    for (const auto& row : r.rows) {
        got += show(row) + "\n";
    }
    ASSERT_EQ(c.rows.size(), r.rows.size()) << "got rows:\n" << got;
    std::vector<bool> used(r.rows.size(), false);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        bool found = false;
        if (c.unordered) {
            for (std::size_t j = 0; j < r.rows.size() && !found; ++j) {
                if (!used[j] && sameRow(c.rows[i], r.rows[j])) {
                    used[j] = found = true;
                }
            }
        } else {
            found = sameRow(c.rows[i], r.rows[i]);
        }
        EXPECT_TRUE(found) << "expected " << show(c.rows[i]) << "; got rows:\n" << got;
    }
}

} // namespace corpus_detail

// Runs one case and checks its rows, row count or error.
inline void runCorpusCase(CorpusTarget& target, const CorpusCase& c) {
    SCOPED_TRACE("statements.txt line " + std::to_string(c.line) + ": " + c.sql);
    sql::Parameters params = c.parameters();
    try {
        if (c.isQuery()) {
            CorpusResult r = target.query(c.sql, params);
            ASSERT_NE(c.expect, CorpusCase::Expect::Error) << "expected error " << c.error;
            corpus_detail::checkRows(c, r);
            return;
        }
        long long n = target.execute(c.sql, params);
        ASSERT_NE(c.expect, CorpusCase::Expect::Error) << "expected error " << c.error;
        if (c.expect == CorpusCase::Expect::Count) {
            EXPECT_EQ(c.count, n);
        }
    } catch (const DbError& e) {
        ASSERT_EQ(c.expect, CorpusCase::Expect::Error)
            << "unexpected error " << e.number() << ": " << e.text();
        EXPECT_EQ(c.error, e.number()) << e.text();
        if (!c.errorText.empty()) {
            EXPECT_EQ(c.errorText, e.text());
        }
    }
}

} // namespace corvane::test
