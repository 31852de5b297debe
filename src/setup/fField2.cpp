#include "setup/fField2.h"

#include "app/Program.h"

namespace corvane::setup {

fField2::fField2(app::Program& program) : app::Window(program) { setWindowTitle(QStringLiteral("Field Compare Selection")); }

} // namespace corvane::setup
