#pragma once

#include "app/Window.h"

namespace corvane::setup {

class fField2 : public app::Window {
    Q_OBJECT
public:
    explicit fField2(app::Program& program);
};

} // namespace corvane::setup
