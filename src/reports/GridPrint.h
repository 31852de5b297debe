#pragma once

#include "reports/Printer.h"

#include <string>

namespace corvane::reports {

// A grid as the printing sees it on the screen: its size, its rows and columns with their
// sizes in whole twips, which of them are fixed, the first scrollable ones in view, and the
// texts of its cells (row 0 of a list is its heading row).
class PrintedGrid {
public:
    virtual ~PrintedGrid() = default;

    virtual double width() const = 0; // twips
    virtual double height() const = 0;
    virtual int columnCount() const = 0;
    virtual int rowCount() const = 0;
    virtual int fixedColumns() const = 0;
    virtual int fixedRows() const = 0;
    virtual int leftColumn() const = 0;            // the first scrollable column in view
    virtual int topRow() const = 0;                // the first scrollable row in view
    virtual int columnWidth(int column) const = 0; // whole twips
    virtual int rowHeight(int row) const = 0;
    virtual bool gridLines() const = 0;
    virtual bool border() const = 0;
    // The text of a cell (UTF-8); reading it makes that cell the grid's current cell.
    virtual std::string text(int row, int column) = 0;
};

// Grid_Print: one page with the title and the part of the grid in view, at its on-screen
// sizes, with the frame and the rulings. The page is left open; the caller ends the document.
//
// Page positions are single precision, as the sums compared with the grid's width and height
// are; the printer's pixel size is taken in whole twips. The row and column indexes are full
// integers, so a grid scrolled beyond row 32,767 prints the rows in view like any other.
class GridPrint {
public:
    static constexpr float kLeft = -3600;     // origin of the page, left edge
    static constexpr float kTitleTop = -1080; // origin of the title line, top edge
    static constexpr float kGridTop = -1872;  // origin of the grid, top edge
    static constexpr double kCellPoints = 10; // font size of the cells

    static void print(PrintedGrid& grid, Printer& printer, const std::string& title);
    // A device pixel size in twips rounded to whole twips, halves to even.
    static int wholePixel(double twips);
};

} // namespace corvane::reports
