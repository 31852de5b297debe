/*
 * Sets up the shared list window with the tAddDelete keys flagged as deleted; its single column is
 * the key, and opening a row shows the values from Table 2.
 */
#include "reports/fDeleted.h"

namespace corvane::reports {

fDeleted::fDeleted(app::Program& program)
    : RecordList(program, {QStringLiteral("Deleted Records"),
                           "SELECT tAddDelete.KeyValue FROM tAddDelete WHERE "
                           "(((tAddDelete.Deleted)=Yes));",
                           {3840},
                           QStringLiteral("cmdReturn"),
                           240,
                           1800,
                           3360,
                           "Deleted Records",
                           engine::ResultList::Deleted}) {
    setObjectName(QStringLiteral("fDeleted"));
}

} // namespace corvane::reports
