/*
 * Sets up the shared list window with two equal columns from tChangeField, the key first because
 * details are looked up by column 0; the caption and the printed title differ.
 */
#include "reports/fChanged.h"

namespace corvane::reports {

fChanged::fChanged(app::Program& program)
    : RecordList(program,
                 {QStringLiteral("Conflicting Records"),
                  "SELECT tChangeField.KeyValue, tChangeField.FieldName FROM tChangeField;",
                  {1930, 1930},
                  QStringLiteral("cmdOK"),
                  360,
                  2280,
                  3240,
                  "Changed Records",
                  engine::ResultList::Changed}) {
    setObjectName(QStringLiteral("fChanged"));
}

} // namespace corvane::reports
