#pragma once

#include "reports/RecordList.h"

namespace corvane::reports {

// "Added Records": the keys found only in Table 1.
class fAdded : public RecordList {
    Q_OBJECT
public:
    explicit fAdded(app::Program& program);
};

} // namespace corvane::reports
