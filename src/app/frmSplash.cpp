#include "app/frmSplash.h"

#include "app/Program.h"

namespace corvane::app {

frmSplash::frmSplash(app::Program& program) : app::Window(program) { setWindowTitle(QStringLiteral("Corvane")); }

} // namespace corvane::app
