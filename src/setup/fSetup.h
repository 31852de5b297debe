#pragma once

#include "app/Window.h"

namespace corvane::setup {

class fSetup : public app::Window {
    Q_OBJECT
public:
    explicit fSetup(app::Program& program);
};

} // namespace corvane::setup
