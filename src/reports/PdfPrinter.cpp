/*
 * Sets up a PDF writer for a Letter page without margins, lets the base class draw on it, and
 * checks the file at the end.
 */
#include "reports/PdfPrinter.h"

#include <QFileInfo>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>

namespace corvane::reports {

namespace {
std::unique_ptr<QPdfWriter> writerFor(const QString& path) {
    auto writer = std::make_unique<QPdfWriter>(path);
    writer->setResolution(PdfPrinter::kDotsPerInch);
    writer->setPageLayout(
        QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer->setTitle(QStringLiteral("Corvane"));
    writer->setCreator(QStringLiteral("Corvane"));
    return writer;
}
} // namespace

// The writer is made first because the base constructor already needs a device to refer to.
PdfPrinter::PdfPrinter(const QString& path) : PdfPrinter(path, writerFor(path)) {}

// The base draws on the writer, which this object keeps alive as long as itself.
PdfPrinter::PdfPrinter(const QString& path, std::unique_ptr<QPdfWriter> writer)
    : PainterPrinter(*writer), path_(path), writer_(std::move(writer)) {}

PdfPrinter::~PdfPrinter() {
    // The painter must end here, while writer_ still exists; the base destructor runs after it is
    // gone.
    stop();
}

bool PdfPrinter::finish(QPainter& painter) {
    // The painter ends first, so the size is read after the writing; a missing file also counts as
    // size 0.
    if (!painter.end() || QFileInfo(path_).size() == 0) {
        setFailure("The PDF file could not be written.");
        return false;
    }
    return true;
}

} // namespace corvane::reports
