/*
 * Prints a report page on a QPrinter that this object owns; the base class does the drawing and
 * calls finish() to end the page and report failure.
 */
#include "reports/QtPrinter.h"

#include <QPrinterInfo>

namespace corvane::reports {

// The base draws on the QPrinter, which this object keeps alive as long as itself.
QtPrinter::QtPrinter(std::unique_ptr<QPrinter> printer)
    : PainterPrinter(*printer), printer_(std::move(printer)) {}

// Members are destroyed before the base class, so stop() has to run here, while the QPrinter still
// exists.
QtPrinter::~QtPrinter() {
    stop();
}

std::unique_ptr<QtPrinter> QtPrinter::systemDefault() {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        return nullptr;
    }
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    printer->setDocName(QStringLiteral("Corvane"));
    printer->setFullPage(false);
    return std::make_unique<QtPrinter>(std::move(printer));
}

bool QtPrinter::finish(QPainter& painter) {
    const bool ended = painter.end();
    // The state is read after end(), so an error raised while the page is being completed also
    // counts.
    if (!ended || printer_->printerState() == QPrinter::Error) {
        setFailure("The printer reported an error.");
        return false;
    }
    return true;
}

} // namespace corvane::reports
