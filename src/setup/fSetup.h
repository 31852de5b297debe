#pragma once

#include "app/Window.h"

class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QAction;

namespace corvane::setup {

// Table Names: the user names Table 1, Table 2 and the primary index field; OK stores them in
// tCtrl, appends "Altered" to Table 2 and builds the field catalogue, which opens Field Compare
// Selection.
class fSetup : public app::Window {
    Q_OBJECT
public:
    explicit fSetup(app::Program& program);

    void Form_Load() override;

public slots:
    void tTable1_KeyPress(int& KeyAscii);
    void tTable2_KeyPress(int& KeyAscii);
    void tIndexF_KeyPress(int& KeyAscii);
    void cmdOK_Click();
    void cmdCancel_Click();
    void mnuHelp_Click();
    void mnuAbout_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* list(QWidget* client, const char* name);
    void enterToTab(int& KeyAscii);

    QMenuBar* menuBar_;
    QMenu* mnuMenu;
    QAction* mnuHelp;
    QAction* mnuAbout;
    QLabel* Label4;
    QLabel* Label1;
    QComboBox* tTable1;
    QLabel* Label2;
    QComboBox* tTable2;
    QLabel* Label3;
    QComboBox* tIndexF;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
};

} // namespace corvane::setup
