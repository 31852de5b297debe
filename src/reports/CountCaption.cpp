/*
 * Pairs a caption with its enabled flag; negative counts are treated like zero.
 */
#include "reports/CountCaption.h"

namespace corvane::reports {

CountCaption CountCaption::of(long long count, const std::string& literal,
                              const std::string& none) {
    if (count <= 0) {
        return {none, false};
    }
    return {std::to_string(count) + literal, true};
}

} // namespace corvane::reports
