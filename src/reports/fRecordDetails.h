#pragma once

#include "app/Window.h"
#include "engine/RecordDetails.h"

#include <string>

class QLabel;
class QPushButton;
class QTableWidget;

namespace corvane::reports {

// "Record Details": what changed in one record of a result list, read from the two tables when
// the window loads. For a changed record one row per compared field (the field's name, the
// Table 1 value, the Table 2 value), the fields that differ marked; for an added or deleted
// record its whole record, from Table 1 or Table 2. Read-only; Esc or Close closes it.
class fRecordDetails : public app::Window {
    Q_OBJECT
public:
    fRecordDetails(app::Program& program, std::string key, engine::ResultList list);

    // Opens the details of `key` from `list` (the key text the list's row shows): makes the
    // window, loads it (a failure takes the program's error path) and shows it in front. Null
    // when the program ended meanwhile.
    static fRecordDetails* open(app::Program& program, const std::string& key,
                                engine::ResultList list);

    void Form_Load() override;
    void cmdClose_Click() { close(); }

    QLabel* lblRecord;
    QTableWidget* Grid1;
    QPushButton* cmdClose;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill(const engine::RecordDetails& details, const engine::RecordDetail& d);

    std::string key_;
    engine::ResultList list_;
};

} // namespace corvane::reports
