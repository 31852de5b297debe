#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

namespace corvane::reports {
class Printer;
}

namespace corvane::app {

// Everything the windows ask of the desktop that a test must be able to answer or observe:
// message boxes, the file and input dialogs, yielding, the application-wide hourglass, the Tab
// keystroke, starting another program, the printer and ending the program. Windows never call
// QMessageBox, QFileDialog, QInputDialog, QApplication::processEvents or exit() themselves.
class Platform {
public:
    enum class Icon { None, Information, Warning, Critical, Question };
    enum class Buttons { Ok, OkCancel, YesNo };
    enum class Answer { Ok, Cancel, Yes, No };

    struct Message {
        QString text;
        QString title = QStringLiteral("Corvane");
        Icon icon = Icon::None;
        Buttons buttons = Buttons::Ok;
        Answer defaultAnswer = Answer::Ok; // the button Enter presses
    };

    struct OpenFile {
        QString title;
        QString filter;    // "Database (*.mdb)"
        QString startFile; // a file to preselect (its folder is shown), or empty
    };

    virtual ~Platform() = default;

    // A modal message box; the answer is the button pressed (Esc and the close box give
    // Cancel where there is one, else Ok).
    virtual Answer message(QWidget* parent, const Message& m) = 0;
    // A modal open-file dialog for an existing file; empty when cancelled.
    virtual std::optional<QString> openFile(QWidget* parent, const OpenFile& request) = 0;
    // A modal save dialog; empty when cancelled.
    virtual std::optional<QString> saveFile(QWidget* parent, const QString& title,
                                            const QString& filter, const QString& suggested) = 0;
    // A modal input box with one line of text; empty when cancelled.
    virtual std::optional<QString> inputBox(QWidget* parent, const QString& prompt,
                                            const QString& title, const QString& answer) = 0;

    // Lets the window events already waiting run, once.
    virtual void yield() = 0;
    // The application-wide mouse pointer: the hourglass or the default arrow.
    virtual void setHourglass(bool on) = 0;
    virtual bool hourglass() const = 0;
    // Queues one Tab keystroke for the widget that has the focus; it takes effect after the
    // handler that sent it has returned.
    virtual void sendTab() = 0;

    // The full path of a program found on PATH, or empty.
    virtual QString findProgram(const QString& name) = 0;
    // Starts a program on its own, not waiting for it; false when it did not start.
    virtual bool startProgram(const QString& path, const QStringList& arguments) = 0;

    // The system's default printer, or null when none is set up.
    virtual std::unique_ptr<reports::Printer> defaultPrinter() = 0;

    // Ends the program at once: no close handling and no further event handling run. Every
    // write is durable before it is called. The real platform never returns; a test's does,
    // and the caller returns straight away.
    virtual void endNow(int exitCode) = 0;
};

} // namespace corvane::app
