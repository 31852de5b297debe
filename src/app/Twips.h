#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace corvane::app {

// Lengths in twips (1/1440 inch) turned into pixels at the screen's logical DPI, so that the
// windows keep their proportions on a high-DPI screen.
class Twips {
public:
    // The logical DPI of the primary screen, or the one a test has set.
    static double dpiX();
    static double dpiY();
    // A test sets the DPI the windows are laid out for; 0 goes back to the screen's.
    static void setDpiForTests(double dpi);

    static int toPixelsX(double twips);
    static int toPixelsY(double twips);
    static double fromPixelsX(int pixels);
    static double fromPixelsY(int pixels);
    static QSize size(double width, double height);
    static QPoint point(double left, double top);
    static QRect rect(double left, double top, double width, double height);
    // Puts a control at a place given in twips within its parent.
    static void place(QWidget* widget, double left, double top, double width, double height);
};

} // namespace corvane::app
