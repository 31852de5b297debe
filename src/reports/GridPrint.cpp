/*
 * Prints the visible part of a grid in two passes: first the cell texts, column by column, then
 * the rulings. The text pass leaves in x and y how far it came, and the ruling pass takes the
 * extent of its lines from them. Both passes skip what is scrolled away and stop at the grid's
 * on-screen size.
 */
#include "reports/GridPrint.h"

#include <cmath>

namespace corvane::reports {

namespace {

// True when the far edge at `start + size` lies inside `limit`, compared in single precision.
bool fits(float start, int size, double limit) {
    // The comparison is strict: a column starting at 1,000 and 500 wide does not fit a limit of
    // 1,500, so it is left out whole.
    const float edge = start + static_cast<float>(size);
    return edge < static_cast<float>(limit);
}

} // namespace

int GridPrint::wholePixel(double twips) {
    // At 96 dots per inch a pixel is 15 twips; at 576 it is 2.5, which becomes 2.
    return static_cast<int>(std::nearbyint(twips)); // the default rounding mode: halves to even
}

void GridPrint::print(PrintedGrid& grid, Printer& printer, const std::string& title) {
    const int px = wholePixel(printer.pixelWidthTwips());
    const int py = wholePixel(printer.pixelHeightTwips());
    const double w = grid.width();
    const double h = grid.height();
    const int columns = grid.columnCount();
    const int rows = grid.rowCount();
    const int fixedColumns = grid.fixedColumns();
    const int fixedRows = grid.fixedRows();
    const int leftColumn = grid.leftColumn();
    const int topRow = grid.topRow();
    const bool lines = grid.gridLines();

    // The title, in the font size the printer has now.
    printer.setOrigin(kLeft, kTitleTop);
    printer.setCurrentX(4);
    printer.setCurrentY(4);
    printer.printLine(title);

    printer.setOrigin(kLeft, kGridTop);
    printer.setCurrentX(4);
    printer.setCurrentY(4);
    float left0 = printer.currentX();
    float top0 = printer.currentY();
    printer.setFontSize(kCellPoints);

    if (grid.border()) {
        // Drawn from the current position, still (4, 4) here, and one pixel smaller than the grid
        // each way. The cells then start one pixel further in, clear of the frame.
        printer.box(static_cast<float>(w - px), static_cast<float>(h - py));
        left0 += static_cast<float>(px);
        top0 += static_cast<float>(py);
    }

    // Columns and rows scrolled out of view are passed over; the fixed ones always print.
    auto nextColumn = [&](int c) { return c >= fixedColumns && c < leftColumn ? leftColumn : c; };
    // With 1 fixed row and top row 40, row 0 prints, row 1 becomes 40, and the loop goes on with
    // 41.
    auto nextRow = [&](int r) { return r >= fixedRows && r < topRow ? topRow : r; };

    float x = left0;
    float y = 0;
    for (int c = 0; c < columns; ++c) {
        c = nextColumn(c);
        // The index is tested again because the jump may have passed the last column, and the
        // width must not be asked for then.
        if (c >= columns || !fits(x, grid.columnWidth(c), w)) {
            break;
        }
        y = top0;
        for (int r = 0; r < rows; ++r) {
            r = nextRow(r);
            if (r >= rows || !fits(y, grid.rowHeight(r), h)) {
                break;
            }
            // Set for each cell, as printLine() moves the current position.
            printer.setCurrentX(x + static_cast<float>(2 * px));
            printer.setCurrentY(y + static_cast<float>(py));
            printer.printLine(grid.text(r, c));
            y += static_cast<float>(grid.rowHeight(r));
            if (lines) {
                y += static_cast<float>(py);
            }
        }
        x += static_cast<float>(grid.columnWidth(c));
        if (lines) {
            x += static_cast<float>(px);
        }
    }
    if (!lines) {
        return;
    }

    float lineX = left0;
    for (int c = 0; c < columns; ++c) {
        c = nextColumn(c);
        if (c >= columns) {
            break;
        }
        // Advances as the text pass did: from 19, a column of 1,000 puts its ruling at 1,019, and
        // with a pixel of 15 the next column starts at 1,034.
        lineX += static_cast<float>(grid.columnWidth(c));
        if (!(lineX < static_cast<float>(w))) {
            break;
        }
        printer.line(lineX, top0, 0, y - static_cast<float>(py));
        lineX += static_cast<float>(px);
    }

    float lineY = top0;
    for (int r = 0; r < rows; ++r) {
        r = nextRow(r);
        if (r >= rows) {
            break;
        }
        lineY += static_cast<float>(grid.rowHeight(r));
        if (!(lineY < static_cast<float>(h))) {
            break;
        }
        printer.line(left0, lineY, x - static_cast<float>(px), 0);
        lineY += static_cast<float>(py);
    }
}

} // namespace corvane::reports
