#pragma once

// What the tests of writes to Access 97 (Jet 3) files share: the Jet 3 fixtures, rows as
// comparable text, the index and space checkers' findings before and after a write, and
// mdbtools' reading of a table against ours.

#include "OtherReaders.h"
#include "TestPaths.h"

#include "db/jet/JetDatabase.h"
#include "db/jet/index/IndexChecker.h"
#include "db/jet/index/IndexUpkeep.h"
#include "db/jet/rows/TableWriter.h"
#include "db/jet/space/SpaceChecker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace corvane::jet::jet3test {

namespace fs = std::filesystem;

inline std::vector<fs::path> jet3Fixtures() {
    std::vector<fs::path> out;
    for (const auto& f : test::allFixtureFiles()) {
        if (f.parent_path().filename() == "jet3") {
            out.push_back(f);
        }
    }
    return out;
}

inline std::vector<char> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> userTables(JetDatabase& db) {
    std::vector<std::string> names;
    for (const auto& e : db.tables()) {
        if (e.type == 1 && !e.system) {
            names.push_back(e.name);
        }
    }
    return names;
}

// A row as text, NaNs made equal, so that rows compare as a multiset.
inline std::string rowText(const std::vector<Value>& row) {
    std::string out;
    for (const Value& v : row) {
        const bool nan = (v.type() == ValueType::Single || v.type() == ValueType::Double) &&
                         std::isnan(v.asDouble());
        out += nan ? std::string("NaN") : v.debugString();
        out += '\x1f';
    }
    return out;
}

struct Row {
    RowId id;
    std::vector<Value> values;
};

inline std::vector<Row> rowsOf(const std::shared_ptr<JetDatabase>& db, const std::string& name) {
    auto t = db->findTable(name);
    std::vector<Row> out;
    TableScanner scan = db->scan(t);
    while (scan.next()) {
        Row r{scan.rowId(), {}};
        for (std::size_t k = 0; k < t->columns.size(); ++k) {
            r.values.push_back(scan.value(k));
        }
        out.push_back(std::move(r));
    }
    return out;
}

inline std::multiset<std::string> contentOf(const std::vector<Row>& rows) {
    std::multiset<std::string> out;
    for (const Row& r : rows) {
        out.insert(rowText(r.values));
    }
    return out;
}

// What the index and space checkers find in a file; a write may add nothing to it.
struct Health {
    std::set<std::string> problems;
    std::set<std::uint32_t> unclaimed;

    static Health of(JetDatabase& db) {
        Health h;
        for (const auto& p : IndexChecker::checkAll(db)) {
            h.problems.insert("index: " + p);
        }
        SpaceChecker::Report space = SpaceChecker::check(db);
        for (const auto& p : space.problems) {
            h.problems.insert("space: " + p);
        }
        h.unclaimed.insert(space.unclaimed.begin(), space.unclaimed.end());
        return h;
    }
    void expectNoWorse(JetDatabase& db) const {
        Health now = of(db);
        for (const auto& p : now.problems) {
            EXPECT_TRUE(problems.count(p)) << "new problem: " << p;
        }
        for (auto page : now.unclaimed) {
            EXPECT_TRUE(unclaimed.count(page)) << "page " << page << " now unclaimed";
        }
    }
};

inline std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> out;
    std::string part;
    for (char ch : text) {
        if (ch == at) {
            out.push_back(part);
            part.clear();
        } else {
            part.push_back(ch);
        }
    }
    if (!part.empty()) {
        out.push_back(part);
    }
    return out;
}

// mdbtools' values (mdb-export) of the Text, Memo, Yes/No and whole-number fields of a table,
// against ours, row for row as multisets.
inline void expectMdbtoolsReadsTheSame(const fs::path& file, const std::shared_ptr<JetDatabase>& db,
                                       const std::string& name) {
    if (!test::haveCommand("mdb-export")) {
        if (test::inCi()) {
            ADD_FAILURE() << "mdbtools missing in CI";
        }
        return;
    }
    std::string out;
    const std::string command = "mdb-export -b strip -Q -d $'\\x1e' -R $'\\x1d' -0 $'\\x1c' '" +
                                file.string() + "' '" + name + "'";
    ASSERT_TRUE(test::runCommand("bash -c \"" + command + "\"", out)) << command;
    std::vector<std::string> lines = split(out, '\x1d');
    ASSERT_FALSE(lines.empty()) << name;
    const std::vector<std::string> header = split(lines.front(), '\x1e');
    auto table = db->findTable(name);
    std::vector<int> at; // our column for each exported one, -1 when not compared
    for (const std::string& h : header) {
        const int k = table->findColumn(h);
        const std::uint8_t type = k < 0 ? 0 : table->columns[static_cast<std::size_t>(k)].type;
        const bool compared = type == dbText || type == dbMemo || type == dbBoolean ||
                              type == dbByte || type == dbInteger || type == dbLong;
        at.push_back(compared ? k : -1);
    }
    std::multiset<std::string> theirs;
    for (std::size_t r = 1; r < lines.size(); ++r) {
        std::vector<std::string> fields = split(lines[r], '\x1e');
        fields.resize(header.size());
        std::string row;
        for (std::size_t f = 0; f < header.size(); ++f) {
            if (at[f] >= 0) {
                row += (fields[f] == "\x1c" ? std::string("<null>") : fields[f]) + "|";
            }
        }
        theirs.insert(row);
    }
    std::multiset<std::string> ours;
    for (const Row& r : rowsOf(db, name)) {
        std::string row;
        for (int k : at) {
            if (k < 0) {
                continue;
            }
            const Value& v = r.values[static_cast<std::size_t>(k)];
            if (v.isNull()) {
                row += "<null>";
            } else if (v.isText()) {
                row += v.asText();
            } else if (v.type() == ValueType::Boolean) {
                row += v.asBool() ? "1" : "0";
            } else {
                row += std::to_string(v.asInt());
            }
            row += "|";
        }
        ours.insert(row);
    }
    EXPECT_EQ(theirs, ours) << "mdbtools reads " << name << " otherwise";
}

// A writer for one table with the index upkeep attached, as the statements use it.
struct Writing {
    std::unique_ptr<IndexUpkeep> upkeep;
    std::unique_ptr<TableWriter> writer;

    Writing(const std::shared_ptr<JetDatabase>& db, const std::string& name)
        : upkeep(std::make_unique<IndexUpkeep>(db)),
          writer(std::make_unique<TableWriter>(db, db->findTable(name))) {
        writer->setObserver(upkeep->observer());
    }
};

} // namespace corvane::jet::jet3test
