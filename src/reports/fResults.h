#pragma once

#include "app/Window.h"

namespace corvane::reports {

class fResults : public app::Window {
    Q_OBJECT
public:
    explicit fResults(app::Program& program);
};

} // namespace corvane::reports
