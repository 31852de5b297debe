#pragma once

#include <QIcon>
#include <QPixmap>

namespace corvane::app {

// The program's icon (the drawing of corvane.svg, painted here so that no SVG support is
// needed): for the windows and the About box.
class AppIcon {
public:
    static QPixmap pixmap(int side);
    static QIcon icon();
};

} // namespace corvane::app
