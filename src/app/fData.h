#pragma once

#include "app/Window.h"

namespace corvane::app {

class fData : public app::Window {
    Q_OBJECT
public:
    explicit fData(app::Program& program);
};

} // namespace corvane::app
