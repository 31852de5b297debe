/*
 * Keeps a one-shot flag between a mouse release and the next cell change, so several releases
 * before that change cause one inversion.
 */
#include "setup/CompareToggle.h"

namespace corvane::setup {

void CompareToggle::mouseUp(int column) {
    if (column == kCompareColumn) {
        clicked_ = true;
    }
}

bool CompareToggle::rowColChange() {
    if (!clicked_) {
        return false;
    }
    clicked_ = false;
    return true;
}

std::string CompareToggle::buttonText(const std::string& shown) {
    return shown == "False" ? "True" : "False";
}

} // namespace corvane::setup
