#pragma once

#include "reports/Printer.h"

#include <QFont>
#include <QPainter>

class QPagedPaintDevice;

namespace corvane::reports {

// A printer that draws one page on a paint device (a QPrinter or a PDF writer): page
// coordinates in twips are turned into device pixels from the printable area's top left.
// Lines take the painter's default pen, one device pixel wide. The document starts at the
// first thing drawn; when it cannot start, nothing is drawn and endDoc() reports the failure.
class PainterPrinter : public Printer {
public:
    ~PainterPrinter() override;

    double pixelWidthTwips() const override;
    double pixelHeightTwips() const override;
    void setOrigin(float left, float top) override;
    void setCurrentX(float x) override { x_ = x; }
    void setCurrentY(float y) override { y_ = y; }
    float currentX() const override { return x_; }
    float currentY() const override { return y_; }
    void printLine(const std::string& text) override;
    void setFontSize(double points) override;
    void box(float width, float height) override;
    void line(float x, float y, float width, float height) override;
    bool endDoc() override;
    std::string failure() const override { return failure_; }

    // The font size a new page starts with, before any is set.
    static constexpr double kStartPoints = 12;

protected:
    explicit PainterPrinter(QPagedPaintDevice& device);
    // Ends the painting; false when the device did not take the page.
    virtual bool finish(QPainter& painter);
    void setFailure(std::string text) { failure_ = std::move(text); }
    // Ends an unfinished page; a derived printer calls it before its device goes.
    void stop();

private:
    bool started();
    QPointF device(float x, float y) const;

    QPagedPaintDevice& device_;
    QPainter painter_;
    QFont font_;
    float left_ = 0;
    float top_ = 0;
    float x_ = 0;
    float y_ = 0;
    bool tried_ = false;
    std::string failure_;
};

} // namespace corvane::reports
