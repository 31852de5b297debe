#pragma once

#include "app/Window.h"

namespace corvane::app {

class frmSplash : public app::Window {
    Q_OBJECT
public:
    explicit frmSplash(app::Program& program);
};

} // namespace corvane::app
