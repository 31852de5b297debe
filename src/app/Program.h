#pragma once

#include "app/Platform.h"
#include "engine/CompareModule.h"
#include "engine/CompareReporter.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <vector>

namespace corvane::reports {
class fChangedFields;
}

namespace corvane::app {

class Window;

// The running program: module compare's shared state (through CompareModule), the windows of
// the chain and the ways the program ends. Windows get it at construction, call the module
// through it and hand over to the next window through it; it is the reporter the module's
// routines show their messages and open windows through.
class Program final : public engine::CompareReporter {
public:
    explicit Program(Platform& platform);
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Platform& platform() { return platform_; }
    engine::CompareModule& module() { return module_; }
    engine::CompareModule::State& state() { return module_.state(); }

    // `corvane FILE`: the file the open-file dialog starts on.
    void setSuggestedFile(const QString& path) { suggestedFile_ = path; }
    const QString& suggestedFile() const { return suggestedFile_; }

    // Start-up: shows the splash and returns to the event loop.
    void start();

    // The hand-overs of the window flow. Each shows its window (creating it and running its
    // load handling when it is not open) and brings it to the front.
    void showDatabaseSelection();
    void showTableNames() override;
    void closeDatabaseSelection() override;
    void showFieldCompareSelection() override;
    void showResults();
    void showAbout();
    // The History window: the open one, else a new one loaded but not yet shown (the lookup
    // shows it); null when the program ended while it loaded.
    reports::fChangedFields* loadHistory();

    // Makes a window of class W, runs its load handling and shows it in front; null when the
    // program ended meanwhile.
    template <class W> W* showNew() {
        auto* window = ended_ ? nullptr : new W(*this);
        if (window == nullptr || !load(window)) {
            return nullptr;
        }
        window->showInFront();
        return window;
    }
    // Runs the load handling of a window just made; false when the program ended meanwhile.
    bool load(Window* window);

    // The open window of each kind, or null.
    QWidget* databaseSelection() const { return databaseSelection_; }
    QWidget* tableNames() const { return tableNames_; }
    QWidget* fieldCompareSelection() const { return fieldCompareSelection_; }
    QWidget* results() const { return results_; }

    // EndProgram: drops the work tables but tHistory, yields once, ends at once.
    void endProgram();
    // Ends at once with nothing dropped (Cancel in the dialog or in Table Names).
    void endNow();
    // True once the program has ended (a test's platform returns from endNow).
    bool ended() const { return ended_; }

    // The program-wide error path: a message box with the error's number and text, then the
    // end of the program at once.
    void fail(const std::exception& error);
    // Runs a window's handler; a failure it does not handle itself takes the error path.
    // Nothing runs once the program has ended.
    void guarded(const std::function<void()>& handler);

    // Every window of the program registers itself when it is made and reports when it has
    // closed. When the last one has closed (ending 4: the close box of the last window), the
    // program ends at once with nothing dropped. The test is made once the handler that closed
    // a window has returned, so a handler may close its window and then show the next.
    void windowCreated(Window* window);
    void windowClosed(Window* window);
    // The windows of the program still open (shown and not closed).
    std::vector<Window*> openWindows() const;

    // What a running comparison reports, for the window that shows its progress.
    void setProgressListener(std::function<void(const engine::RunProgress&)> listener) {
        progressListener_ = std::move(listener);
    }

    // CompareReporter.
    Answer message(const Message& m) override;
    void yield() override;
    void progress(const engine::RunProgress& p) override;

private:
    template <class W> W* showWindow(QPointer<QWidget>& slot);
    void endIfNoWindowLeft();

    Platform& platform_;
    engine::CompareModule module_;
    QString suggestedFile_;
    bool ended_ = false;
    int handlerDepth_ = 0;       // guarded handlers running, nested through yields
    bool closeCheckDue_ = false; // a window closed inside a handler
    std::vector<QPointer<Window>> windows_;
    std::function<void(const engine::RunProgress&)> progressListener_;
    QPointer<QWidget> splash_;
    QPointer<QWidget> databaseSelection_;
    QPointer<QWidget> tableNames_;
    QPointer<QWidget> fieldCompareSelection_;
    QPointer<QWidget> results_;
    QPointer<QWidget> history_;
    QPointer<QWidget> about_;
};

} // namespace corvane::app
