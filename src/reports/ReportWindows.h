#pragma once

#include "app/Program.h"

namespace corvane::reports {

// Shows a new window of the reports: creates it, runs its load handling (a failure takes the
// program's error path) and brings it to the front. Null when the program ended meanwhile.
template <class W> W* showReportWindow(app::Program& program) {
    if (program.ended()) {
        return nullptr;
    }
    auto* window = new W(program);
    program.guarded([window] { window->Form_Load(); });
    if (program.ended()) {
        return nullptr;
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace corvane::reports
