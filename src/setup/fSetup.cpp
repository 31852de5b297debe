#include "setup/fSetup.h"

#include "app/Program.h"

namespace corvane::setup {

fSetup::fSetup(app::Program& program) : app::Window(program) { setWindowTitle(QStringLiteral("Table Names")); }

} // namespace corvane::setup
