#pragma once

#include "app/Window.h"
#include "db/sql/Parameters.h"

#include <string>

class QPushButton;

namespace corvane::app {
class DataSource;
}

namespace corvane::reports {

class RecordGrid;

// "History": the rows of tHistory the lookup of the Results window chose, in a grid with a
// blank fixed first column and the heading row.
class fChangedFields : public app::Window {
    Q_OBJECT
public:
    explicit fChangedFields(app::Program& program);

    // The History window of the program, loaded (not shown) when it was not yet; null when the
    // program ended while it loaded.
    static fChangedFields* load(app::Program& program);

    void Form_Load() override;
    void Form_Unload() override;
    void cmdReturn_Click();

    // Makes a selection (with its parameter values), or every row of tHistory, the record
    // source, fills the grid and shows the window in front.
    void showRows(const std::string& selection, const sql::Parameters& parameters);
    void showAllRows();

    RecordGrid* MSFlexGrid1;
    app::DataSource* Data1;
    QPushButton* cmdReturn;

private:
    void refreshAndShow();

    bool loaded_ = false;
};

} // namespace corvane::reports
