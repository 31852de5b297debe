#pragma once

#include "reports/RecordList.h"

namespace corvane::reports {

// "Deleted Records": the keys found only in Table 2.
class fDeleted : public RecordList {
    Q_OBJECT
public:
    explicit fDeleted(app::Program& program);
};

} // namespace corvane::reports
