#pragma once

#include "TestPlatform.h"
#include "app/Program.h"
#include "core/Value.h"

#include <QApplication>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::guitest {

// One run of the desktop program in a test: a recording platform, the program, and a copy of a
// fixture for it to work on.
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

    // The open window of the program named `objectName`, or null.
    QWidget* window(const QString& objectName) const;
    template <class T> T* child(const QString& windowName, const QString& name) const {
        QWidget* w = window(windowName);
        return w == nullptr ? nullptr : w->findChild<T*>(name);
    }

    std::string testName;

private:
    std::string scratch_;
};

// Clicks a widget in its middle with the left mouse button.
void click(QWidget* widget);
// Types a text into a widget, key by key.
void type(QWidget* widget, const QString& text);
// Runs pending events (deferred deletions included) a few times.
void settle();

// Reading the database file the way any other program would.
struct TableRows {
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
};
TableRows readTable(const QString& path, const std::string& table);
std::set<std::string> tableNames(const QString& path);

} // namespace corvane::guitest
