#pragma once

#include "reports/PainterPrinter.h"

#include <QPrinter>

#include <memory>

namespace corvane::reports {

// A page on a QPrinter: the system's default printer (through CUPS), or any QPrinter a caller
// has set up, a PDF file among them.
class QtPrinter final : public PainterPrinter {
public:
    explicit QtPrinter(std::unique_ptr<QPrinter> printer);
    ~QtPrinter() override;

    // The system's default printer; null when none is set up.
    static std::unique_ptr<QtPrinter> systemDefault();

    QPrinter& printer() { return *printer_; }

protected:
    bool finish(QPainter& painter) override;

private:
    std::unique_ptr<QPrinter> printer_;
};

} // namespace corvane::reports
