#include "TestPlatform.h"

#include "reports/Printer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace corvane::guitest {

namespace {
std::optional<QString> takeFront(std::deque<std::optional<QString>>& queue) {
    if (queue.empty()) {
        return std::nullopt;
    }
    const bool given = queue.front().has_value();
    const QString text = given ? *queue.front() : QString();
    queue.pop_front();
    if (!given) {
        return std::nullopt;
    }
    return text;
}
} // namespace

app::Platform::Answer TestPlatform::message(QWidget*, const Message& m) {
    messages.push_back({m, hourglass_});
    if (onMessage) {
        onMessage(m);
    }
    if (answers.empty()) {
        return Answer::Ok;
    }
    const Answer a = answers.front();
    answers.pop_front();
    return a;
}

std::optional<QString> TestPlatform::openFile(QWidget*, const OpenFile& request) {
    openFileRequests.push_back(request);
    return takeFront(openFileAnswers);
}

std::optional<QString> TestPlatform::saveFile(QWidget*, const QString&, const QString&,
                                              const QString& suggested) {
    saveFileSuggestions.push_back(suggested);
    return takeFront(saveFileAnswers);
}

std::optional<QString> TestPlatform::inputBox(QWidget*, const QString& prompt,
                                              const QString& title, const QString& answer) {
    inputPrompts.push_back(prompt);
    inputTitles.push_back(title);
    inputDefaults.push_back(answer);
    return takeFront(inputAnswers);
}

void TestPlatform::yield() {
    ++yields;
    if (onYield) {
        onYield();
    }
    if (realYield) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void TestPlatform::setHourglass(bool on) {
    if (on != hourglass_) {
        hourglass_ = on;
        hourglassChanges.push_back(on);
        if (onHourglass) {
            onHourglass(on);
        }
    }
}

void TestPlatform::sendTab() {
    ++tabs;
    QWidget* target = QApplication::focusWidget();
    if (target != nullptr) {
        QCoreApplication::postEvent(target,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
    }
}

QString TestPlatform::findProgram(const QString& name) {
    return programOnPath ? programOnPath(name) : QString();
}

bool TestPlatform::startProgram(const QString& path, const QStringList& arguments) {
    startedPrograms << (arguments.isEmpty() ? path : path + ' ' + arguments.join(' '));
    return programsStart;
}

std::unique_ptr<reports::Printer> TestPlatform::defaultPrinter() {
    return printer ? printer() : nullptr;
}

void TestPlatform::endNow(int code) {
    ended = true;
    exitCode = code;
}

QStringList TestPlatform::messageTexts() const {
    QStringList texts;
    for (const auto& shown : messages) {
        texts << shown.message.text;
    }
    return texts;
}

} // namespace corvane::guitest
