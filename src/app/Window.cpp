#include "app/Window.h"

#include "app/Program.h"

#include <QAbstractButton>
#include <QCloseEvent>

namespace corvane::app {

Window::Window(Program& program, QWidget* parent) : QWidget(parent), program_(program) {
    setAttribute(Qt::WA_DeleteOnClose);
}

void Window::onClick(QAbstractButton* button, std::function<void()> handler) {
    connect(button, &QAbstractButton::clicked, this,
            [this, h = std::move(handler)] { program_.guarded(h); });
}

void Window::handle(const std::function<void()>& handler) { program_.guarded(handler); }

void Window::closeEvent(QCloseEvent* event) {
    if (!program_.ended()) {
        program_.guarded([this] { Form_Unload(); });
    }
    event->accept();
}

} // namespace corvane::app
