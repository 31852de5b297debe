/*
 * Rounds the bar's height and the client width to whole twips, then places Exit and Print from the
 * rounded width.
 */
#include "reports/BarLayout.h"

#include <cmath>
#include <limits>

namespace corvane::reports {

std::int32_t BarLayout::wholeTwips(double twips) {
    if (!std::isfinite(twips)) {
        return 0;
    }
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    const double rounded = std::nearbyint(twips); // the default rounding mode: halves to even
    // Tested before the cast, which is undefined for a value outside the integer's range.
    if (rounded >= kMax) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (rounded <= -kMax) {
        return -std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(rounded);
}

BarLayout BarLayout::of(const Input& in) {
    BarLayout out;
    out.height = wholeTwips(in.barHeight);
    const std::int32_t w = wholeTwips(in.clientWidth);
    // Width 10,000, Exit 1,500 wide and Return at 120 give 8,380, leaving 120 free on the right.
    out.exitLeft = static_cast<double>(w) - in.exitWidth - in.returnLeft;
    out.printLeft = static_cast<double>(w) / 2.0 - in.printWidth / 2.0;
    return out;
}

} // namespace corvane::reports
