/*
 * Carries out the Platform calls with Qt: modal dialogs that hold the caller until they are
 * answered, the override cursor, posted key events and process calls. A cancelled file or input
 * dialog comes back as an empty optional. Between calls the class remembers only whether the
 * hourglass is on.
 */
#include "app/QtPlatform.h"

#include "reports/Printer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace corvane::app {

Platform::Answer QtPlatform::message(QWidget* parent, const Message& m) {
    QMessageBox box(parent);
    box.setWindowTitle(m.title);
    box.setText(m.text);
    switch (m.icon) {
    case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case Icon::Critical: box.setIcon(QMessageBox::Critical); break;
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
    }
    // A button the box does not have stays null, and the code below relies on that.
    QAbstractButton* ok = nullptr;
    QAbstractButton* cancel = nullptr;
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    switch (m.buttons) {
    case Buttons::Ok: ok = box.addButton(QMessageBox::Ok); break;
    case Buttons::OkCancel:
        ok = box.addButton(QMessageBox::Ok);
        cancel = box.addButton(QMessageBox::Cancel);
        break;
    case Buttons::YesNo:
        yes = box.addButton(QMessageBox::Yes);
        no = box.addButton(QMessageBox::No);
        break;
    }
    QAbstractButton* preferred = nullptr;
    switch (m.defaultAnswer) {
    case Answer::Ok: preferred = ok; break;
    case Answer::Cancel: preferred = cancel; break;
    case Answer::Yes: preferred = yes; break;
    case Answer::No: preferred = no; break;
    }
    // With YesNo and defaultAnswer left at Ok, preferred is null; the cast passes the null on and
    // the choice is left to QMessageBox.
    if (auto* button = qobject_cast<QPushButton*>(preferred)) {
        box.setDefaultButton(button);
    }
    // Esc stands for Cancel where the box has it, else for No, else for Ok, so a YesNo box answers
    // No.
    box.setEscapeButton(cancel != nullptr ? cancel : (no != nullptr ? no : ok));
    box.exec();
    QAbstractButton* pressed = box.clickedButton();
    if (pressed == nullptr) {
        pressed = box.escapeButton();
    }
    // The null tests keep a missing button from matching when pressed is null as well.
    if (pressed == cancel && cancel != nullptr) {
        return Answer::Cancel;
    }
    if (pressed == yes && yes != nullptr) {
        return Answer::Yes;
    }
    if (pressed == no && no != nullptr) {
        return Answer::No;
    }
    return Answer::Ok;
}

std::optional<QString> QtPlatform::openFile(QWidget* parent, const OpenFile& request) {
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(request.filter);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!request.startFile.isEmpty()) {
        const QFileInfo start(request.startFile);
        // For /data/a.mdb the dialog shows /data with a.mdb selected, while a folder is shown
        // itself. A path that does not exist is no folder either, so its parent is used.
        dialog.setDirectory(start.isDir() ? start.absoluteFilePath() : start.absolutePath());
        if (!start.isDir()) {
            dialog.selectFile(start.fileName());
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return QFileInfo(dialog.selectedFiles().front()).absoluteFilePath();
}

std::optional<QString> QtPlatform::saveFile(QWidget* parent, const QString& title,
                                            const QString& filter, const QString& suggested) {
    const QString path = QFileDialog::getSaveFileName(parent, title, suggested, filter);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> QtPlatform::inputBox(QWidget* parent, const QString& prompt,
                                            const QString& title, const QString& answer) {
    bool accepted = false;
    const QString text =
        QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, answer, &accepted);
    // The text alone cannot tell a cancelled box from an accepted empty one; the flag does.
    if (!accepted) {
        return std::nullopt;
    }
    return text;
}

// User input is included, so a waiting click can run another handler before this returns; callers
// must expect the program's state to have changed.
void QtPlatform::yield() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtPlatform::setHourglass(bool on) {
    // Qt stacks override cursors, so a repeated call must not push a second one.
    if (on == hourglass_) {
        return;
    }
    hourglass_ = on;
    if (on) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        // Empties the whole stack, cursors set by other code included, so that the normal pointer
        // returns.
        while (QGuiApplication::overrideCursor() != nullptr) {
            QGuiApplication::restoreOverrideCursor();
        }
    }
}

void QtPlatform::sendTab() {
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr) {
        return;
    }
    // The queue owns posted events, so they are made with new and not deleted here. Both go to the
    // widget focused now, even when the press moves the focus on.
    QCoreApplication::postEvent(target,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
    QCoreApplication::postEvent(target,
                                new QKeyEvent(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier));
}

QString QtPlatform::findProgram(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

bool QtPlatform::startProgram(const QString& path, const QStringList& arguments) {
    return QProcess::startDetached(path, arguments);
}

std::unique_ptr<reports::Printer> QtPlatform::defaultPrinter() { return nullptr; }

void QtPlatform::endNow(int exitCode) {
    // _Exit runs no destructors or atexit handlers and need not flush C streams, so buffered
    // output is written out first.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace corvane::app
