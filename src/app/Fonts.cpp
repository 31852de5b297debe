/*
 * Builds a fresh font by value for each call; the serif style hint guides Qt to a similar family
 * where the named one is not installed.
 */
#include "app/Fonts.h"

#include <QFontDatabase>

namespace corvane::app {

QFont Fonts::timesNewRoman(double points, bool bold) {
    QFont font(QStringLiteral("Liberation Serif"));
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QFont Fonts::msSansSerif(double points, bool bold) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace corvane::app
