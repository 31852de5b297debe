/*
 * Converts twips to whole pixels and back with one DPI per axis: a positive forced value wins,
 * then the primary screen's, then 96. The DPI is looked up at each call, so later conversions
 * follow a change.
 */
#include "app/Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace corvane::app {

namespace {
double forcedDpi = 0;

double screenDpi(bool horizontal) {
    if (forcedDpi > 0) {
        return forcedDpi;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return 96.0;
    }
    return horizontal ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY();
}
} // namespace

double Twips::dpiX() { return screenDpi(true); }
double Twips::dpiY() { return screenDpi(false); }
void Twips::setDpiForTests(double dpi) { forcedDpi = dpi; }

// Rounds to the nearest pixel, halves away from zero: at 96 DPI, 120 twips give 8 pixels and 4680
// give 312.
int Twips::toPixelsX(double twips) { return static_cast<int>(std::lround(twips * dpiX() / 1440.0)); }
int Twips::toPixelsY(double twips) { return static_cast<int>(std::lround(twips * dpiY() / 1440.0)); }
double Twips::fromPixelsX(int pixels) { return pixels * 1440.0 / dpiX(); }
double Twips::fromPixelsY(int pixels) { return pixels * 1440.0 / dpiY(); }

QSize Twips::size(double width, double height) {
    return {toPixelsX(width), toPixelsY(height)};
}
QPoint Twips::point(double left, double top) { return {toPixelsX(left), toPixelsY(top)}; }
// Place and size are rounded separately, so a width gives the same pixels wherever the control
// stands.
QRect Twips::rect(double left, double top, double width, double height) {
    return {point(left, top), size(width, height)};
}

void Twips::place(QWidget* widget, double left, double top, double width, double height) {
    widget->setGeometry(rect(left, top, width, height));
}

} // namespace corvane::app
