/*
 * Declares the Platform that works on the real desktop through Qt.
 */
#pragma once

#include "app/Platform.h"

namespace corvane::app {

// The platform of the running program: Qt's dialogs, the event loop, the override cursor and
// the process itself.
class QtPlatform final : public Platform {
public:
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
    // Does not return when called through this class; callers holding a Platform reference must
    // still cope with a return.
    [[noreturn]] void endNow(int exitCode) override;

private:
    // Follows the override cursor that setHourglass() sets and clears, so hourglass() can answer
    // without asking Qt. It starts false, which matches a program that has set no cursor yet.
    bool hourglass_ = false;
};

} // namespace corvane::app
