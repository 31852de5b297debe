#pragma once

#include "reports/PainterPrinter.h"

#include <QPdfWriter>
#include <QString>

#include <memory>

namespace corvane::reports {

// A page written to a PDF file at 600 dots per inch, on Letter paper with no margins, so the
// printable area is the whole sheet.
class PdfPrinter final : public PainterPrinter {
public:
    explicit PdfPrinter(const QString& path);
    ~PdfPrinter() override;

    static constexpr int kDotsPerInch = 600;

protected:
    bool finish(QPainter& painter) override;

private:
    PdfPrinter(const QString& path, std::unique_ptr<QPdfWriter> writer);
    QString path_;
    std::unique_ptr<QPdfWriter> writer_;
};

} // namespace corvane::reports
