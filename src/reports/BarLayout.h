#pragma once

#include <cstdint>

namespace corvane::reports {

// Form_Resize of a record list window: the button bar's three buttons laid out for the width
// of the client area. Exit keeps the distance from the right edge that Return has from the
// left edge, Print stays centred and all three take the bar's height; nothing stops the
// buttons from overlapping in a narrow window.
//
// The bar's height and the client width are whole twips, rounded as a 16-bit integer is
// (halves to even). A width beyond that range (a client area wider than 32,767 twips) is kept
// whole rather than overflowing, so a very wide window is laid out by the same rules.
struct BarLayout {
    struct Input {
        double barHeight = 0;   // twips
        double clientWidth = 0; // twips
        double returnLeft = 0;  // the Return button's left, which never moves
        double printWidth = 0;
        double exitWidth = 0;
    };

    std::int32_t height = 0; // of all three buttons
    double exitLeft = 0;
    double printLeft = 0;

    static BarLayout of(const Input& in);
    // A length rounded to whole twips as the layout rounds it.
    static std::int32_t wholeTwips(double twips);
};

} // namespace corvane::reports
