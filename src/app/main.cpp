/*
 * Starts the windowed program, passing a first argument on as the suggested file before start(),
 * and returns the event loop's result as the exit code.
 */
#include "app/Program.h"
#include "app/QtPlatform.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    corvane::app::QtPlatform platform;
    corvane::app::Program program(platform);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) {
        program.setSuggestedFile(arguments.at(1));
    }
    program.start();
    return QApplication::exec();
}
