#pragma once

#include "app/Window.h"

#include <string>

class QPushButton;

namespace corvane::reports {

// "Results": the counts of changed, deleted and added records on three buttons that open
// their lists, the History lookup and Exit. The counts are read afresh at every load.
class fResults : public app::Window {
    Q_OBJECT
public:
    explicit fResults(app::Program& program);

    void Form_Load() override;
    void Form_Unload() override;
    void ChgCmd_Click();
    void cmdDeleted_Click();
    void cmdAdd_Click();
    void cmdHistory_Click();
    void cmdExit_Click();

    QPushButton* ChgCmd;
    QPushButton* cmdDeleted;
    QPushButton* cmdAdd;
    QPushButton* cmdHistory;
    QPushButton* cmdExit;

    static constexpr const char* kDeletedSource = "Select * from tAddDelete where (Deleted=Yes);";
    static constexpr const char* kAddedSource = "Select * from tAddDelete where (Deleted=No);";

private:
    // Tells the user the History lookup could not run; Results stays open.
    void noLookup(const QString& text);
};

} // namespace corvane::reports
