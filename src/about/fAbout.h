#pragma once

#include "app/Window.h"

class QFrame;
class QLabel;
class QPushButton;

namespace corvane::about {

// The About box: the program's title, version and purpose, and a button that starts the
// system's information program.
class fAbout : public app::Window {
    Q_OBJECT
public:
    explicit fAbout(app::Program& program);

public slots:
    void cmdOK_Click();
    void cmdSysInfo_Click();
    void StartSysInfo();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* picIcon;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QLabel* lblDescription;
    QLabel* lblDisclaimer;
    QFrame* Line1_0;
    QFrame* Line1_1;
    QPushButton* cmdOK;
    QPushButton* cmdSysInfo;
};

} // namespace corvane::about
