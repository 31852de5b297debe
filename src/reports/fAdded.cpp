/*
 * Sets up the shared list window with the tAddDelete keys not flagged as deleted; its single
 * column is the key, and opening a row shows the values from Table 1.
 */
#include "reports/fAdded.h"

namespace corvane::reports {

fAdded::fAdded(app::Program& program)
    : RecordList(program, {QStringLiteral("Added Records"),
                           "SELECT tAddDelete.KeyValue FROM tAddDelete WHERE "
                           "(((tAddDelete.Deleted)=No));",
                           {3840},
                           QStringLiteral("cmdReturn"),
                           240,
                           1800,
                           3360,
                           "Added Records",
                           engine::ResultList::Added}) {
    setObjectName(QStringLiteral("fAdded"));
}

} // namespace corvane::reports
