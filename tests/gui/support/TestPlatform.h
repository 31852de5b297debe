#pragma once

#include "app/Platform.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace corvane::guitest {

// A platform that answers the dialogs from queues the test fills and records what the windows
// asked of it. Ending the program only marks it ended.
class TestPlatform final : public app::Platform {
public:
    struct ShownMessage {
        Message message;
        bool hourglass = false; // the pointer when the box came up
    };

    // Answers, taken in order; when a queue is empty: Ok, a cancelled dialog, a cancelled box.
    std::deque<Answer> answers;
    std::deque<std::optional<QString>> openFileAnswers;
    std::deque<std::optional<QString>> saveFileAnswers;
    std::deque<std::optional<QString>> inputAnswers;
    // Runs when a message box comes up, before it is answered (to look at the windows then).
    std::function<void(const Message&)> onMessage;
    // Runs at every yield, before the events are processed (to act while a run goes on).
    std::function<void()> onYield;

    std::vector<ShownMessage> messages;
    std::vector<OpenFile> openFileRequests;
    std::vector<QString> inputPrompts;
    std::vector<QString> inputTitles;   // the input boxes' titles, in order
    std::vector<QString> inputDefaults; // and their default answers
    std::vector<QString> saveFileSuggestions;
    std::vector<bool> hourglassChanges; // every change of the pointer, in order
    std::function<void(bool)> onHourglass; // runs at each change, after it is recorded
    QStringList startedPrograms;
    std::function<QString(const QString&)> programOnPath; // findProgram; none when unset
    bool programsStart = true;
    std::function<std::unique_ptr<reports::Printer>()> printer; // none when unset
    int yields = 0;
    int tabs = 0;
    bool ended = false;
    int exitCode = -1;
    bool realYield = true; // yield() runs the event loop once, as the real one does

    Answer message(QWidget* parent, const Message& m) override;
    std::optional<QString> openFile(QWidget* parent, const OpenFile& request) override;
    std::optional<QString> saveFile(QWidget* parent, const QString& title, const QString& filter,
                                    const QString& suggested) override;
    std::optional<QString> inputBox(QWidget* parent, const QString& prompt, const QString& title,
                                    const QString& answer) override;
    void yield() override;
    void setHourglass(bool on) override;
    bool hourglass() const override { return hourglass_; }
    void sendTab() override;
    QString findProgram(const QString& name) override;
    bool startProgram(const QString& path, const QStringList& arguments) override;
    std::unique_ptr<reports::Printer> defaultPrinter() override;
    void endNow(int code) override;

    // The texts of every message box shown, in order.
    QStringList messageTexts() const;

private:
    bool hourglass_ = false;
};

} // namespace corvane::guitest
