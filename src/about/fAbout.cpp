#include "about/fAbout.h"

#include "app/Program.h"

namespace corvane::about {

fAbout::fAbout(app::Program& program) : app::Window(program) { setWindowTitle(QStringLiteral("Corvane")); }

} // namespace corvane::about
