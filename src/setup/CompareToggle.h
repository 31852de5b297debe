#pragma once

#include <string>

namespace corvane::setup {

// How Field Compare Selection switches a row's Compare mark. The cell button turns a cell that
// shows "False" into "True" and anything else into "False". A mouse button released over the
// Compare column arms the toggle; the next change of the current cell, whichever cell becomes
// current, inverts the Compare mark of the row that is then current and disarms it.
class CompareToggle {
public:
    static constexpr int kCompareColumn = 4;

    void clear() { clicked_ = false; }
    bool clicked() const { return clicked_; }

    // A mouse button released over `column` (-1: no column).
    void mouseUp(int column);
    // The current cell changed: true when the current row's mark is to be inverted.
    bool rowColChange();

    // The text the cell button leaves in a Compare cell that showed `shown`.
    static std::string buttonText(const std::string& shown);
    static bool inverse(bool value) { return !value; }

private:
    bool clicked_ = false; // CompareClicked
};

} // namespace corvane::setup
