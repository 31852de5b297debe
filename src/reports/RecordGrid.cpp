/*
 * Shows a recordset in a read-only table and presents that same table to the printing code as a
 * grid measured in whole twips. The Qt view counts data rows and columns from 0 and keeps its
 * headings in header widgets, while Printed counts the heading row, and a fixed first column if
 * there is one, as ordinary cells. Each Printed method therefore shifts its indices before asking
 * the view or the model. Printed holds a reference, so the grid must outlive it.
 */
#include "reports/RecordGrid.h"

#include "app/Twips.h"
#include "reports/BarLayout.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace corvane::reports {

using app::Twips;

RecordGrid::RecordGrid(bool fixedFirstColumn, QWidget* parent)
    : QTableView(parent), model_(new app::RecordsetModel(this)), fixedColumn_(fixedFirstColumn) {
    setModel(model_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
    setShowGrid(true);
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setSortingEnabled(false);

    QHeaderView* heading = horizontalHeader();
    heading->setSectionsClickable(false);
    heading->setSectionsMovable(false);
    heading->setHighlightSections(false);
    heading->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    heading->setSectionResizeMode(QHeaderView::Fixed);
    heading->setStretchLastSection(false);
    heading->setMinimumSectionSize(1);
    heading->setDefaultSectionSize(Twips::toPixelsX(kDefaultColumnTwips));

    // Every data row has the same height, so a million rows cost nothing to lay out.
    QHeaderView* rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    // One line of text plus 4 pixels; with word wrap off, a cell does not need more.
    rows->setDefaultSectionSize(fontMetrics().height() + 4);
    rows->setSectionsClickable(false);
    rows->setHighlightSections(false);
    // The fixed first column is really the vertical header, so hiding the header is what removes
    // the column.
    rows->setVisible(fixedFirstColumn);
    if (fixedFirstColumn) {
        rows->setFixedWidth(heading->defaultSectionSize());
    }
}

void RecordGrid::setColumnWidthTwips(int column, double twips) {
    setColumnWidth(column, Twips::toPixelsX(twips));
}

namespace {
int wholeTwipsX(int pixels) {
    return BarLayout::wholeTwips(Twips::fromPixelsX(pixels));
}
int wholeTwipsY(int pixels) {
    return BarLayout::wholeTwips(Twips::fromPixelsY(pixels));
}
} // namespace

double RecordGrid::Printed::width() const {
    return wholeTwipsX(grid_.width());
}
double RecordGrid::Printed::height() const {
    return wholeTwipsY(grid_.height());
}

int RecordGrid::Printed::fixedColumns() const {
    return grid_.fixedColumn_ ? 1 : 0;
}

int RecordGrid::Printed::columnCount() const {
    return grid_.model_->columnCount() + fixedColumns();
}

// The heading row is counted too, so an empty grid still has one row.
int RecordGrid::Printed::rowCount() const {
    return grid_.model_->rowCount() + 1;
}

// columnAt(0) is the column at the left edge of the viewport, or -1 when there is none. With a
// fixed column, a view scrolled to data column 3 gives 4, and an empty view gives 1.
int RecordGrid::Printed::leftColumn() const {
    const int first = grid_.columnAt(0);
    return (first < 0 ? 0 : first) + fixedColumns();
}

int RecordGrid::Printed::topRow() const {
    const int first = grid_.rowAt(0);
    return (first < 0 ? 0 : first) + 1;
}

int RecordGrid::Printed::columnWidth(int column) const {
    const int fixed = fixedColumns();
    if (column < fixed) {
        return wholeTwipsX(grid_.verticalHeader()->width());
    }
    return wholeTwipsX(grid_.columnWidth(column - fixed));
}

// Row 0 is the horizontal header; printed row 5 is data row 4.
int RecordGrid::Printed::rowHeight(int row) const {
    if (row < 1) {
        return wholeTwipsY(grid_.horizontalHeader()->height());
    }
    return wholeTwipsY(grid_.rowHeight(row - 1));
}

bool RecordGrid::Printed::gridLines() const {
    return grid_.showGrid();
}

bool RecordGrid::Printed::border() const {
    return grid_.frameShape() != QFrame::NoFrame;
}

std::string RecordGrid::Printed::text(int row, int column) {
    const int fixed = fixedColumns();
    // Tested before the heading row, so the corner cell is blank as well.
    if (column < fixed) {
        return {};
    }
    if (row < 1) {
        return grid_.model_->headerData(column - fixed, Qt::Horizontal).toString().toStdString();
    }
    // The cell read becomes the current one, without scrolling the grid.
    const QModelIndex cell = grid_.model_->index(row - 1, column - fixed);
    // A view with auto scroll on follows its current cell, which would shift topRow() and
    // leftColumn() while a page is being printed. The former setting is put back afterwards, and
    // NoUpdate leaves the user's selection alone.
    const bool scrolls = grid_.hasAutoScroll();
    grid_.setAutoScroll(false);
    grid_.selectionModel()->setCurrentIndex(cell, QItemSelectionModel::NoUpdate);
    grid_.setAutoScroll(scrolls);
    return grid_.model_->text(row - 1, column - fixed).toStdString();
}

} // namespace corvane::reports
