#pragma once

#include "TestPlatform.h"
#include "app/Program.h"
#include "db/Database.h"

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace corvane::guitest {

// A program that has come to its Results window: the comparison set up and run through the
// module's routines on a copy of a fixture, as the windows of the chain before it do, then
// Results shown.
struct ResultsChain {
    TestPlatform platform;
    app::Program program{platform};
    std::string path;

    // Copies compare-basic.mdb for the test `name`.
    explicit ResultsChain(const std::string& name);

    // Runs one comparison, dated `day` (a day number), and leaves CurrentDatabase open as the
    // chain does. True when the run ran.
    bool run(const std::string& table1, const std::string& table2, const std::string& key,
             double day = kDay);
    // Shows Results (a fresh load).
    QWidget* showResults();

    // A statement through a handle of the test's own, behind the windows' back.
    void execute(const std::string& sql);
    // Names of the work tables that exist in the file.
    QStringList workTables() const;

    static constexpr double kDay = 45366; // 3/15/2024
};

// The open (visible, not closed) top-level window of a class, or null.
QWidget* openWindow(const char* className);
template <class W> W* openWindowOf() {
    return qobject_cast<W*>(openWindow(W::staticMetaObject.className()));
}

// The rows a grid's model shows, each row's cells joined by a tab.
QStringList modelRows(const QAbstractItemModel& model);

} // namespace corvane::guitest
