#pragma once

#include <QFont>

namespace corvane::app {

// The fonts the windows are drawn in. Times New Roman comes as Liberation Serif, which has the
// same letter widths; MS Sans Serif as the desktop's own sans-serif font at the same size and
// weight.
class Fonts {
public:
    static QFont timesNewRoman(double points, bool bold);
    static QFont msSansSerif(double points, bool bold);
};

} // namespace corvane::app
