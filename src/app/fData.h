#pragma once

#include "app/Window.h"

class QLabel;
class QPushButton;

namespace corvane::app {

// Database Selection: asks for the database file while it loads, shows the chosen path, and on
// OK opens the database, creates the missing work tables (which opens Table Names) and empties
// tCtrl and tField.
class fData : public app::Window {
    Q_OBJECT
public:
    explicit fData(app::Program& program);

    void Form_Load() override;

public slots:
    void Form_Activate();
    void cmdOK_Click();

protected:
    void changeEvent(QEvent* event) override;

private:
    QString fileName_; // the open-file dialog's file name (ComDial)
    QLabel* lblData;
    QPushButton* cmdOK;
};

} // namespace corvane::app
