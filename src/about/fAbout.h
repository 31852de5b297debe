#pragma once

#include "app/Window.h"

namespace corvane::about {

class fAbout : public app::Window {
    Q_OBJECT
public:
    explicit fAbout(app::Program& program);
};

} // namespace corvane::about
