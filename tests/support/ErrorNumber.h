#pragma once

#include "core/DbError.h"

#include <functional>

namespace corvane::test {

// The engine's error number of what `f` throws; 0 when it throws nothing.
inline int errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DbError& e) {
        return e.number();
    }
    return 0;
}

} // namespace corvane::test
