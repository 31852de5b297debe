#pragma once

#include "TestPlatform.h"
#include "app/Program.h"
#include "app/Window.h"
#include "core/Value.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::reports {
class fResults;
}

namespace corvane::guitest {

// One run of the desktop program in a test: a recording platform, the program, and a copy of a
// fixture for it to work on. A test drives the chain through the windows from the splash on, or
// comes straight to Results with a comparison run through the module's routines.
class GuiSession {
public:
    explicit GuiSession(const std::string& testName);
    ~GuiSession();

    TestPlatform platform;
    std::unique_ptr<app::Program> program;
    QString databasePath; // the copy the run works on (empty until copied)

    // Copies a fixture of fixtures/generated (or any file by its full path).
    QString copyGenerated(const std::string& fileName);
    QString scratchFile(const std::string& fileName);

    // Starts the program with the splash's hand-over shortened and the dialog answered with
    // `file`, and waits for Database Selection. Null when it did not open.
    QWidget* startToDatabaseSelection(const std::optional<QString>& file);
    // ... then presses its OK and waits for Table Names.
    QWidget* startToTableNames(const QString& file);
    // ... then types the names, presses OK and waits for Field Compare Selection.
    QWidget* startToFieldCompare(const QString& file, const QString& table1, const QString& table2,
                                 const QString& key);

    // Runs one comparison on the copy through the module's routines, as the windows before
    // Results do, dated `day` (a day number), and leaves CurrentDatabase open as the chain does.
    // True when the run ran.
    bool runComparison(const std::string& table1, const std::string& table2, const std::string& key,
                       double day = kDay);
    // Shows Results (a fresh load), and the Results window that is open, or null.
    reports::fResults* showResults();
    reports::fResults* results() const;

    // The user starts the program again on the same file: this program is gone (its windows
    // with it), a new one stands where the last run left CurrentDatabase.
    void restart();

    // A statement through a handle of the test's own, behind the windows' back.
    void execute(const std::string& sql) const;
    // Names of the work tables that exist in the file, sorted.
    QStringList workTables() const;

    // The open window of the program named `objectName`, or null.
    QWidget* window(const QString& objectName) const;
    // The open window of the program of class W (or one derived from it), or null.
    template <class W> W* open() const {
        for (app::Window* w : program->openWindows()) {
            if (auto* found = qobject_cast<W*>(w)) {
                return found;
            }
        }
        return nullptr;
    }
    template <class T> T* child(const QString& windowName, const QString& name) const {
        QWidget* w = window(windowName);
        return w == nullptr ? nullptr : w->findChild<T*>(name);
    }

    std::string testName;

    static constexpr double kDay = 45366; // 3/15/2024

private:
    std::string scratch_;
};

// Clicks a widget in its middle with the left mouse button.
void click(QWidget* widget);
// Types a text into a widget, key by key.
void type(QWidget* widget, const QString& text);
// Runs pending events (deferred deletions included) a few times.
void settle();

// The rows a grid's model shows, each row's cells joined by a tab.
QStringList modelRows(const QAbstractItemModel& model);
// Writes a picture of a window as NAME.png into the build folder's screenshots and into
// docs/screenshots.
void saveScreenshot(QWidget* window, const QString& name);
// The folder those pictures go to in the build folder.
QString screenshotFolder();

// Reading the database file the way any other program would.
struct TableRows {
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;

    // The value of the column named `column` in a row (the test fails on an unknown name).
    const Value& at(std::size_t row, const std::string& column) const;
};
TableRows readTable(const QString& path, const std::string& table);
std::set<std::string> tableNames(const QString& path);
// The six work tables, sorted.
const QStringList& allWorkTables();

// The pairs of compare-basic.expected.json: the tables, the key, the counts and the rows of
// each comparison of compare-basic.mdb.
QJsonArray expectedPairs();
// A key of that file as the result tables write it.
QString expectedKey(const QJsonValue& key);

} // namespace corvane::guitest
