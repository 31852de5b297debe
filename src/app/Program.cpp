/*
 * Runs the program as a chain of windows and decides when it ends. The show methods go through
 * showWindow, which reuses the window in its slot or makes one and runs its Form_Load inside
 * guarded(). guarded() sends exceptions to fail() and counts nested handlers, so that the check
 * for a last closed window waits for the outermost one. Once ended_ is set it stays set, and
 * guarded(), showWindow() and the ending methods then do nothing.
 */
#include "app/Program.h"

#include "about/fAbout.h"
#include "app/AppIcon.h"
#include "app/Window.h"
#include "app/fData.h"
#include "app/frmSplash.h"
#include "core/DbError.h"
#include "reports/fChangedFields.h"
#include "reports/fResults.h"
#include "setup/fField2.h"
#include "setup/fSetup.h"

#include <QApplication>

namespace corvane::app {

Program::Program(Platform& platform) : platform_(platform), module_(*this) {
    // The engine's notes that are no error (a journal of an interrupted save that did not fit
    // its file and was moved aside) reach the user in a message box.
    db::Database::setNoticeHandler([this](const std::string& note) {
        Platform::Message m;
        m.text = QString::fromStdString(note);
        m.icon = Platform::Icon::Information;
        platform_.message(QApplication::activeWindow(), m);
    });
}

Program::~Program() {
    // The installed handler captures this, so it must not outlive the object.
    db::Database::setNoticeHandler(nullptr);
    progressListener_ = nullptr;
    // A QPointer turns null when its window is destroyed elsewhere, and deleting null does
    // nothing, so no window is deleted twice.
    for (const QPointer<Window>& window : windows_) {
        delete window.data();
    }
}

template <class W> W* Program::showWindow(QPointer<QWidget>& slot) {
    if (ended_) {
        return nullptr;
    }
    // Null for an empty slot, a destroyed window or one of another class; these cases, like a
    // closed window, lead to a new one.
    auto* window = qobject_cast<W*>(slot.data());
    if (window == nullptr || window->closed()) {
        window = new W(*this);
        slot = window;
        // The window may be destroyed while it loads, which empties the slot; the raw pointer must
        // not be used after that.
        if (!load(window) || slot.isNull()) {
            return nullptr;
        }
    }
    window->showInFront();
    return window;
}

bool Program::load(Window* window) {
    // When Form_Load throws, fail() has set ended_ by the time guarded() returns, so the result is
    // false.
    guarded([window] { window->Form_Load(); });
    return !ended_;
}

void Program::start() {
    // The program itself tells when its last window has closed (windowClosed): a handler that
    // closes its window before it shows the next one must not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppIcon::icon());
    showWindow<frmSplash>(splash_);
}

void Program::windowCreated(Window* window) { windows_.emplace_back(window); }

void Program::windowClosed(Window* window) {
    (void)window;
    // Inside a handler the close is only noted. If the handler closes its window and then shows
    // another, the check at depth 0 finds that one open and the program goes on.
    if (handlerDepth_ > 0) {
        closeCheckDue_ = true;
        return;
    }
    endIfNoWindowLeft();
}

std::vector<Window*> Program::openWindows() const {
    std::vector<Window*> open;
    for (const QPointer<Window>& window : windows_) {
        // A window that is loaded but not yet shown does not count, so it cannot keep the program
        // running by itself.
        if (!window.isNull() && !window->closed() && window->isVisible()) {
            open.push_back(window.data());
        }
    }
    return open;
}

void Program::endIfNoWindowLeft() {
    closeCheckDue_ = false;
    if (!ended_ && openWindows().empty()) {
        endNow();
    }
}

void Program::showDatabaseSelection() { showWindow<fData>(databaseSelection_); }

void Program::showTableNames() { showWindow<setup::fSetup>(tableNames_); }

void Program::closeDatabaseSelection() {
    if (!databaseSelection_.isNull()) {
        databaseSelection_->close();
    }
}

void Program::showFieldCompareSelection() {
    showWindow<setup::fField2>(fieldCompareSelection_);
}

void Program::showResults() {
    // A Results window that was closed a moment ago waits to be destroyed: a new one loads.
    if (!results_.isNull() && results_->isHidden()) {
        results_ = nullptr;
    }
    showWindow<reports::fResults>(results_);
}

void Program::showAbout() { showWindow<about::fAbout>(about_); }

reports::fChangedFields* Program::loadHistory() {
    auto* history = qobject_cast<reports::fChangedFields*>(history_.data());
    if (history != nullptr && !history->closed()) {
        return history;
    }
    if (ended_) {
        return nullptr;
    }
    history = new reports::fChangedFields(*this);
    history_ = history;
    return load(history) ? history : nullptr;
}

void Program::endProgram() {
    if (ended_) {
        return;
    }
    module_.endProgram();
    // Events run here may end the program themselves; endNow() then finds ended_ set and returns.
    platform_.yield();
    endNow();
}

void Program::endNow() {
    if (ended_) {
        return;
    }
    // Set before the platform is called, because a platform whose endNow() returns brings control
    // back to code that must then do nothing more.
    ended_ = true;
    platform_.setHourglass(false);
    platform_.endNow(0);
}

void Program::fail(const std::exception& error) {
    if (ended_) {
        return;
    }
    Platform::Message m;
    m.icon = Platform::Icon::Critical;
    if (const auto* dbError = dynamic_cast<const DbError*>(&error)) {
        // Number 12 with the text "No table" reads "Error 12: No table"; other exceptions have no
        // number and show their what() text.
        m.text = QStringLiteral("Error %1: %2")
                     .arg(dbError->number())
                     .arg(QString::fromStdString(dbError->text()));
    } else {
        m.text = QStringLiteral("Error: %1").arg(QString::fromLocal8Bit(error.what()));
    }
    platform_.setHourglass(false);
    platform_.message(nullptr, m);
    ended_ = true;
    platform_.endNow(1);
}

void Program::guarded(const std::function<void()>& handler) {
    if (ended_) {
        return;
    }
    ++handlerDepth_;
    try {
        handler();
    } catch (const std::exception& error) {
        fail(error);
    }
    // Reached after a caught exception too, so the depth stays balanced.
    --handlerDepth_;
    if (handlerDepth_ == 0 && closeCheckDue_) {
        endIfNoWindowLeft();
    }
}

engine::CompareReporter::Answer Program::message(const Message& m) {
    Platform::Message box;
    box.text = QString::fromStdString(m.text);
    box.title = QString::fromStdString(m.title);
    switch (m.icon) {
    case Icon::None: box.icon = Platform::Icon::None; break;
    case Icon::Critical: box.icon = Platform::Icon::Critical; break;
    case Icon::Information: box.icon = Platform::Icon::Information; break;
    }
    box.buttons = m.buttons == Buttons::OkCancel ? Platform::Buttons::OkCancel
                                                 : Platform::Buttons::Ok;
    box.defaultAnswer =
        m.defaultAnswer == Answer::Cancel ? Platform::Answer::Cancel : Platform::Answer::Ok;
    QWidget* parent = QApplication::activeWindow();
    // The module knows two answers, so whatever is not Cancel counts as Ok.
    return platform_.message(parent, box) == Platform::Answer::Cancel ? Answer::Cancel
                                                                        : Answer::Ok;
}

void Program::yield() { platform_.yield(); }

void Program::progress(const engine::RunProgress& p) {
    if (progressListener_) {
        progressListener_(p);
    }
}

} // namespace corvane::app
