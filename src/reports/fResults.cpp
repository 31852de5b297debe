#include "reports/fResults.h"

#include "app/Program.h"

namespace corvane::reports {

fResults::fResults(app::Program& program) : app::Window(program) { setWindowTitle(QStringLiteral("Results")); }

} // namespace corvane::reports
