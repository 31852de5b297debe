#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace corvane::app {

class Program;

// What every window of the program shares: the program it belongs to, its load and unload
// handling, and handlers that take the program-wide error path when they fail. A window is
// destroyed when it closes.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(Program& program, QWidget* parent = nullptr);

    Program& program() const { return program_; }
    // True once the window has closed (it is destroyed soon after).
    bool closed() const { return closed_; }

    // Load handling: runs once, after the window is made and before it becomes visible.
    virtual void Form_Load() {}
    // Close handling: runs when the window closes, before it is destroyed.
    virtual void Form_Unload() {}

    // Moves the window to the middle of the screen's free area.
    void centreOnScreen();
    // Shows the window (non-modal), raises it and activates it.
    void showInFront();

    // A command button of this window, in `parent` (the window itself when null), named and
    // captioned; its click runs `handler` through Program::guarded, and Enter presses it while
    // it has the focus.
    QPushButton* addButton(const QString& name, const QString& caption,
                           std::function<void()> handler, QWidget* parent = nullptr);
    // A label of this window, in `parent` (the window itself when null), named, its text aligned.
    QLabel* addLabel(const QString& name, const QString& text,
                     Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter,
                     QWidget* parent = nullptr);
    // Connects a button's click to a handler, run through Program::guarded.
    void onClick(QAbstractButton* button, std::function<void()> handler);
    // Runs a handler through Program::guarded.
    void handle(const std::function<void()>& handler);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Program& program_;
    bool closed_ = false;
};

} // namespace corvane::app
