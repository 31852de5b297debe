#pragma once

#include "app/Window.h"
#include "setup/CompareToggle.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace corvane::engine {
struct RunProgress;
}

namespace corvane::app {
class DataSource;
class RecordsetModel;
} // namespace corvane::app

namespace corvane::setup {

// Field Compare Selection: the field catalogue of tField in an editable grid, where the user
// switches the Compare marks; OK stores the key field and the change field in tCtrl again,
// runs the comparison and opens Results.
class fField2 : public app::Window {
    Q_OBJECT
public:
    explicit fField2(app::Program& program);
    ~fField2() override;

    void Form_Load() override;
    void Form_Unload() override;

    // True while the comparison runs.
    bool running() const { return running_; }

public slots:
    void DBGrid1_ButtonClick(int ColIndex);
    void DBGrid1_MouseUp(int Button, int Shift, int X, int Y);
    void DBGrid1_RowColChange(int LastRow, int LastCol);
    void cmdOk_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showProgress(const engine::RunProgress& progress);
    void setCompare(int row, bool value);
    bool onCompareButton(const QPoint& position) const;

    CompareToggle toggle_;
    bool running_ = false;
    bool closeRequested_ = false; // the close box was pressed during the run
    bool buttonPressed_ = false;  // a mouse button went down on the current cell's button

    app::DataSource* Data1;
    app::DataSource* Data2;
    app::RecordsetModel* model_;
    QLabel* Label1;
    QTableView* DBGrid1;
    QComboBox* KeyFld;
    QComboBox* ChgFld;
    QPushButton* cmdOk;
    QProgressBar* prgRun;
    QLabel* lblProgress;
};

} // namespace corvane::setup
