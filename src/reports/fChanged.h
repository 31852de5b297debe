#pragma once

#include "reports/RecordList.h"

namespace corvane::reports {

// "Conflicting Records": each changed record's key and the first compared field that differs.
class fChanged : public RecordList {
    Q_OBJECT
public:
    explicit fChanged(app::Program& program);

    // This window's Return button is cmdOK.
    void cmdOK_Click() { cmdReturn_Click(); }
};

} // namespace corvane::reports
