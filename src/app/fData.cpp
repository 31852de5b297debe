#include "app/fData.h"

#include "app/Program.h"

namespace corvane::app {

fData::fData(app::Program& program) : app::Window(program) { setWindowTitle(QStringLiteral("Database Selection")); }

} // namespace corvane::app
