/*
 * Draws in twips on a Qt paint device, keeping the origin, the current position and the font
 * itself. Each drawing call goes through started(), which begins the painter at the first of them,
 * and through device(), which converts the point. The painter has to end before its device is
 * destroyed, which is what stop() is for.
 */
#include "reports/PainterPrinter.h"

#include <QFontMetricsF>
#include <QPagedPaintDevice>

namespace corvane::reports {

PainterPrinter::PainterPrinter(QPagedPaintDevice& device) : device_(device) {
    font_.setFamily(QStringLiteral("Liberation Sans"));
    font_.setPointSizeF(kStartPoints);
}

PainterPrinter::~PainterPrinter() {
    stop();
}

void PainterPrinter::stop() {
    if (painter_.isActive()) {
        painter_.end();
    }
}

double PainterPrinter::pixelWidthTwips() const {
    // An inch has 1,440 twips, so 600 dots per inch make a pixel of 2.4 twips.
    return 1440.0 / device_.logicalDpiX();
}

double PainterPrinter::pixelHeightTwips() const {
    return 1440.0 / device_.logicalDpiY();
}

void PainterPrinter::setOrigin(float left, float top) {
    left_ = left;
    top_ = top;
}

bool PainterPrinter::started() {
    if (!tried_) {
        // Marked before the attempt, so a failed start is not repeated and drawing after the end
        // does not open a second document.
        tried_ = true;
        if (!painter_.begin(&device_)) {
            if (failure_.empty()) {
                failure_ = "The printer did not accept the page.";
            }
            return false;
        }
        painter_.setFont(font_);
    }
    return painter_.isActive();
}

QPointF PainterPrinter::device(float x, float y) const {
    // A negative origin moves the drawing inwards: x = 4 with the origin at -3,600 is 3,604 twips
    // from the left.
    return {(x - left_) / pixelWidthTwips(), (y - top_) / pixelHeightTwips()};
}

void PainterPrinter::printLine(const std::string& text) {
    if (!started()) {
        return;
    }
    const QFontMetricsF metrics(painter_.font(), &device_);
    const QPointF at = device(x_, y_);
    // drawText() takes the baseline, so the ascent is added to make y_ the top of the line.
    painter_.drawText(QPointF(at.x(), at.y() + metrics.ascent()), QString::fromStdString(text));
    // The next line starts at the left edge, one line lower.
    x_ = left_;
    y_ += static_cast<float>(metrics.height() * pixelHeightTwips());
}

void PainterPrinter::setFontSize(double points) {
    font_.setPointSizeF(points);
    // Before the start the size is only kept in font_, which started() hands to the painter.
    if (painter_.isActive()) {
        painter_.setFont(font_);
    }
}

void PainterPrinter::box(float width, float height) {
    if (!started()) {
        return;
    }
    const QPointF from = device(x_, y_);
    const QPointF to = device(x_ + width, y_ + height);
    painter_.drawRect(QRectF(from, to));
}

void PainterPrinter::line(float x, float y, float width, float height) {
    if (!started()) {
        return;
    }
    painter_.drawLine(device(x, y), device(x + width, y + height));
}

bool PainterPrinter::finish(QPainter& painter) {
    return painter.end();
}

bool PainterPrinter::endDoc() {
    // Starts the document if nothing was drawn, so an empty one is still ended properly; a second
    // call returns false.
    if (!started()) {
        return false;
    }
    return finish(painter_);
}

} // namespace corvane::reports
