/*
 * Registers each window with the program when it is made and runs button clicks and close handling
 * through the program's guard. A close runs the unload handling, is accepted, and is then reported
 * to the program; once the program has ended, only the acceptance is left.
 */
#include "app/Window.h"

#include "app/Program.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace corvane::app {

Window::Window(Program& program, QWidget* parent) : QWidget(parent), program_(program) {
    // Qt deletes the object after an accepted close, so a window has to be made with new.
    setAttribute(Qt::WA_DeleteOnClose);
    program_.windowCreated(this);
}

void Window::centreOnScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect centred(QPoint(), frameGeometry().size().expandedTo(size()));
        centred.moveCenter(screen->availableGeometry().center());
        move(centred.topLeft());
    }
}

void Window::showInFront() {
    show();
    raise();
    activateWindow();
}

QPushButton* Window::addButton(const QString& name, const QString& caption,
                               std::function<void()> handler, QWidget* parent) {
    auto* button = new QPushButton(caption, parent != nullptr ? parent : this);
    button->setObjectName(name);
    button->setAutoDefault(true);
    onClick(button, std::move(handler));
    return button;
}

QLabel* Window::addLabel(const QString& name, const QString& text, Qt::Alignment alignment,
                         QWidget* parent) {
    auto* label = new QLabel(text, parent != nullptr ? parent : this);
    label->setObjectName(name);
    label->setAlignment(alignment);
    return label;
}

void Window::onClick(QAbstractButton* button, std::function<void()> handler) {
    // With the window as context object, the connection ends when the window is destroyed, so the
    // captured this stays valid.
    connect(button, &QAbstractButton::clicked, this,
            [this, h = std::move(handler)] { program_.guarded(h); });
}

void Window::handle(const std::function<void()>& handler) { program_.guarded(handler); }

void Window::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    if (!program_.ended()) {
        program_.guarded([this] { Form_Unload(); });
    }
    event->accept();
    closed_ = true;
    // Asked again because Form_Unload may itself have ended the program. closed_ is already set,
    // so windowClosed sees a closed window.
    if (!program_.ended()) {
        program_.windowClosed(this);
    }
}

} // namespace corvane::app
