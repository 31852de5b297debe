#pragma once

#include <string>

namespace corvane::reports {

// The caption of a count button of the Results window: the count in plain digits followed by
// the literal (" &Changed Records"), or the empty-case text with the button disabled. Counts
// beyond the range of a 16-bit integer are shown as they are.
struct CountCaption {
    std::string text;
    bool enabled = false;

    static CountCaption of(long long count, const std::string& literal, const std::string& none);
};

} // namespace corvane::reports
