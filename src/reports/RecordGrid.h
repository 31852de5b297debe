#pragma once

#include "app/RecordsetModel.h"
#include "reports/GridPrint.h"

#include <QTableView>

namespace corvane::reports {

// A read-only grid over a record source: one fixed heading row with the column names, an
// optional fixed first column that stays blank, grid lines and a single border. It scrolls by
// whole rows and columns; all data rows have one height.
class RecordGrid : public QTableView {
    Q_OBJECT
public:
    explicit RecordGrid(bool fixedFirstColumn, QWidget* parent = nullptr);

    app::RecordsetModel& records() { return *model_; }
    bool hasFixedColumn() const { return fixedColumn_; }
    void setColumnWidthTwips(int column, double twips);

    // The width of a column whose width is not set, the fixed first column's too.
    static constexpr double kDefaultColumnTwips = 960;

    // The grid as the printing walks it; rows and columns count the fixed ones.
    class Printed;

private:
    app::RecordsetModel* model_;
    bool fixedColumn_;
};

class RecordGrid::Printed final : public PrintedGrid {
public:
    explicit Printed(RecordGrid& grid) : grid_(grid) {}

    double width() const override;
    double height() const override;
    int columnCount() const override;
    int rowCount() const override;
    int fixedColumns() const override;
    int fixedRows() const override { return 1; }
    int leftColumn() const override;
    int topRow() const override;
    int columnWidth(int column) const override;
    int rowHeight(int row) const override;
    bool gridLines() const override;
    bool border() const override;
    std::string text(int row, int column) override;

private:
    RecordGrid& grid_;
};

} // namespace corvane::reports
