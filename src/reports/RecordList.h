#pragma once

#include "app/Window.h"
#include "engine/RecordDetails.h"

#include <QString>

#include <string>
#include <vector>

class QPushButton;

namespace corvane::app {
class DataSource;
}

namespace corvane::reports {

class Printer;
class RecordGrid;

// What the three record list windows share: the grid over the window's record source, the
// button bar with Return, Print and Exit, their layout and their handlers. Each window gives
// its design.
class RecordList : public app::Window {
    Q_OBJECT
public:
    struct Design {
        QString caption;
        std::string recordSource;
        std::vector<double> columnWidths; // twips, from column 0
        QString returnName;               // the Return button's name
        double returnLeft = 240;          // design lefts of Return, Print and Exit
        double printLeft = 1800;
        double exitLeft = 3360;
        std::string title; // printed above the grid
        engine::ResultList list = engine::ResultList::Changed; // the records it lists
    };

    RecordList(app::Program& program, Design design);

    void Form_Load() override;
    void Form_Resize();
    void cmdReturn_Click();
    void cmdPrint_Click();
    void cmdExit_Click();
    // Enter or a double click on a row: the Record Details of its key.
    void Grid1_DblClick(int row);
    void Grid_Print(Printer& printer);

    RecordGrid* Grid1;
    app::DataSource* Data1;
    QWidget* Picture1;
    QPushButton* cmdReturn; // "cmdOK" in the changed records' window
    QPushButton* cmdPrint;
    QPushButton* cmdExit;

    const Design& design() const { return design_; }

    // Window sizes, in twips.
    static constexpr double kClientWidth = 4470;
    static constexpr double kClientHeight = 5235;
    static constexpr double kBarHeight = 495;
    static constexpr double kButtonWidth = 855;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Prints the page on a PDF file the user names, when there is no printer to print on.
    void offerPdf(const QString& reason);

    Design design_;
};

} // namespace corvane::reports
