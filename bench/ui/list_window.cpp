// The record list window over a million keys: the time from Form_Load to the first painted
// grid, the time to scroll to the end and back in steps, the longest single step, and the peak
// memory of the whole process; then the Results window's count of the same rows.
//
//   corvane-bench-list_window [ROWS] [FILE]   (ROWS default 1000000; FILE default in /tmp)
//
// Runs offscreen (QT_QPA_PLATFORM=offscreen is set when no platform is chosen). The database is
// made once and kept (the program then starts itself again to measure); later runs reuse it.
#include "app/Program.h"
#include "app/QtPlatform.h"
#include "core/Value.h"
#include "db/Database.h"
#include "engine/WorkTables.h"
#include "db/jet/NewDatabase.h"
#include "engine/CompareDatabase.h"
#include "reports/RecordGrid.h"
#include "reports/fAdded.h"
#include "reports/fResults.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peakMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// tAddDelete with `rows` added keys, written in batches.
void makeDatabase(const std::string& path, long rows) {
    corvane::jet::NewDatabase::create(path);
    {
        auto db = corvane::db::Database::open(path);
        corvane::engine::WorkTables::createMissing(*db);
    }
    auto db = corvane::engine::CompareDatabase::open(path);
    constexpr long kBatch = 50000;
    for (long first = 0; first < rows; first += kBatch) {
        std::vector<std::vector<corvane::Value>> batch;
        for (long id = first; id < std::min(rows, first + kBatch); ++id) {
            batch.push_back({corvane::Value::text(std::to_string(100000000 + id)),
                             corvane::Value::boolean(false)});
        }
        db->writer("tAddDelete")->insertRows(batch);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const long rows = argc > 1 ? std::stol(argv[1]) : 1000000;
    const std::string path =
        argc > 2 ? argv[2] : "/tmp/corvane-bench-list-" + std::to_string(rows) + ".mdb";
    if (!std::filesystem::exists(path)) {
        const auto made = Clock::now();
        makeDatabase(path, rows);
        std::printf("made %s with %ld rows in %.0f ms\n", path.c_str(), rows, msSince(made));
        std::fflush(stdout);
        // Measured afresh, so that the peak memory is the window's alone.
        execv("/proc/self/exe", argv);
    }
    const long before = peakMb();

    QApplication application(argc, argv);
    corvane::app::QtPlatform platform;
    corvane::app::Program program(platform);
    program.state().databasePath = path;

    const auto opened = Clock::now();
    auto* window = new corvane::reports::fAdded(program);
    window->Form_Load();
    window->show();
    QApplication::processEvents();
    window->Grid1->viewport()->repaint();
    const double openMs = msSince(opened);
    const int count = window->Grid1->model()->rowCount();

    // To the end in page steps and back, each step painted; then a jump to the end.
    QScrollBar* bar = window->Grid1->verticalScrollBar();
    const int steps = 400;
    double longest = 0;
    const auto scrolled = Clock::now();
    for (int i = 1; i <= steps * 2; ++i) {
        const int at =
            i <= steps ? bar->maximum() / steps * i : bar->maximum() / steps * (2 * steps - i);
        const auto step = Clock::now();
        bar->setValue(at);
        QApplication::processEvents();
        window->Grid1->viewport()->repaint();
        longest = std::max(longest, msSince(step));
    }
    const double scrollMs = msSince(scrolled);
    const auto jumped = Clock::now();
    window->Grid1->scrollToBottom();
    window->Grid1->viewport()->repaint();
    const double jumpMs = msSince(jumped);
    const QString last = window->Grid1->model()->index(count - 1, 0).data().toString();

    std::printf("rows %d (last %s), scroll range %d, top row at the end %d\n", count,
                qPrintable(last), bar->maximum(), window->Grid1->rowAt(0));
    std::printf("open to first paint: %.0f ms (target <= 1000)\n", openMs);
    std::printf("scroll %d steps to the end and back: %.0f ms, longest step %.1f ms\n", steps * 2,
                scrollMs, longest);
    std::printf("jump to the end: %.1f ms\n", jumpMs);
    std::printf("peak memory: %ld MB (before the window: %ld MB; target <= 150)\n", peakMb(),
                before);
    // The Results window counts the same rows at its load.
    const auto counted = Clock::now();
    auto* results = new corvane::reports::fResults(program);
    results->Form_Load();
    std::printf("Results load (counting %d rows): %.0f ms, caption \"%s\"\n", count,
                msSince(counted), qPrintable(results->cmdAdd->text()));
    delete results;

    const bool met = openMs <= 1000 && peakMb() <= 150 && count == rows;
    delete window;
    return met ? 0 : 1;
}
