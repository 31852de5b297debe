// Writes the benchmark's pair of tables (see BenchData.h) for other tools to compare.
//
//   corvane-benchgen --rows N [--seed S] [SHAPE] --side new|old [--format sql]  SQLite SQL
//   corvane-benchgen --rows N [--seed S] [SHAPE] --format mdb --out FILE        one .mdb
//   corvane-benchgen --rows N [--seed S] [SHAPE] --format mdb --into FILE       both tables,
//                                                   into an existing .mdb (Access 97 ones too)
//
// SHAPE: --changed P, --deleted P, --added P (tenths of a percent of N; 10, 5 and 5 unless
// given) and --key long|text (text: TEXT(20) holding "K" and the number).
//
// The SQL creates table `customers` and fills it in one transaction; pipe it into sqlite3.

#include "BenchData.h"
#include "core/DbError.h"
#include "db/jet/NewDatabase.h"
#include "engine/CompareDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using corvane::Value;
using corvane::ValueType;
using corvane::bench::BenchData;

namespace {

void printValue(const Value& v, std::string& line) {
    char buf[64];
    switch (v.type()) {
    case ValueType::Null:
        line += "NULL";
        return;
    case ValueType::Text:
    case ValueType::Memo:
        line += '\'';
        for (char c : v.asText()) {
            line += c;
            if (c == '\'') {
                line += '\'';
            }
        }
        line += '\'';
        return;
    case ValueType::Currency:
        std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v.asCurrencyScaled()) / 1e4);
        break;
    case ValueType::Double:
    case ValueType::Date:
        std::snprintf(buf, sizeof buf, "%.17g", v.asDouble());
        break;
    default:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.asInt()));
        break;
    }
    line += buf;
}

int writeSql(const BenchData& data, BenchData::Side side) {
    const auto& names = BenchData::columnNames();
    const auto types = data.sqlTypesOfShape();
    std::string line = "PRAGMA journal_mode=OFF;\nPRAGMA synchronous=OFF;\nBEGIN;\n"
                       "CREATE TABLE customers(";
    for (std::size_t i = 0; i < names.size(); ++i) {
        line += (i ? ", " : "") + names[i] + " " + types[i];
    }
    line += ");\n";
    std::fputs(line.c_str(), stdout);
    for (long id = 1; id <= data.lastId(); ++id) {
        if (!data.exists(id, side)) {
            continue;
        }
        line = "INSERT INTO customers VALUES(";
        auto values = data.record(id, side);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) {
                line += ',';
            }
            printValue(values[i], line);
        }
        line += ");\n";
        std::fputs(line.c_str(), stdout);
    }
    std::fputs("COMMIT;\n", stdout);
    return 0;
}

// Both tables in one new database at `path`, written with our engine: CustomersNew (the newer
// state) and CustomersOld, key ID. The rows go in in batches, each one atomic change; the primary
// key is made once all rows are in, so the index is built in one go.
int writeMdb(const BenchData& data, const std::string& path, bool fresh) {
    const int sizes[] = {data.shape().textKey ? 20 : 0, 50, 40, 0, 0, 0, 0, 0, 10, 0};
    const auto codes = data.typeCodesOfShape();
    std::vector<corvane::jet::NewColumn> fields;
    for (std::size_t i = 0; i < BenchData::columnNames().size(); ++i) {
        fields.push_back({BenchData::columnNames()[i], static_cast<std::uint8_t>(codes[i]),
                          static_cast<std::uint16_t>(sizes[i]), true, false});
    }
    if (fresh) {
        corvane::jet::NewDatabase::create(path);
    }
    auto db = corvane::engine::CompareDatabase::open(path);
    constexpr long kBatch = 20000;
    for (const auto& table : {std::pair{"CustomersNew", BenchData::Side::New},
                              std::pair{"CustomersOld", BenchData::Side::Old}}) {
        // Named copies, not a structured binding: the lambda below captures them.
        const char* const name = table.first;
        const BenchData::Side side = table.second;
        db->schema().createTable(name, fields);
        for (long first = 1; first <= data.lastId(); first += kBatch) {
            db->atomically([&] {
                auto writer = db->writer(name);
                for (long id = first; id < first + kBatch && id <= data.lastId(); ++id) {
                    if (data.exists(id, side)) {
                        writer->insertRow(data.record(id, side));
                    }
                }
            });
        }
        db->schema().createIndex(name, {"PrimaryKey", {"ID"}, true, true});
    }
    return 0;
}

int usage() {
    std::fputs("usage: corvane-benchgen --rows N [--seed S] [SHAPE] --side new|old [--format sql]\n"
               "       corvane-benchgen --rows N [--seed S] [SHAPE] --format mdb --out FILE\n"
               "       corvane-benchgen --rows N [--seed S] [SHAPE] --format mdb --into FILE\n"
               "SHAPE: [--changed P] [--deleted P] [--added P] (tenths of a percent)"
               " [--key long|text]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    long rows = 0;
    std::uint64_t seed = 20240611;
    std::string side;
    std::string format = "sql";
    std::string out;
    std::string into;
    BenchData::Shape shape;
    auto share = [](const std::string& v) {
        long p = std::strtol(v.c_str(), nullptr, 10);
        return p < 0 || p > 1000 ? -1 : static_cast<int>(p);
    };
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        std::string val = argv[i + 1];
        if (opt == "--rows") {
            rows = std::strtol(val.c_str(), nullptr, 10);
        } else if (opt == "--seed") {
            seed = std::strtoull(val.c_str(), nullptr, 10);
        } else if (opt == "--side") {
            side = val;
        } else if (opt == "--format") {
            format = val;
        } else if (opt == "--out") {
            out = val;
        } else if (opt == "--into") {
            into = val;
        } else if (opt == "--changed") {
            shape.changed = share(val);
        } else if (opt == "--deleted") {
            shape.deleted = share(val);
        } else if (opt == "--added") {
            shape.added = share(val);
        } else if (opt == "--key" && (val == "long" || val == "text")) {
            shape.textKey = val == "text";
        } else {
            return usage();
        }
    }
    if (rows <= 0 || argc % 2 == 0 || shape.changed < 0 || shape.deleted < 0 || shape.added < 0 ||
        shape.changed + shape.deleted > 1000) {
        return usage();
    }
    BenchData data(rows, seed, shape);
    if (format == "mdb") {
        if (out.empty() == into.empty()) {
            return usage();
        }
        try {
            return into.empty() ? writeMdb(data, out, true) : writeMdb(data, into, false);
        } catch (const corvane::DbError& e) {
            std::fprintf(stderr, "corvane-benchgen: %s (error %d)\n", e.what(), e.number());
            return 1;
        }
    }
    if (format != "sql" || (side != "new" && side != "old")) {
        return usage();
    }
    return writeSql(data, side == "new" ? BenchData::Side::New : BenchData::Side::Old);
}
