// Join benchmark: builds two tables with a Long key in a new database with our engine, then
// times "SELECT ... FROM a INNER JOIN b ON a.k = b.k" walked through a snapshot recordset.
//
//   corvane-bench-join build FILE ROWS_A ROWS_B   new FILE; a.k = 0..ROWS_A-1, b.k = 0, 2, 4, ...
//   corvane-bench-join join FILE                  walks the join; prints rows, time, peak RSS
//
// Run the two steps as separate processes so that the join's peak RSS is its own. The join holds
// the smaller table in memory and streams the larger, so its memory follows the smaller side.
#include "db/Database.h"
#include "db/JetStorage.h"
#include "core/DbError.h"
#include "db/jet/NewDatabase.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>

using namespace corvane;

namespace {

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fill(db::Database& database, const std::string& table, long rows, long step,
          const char* prefix) {
    db::JetStorage& storage = database.storage();
    constexpr long kBatch = 100000; // rows per transaction, to bound the pages held for it
    for (long done = 0; done < rows;) {
        database.beginTrans();
        for (long n = 0; n < kBatch && done < rows; ++n, ++done) {
            auto key = static_cast<std::int32_t>(done * step);
            storage.insertRow(table,
                              {Value::longInt(key), Value::text(prefix + std::to_string(key))});
        }
        database.commitTrans();
    }
}

int build(const std::string& file, long rowsA, long rowsB) {
    auto start = std::chrono::steady_clock::now();
    jet::NewDatabase::create(file);
    auto database = db::Database::open(file);
    database->execute("CREATE TABLE a (k LONG, v TEXT(20))");
    database->execute("CREATE TABLE b (k LONG, w TEXT(20))");
    fill(*database, "a", rowsA, 1, "a");
    fill(*database, "b", rowsB, 2, "b");
    std::cout << "build: a " << rowsA << " rows, b " << rowsB << " rows in " << secondsSince(start)
              << " s, peak RSS " << peakRssKb() / 1024 << " MiB\n";
    return 0;
}

int join(const std::string& file) {
    auto start = std::chrono::steady_clock::now();
    auto database = db::Database::open(file, db::Database::Mode::ReadOnly);
    db::Recordset rs = database->openRecordset(
        "SELECT a.k, a.v, b.w FROM a INNER JOIN b ON a.k = b.k", db::RecordsetType::Snapshot);
    long rows = 0;
    std::int64_t sum = 0;
    for (; !rs.eof(); rs.moveNext()) {
        sum += rs.value(0).asInt();
        ++rows;
    }
    std::cout << "join: " << rows << " rows (key sum " << sum << ") in " << secondsSince(start)
              << " s, peak RSS " << peakRssKb() / 1024 << " MiB\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "build" && argc == 5) {
            return build(argv[2], std::stol(argv[3]), std::stol(argv[4]));
        }
        if (mode == "join" && argc == 3) {
            return join(argv[2]);
        }
    } catch (const DbError& e) {
        std::cerr << "corvane-bench-join: " << e.text() << " (error " << e.number() << ")\n";
        return 1;
    }
    std::cerr << "usage: corvane-bench-join build FILE ROWS_A ROWS_B | join FILE\n";
    return 2;
}
