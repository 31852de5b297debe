/*
 * Runs a window that lists records, opens the details of a chosen one and prints the list. The
 * constructor builds the widgets from the design, and Form_Load opens the record source and fills
 * the grid, so it must run before a row can be opened or printed. Resize events lead to
 * Form_Resize, which places the button bar. Printing draws the same page either on the default
 * printer or, if there is none or it fails, on a PDF file the user agrees to.
 */
#include "reports/RecordList.h"

#include "app/DataSource.h"
#include "app/Program.h"
#include "app/Twips.h"
#include "reports/BarLayout.h"
#include "reports/GridPrint.h"
#include "reports/PdfPrinter.h"
#include "reports/Printer.h"
#include "reports/RecordGrid.h"
#include "reports/fRecordDetails.h"

#include <QPushButton>
#include <QResizeEvent>

namespace corvane::reports {

using app::Platform;
using app::Twips;

RecordList::RecordList(app::Program& program, Design design)
    : app::Window(program), design_(std::move(design)) {
    setWindowTitle(design_.caption);
    // Qt holds back the resize event of a hidden window until it is shown, so Form_Resize finds
    // the buttons that are only created further down.
    resize(Twips::size(kClientWidth, kClientHeight));

    Data1 = new app::DataSource("Data1", design_.recordSource, this);

    Grid1 = new RecordGrid(false, this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Twips::place(Grid1, 240, 120, 3975, 4215);
    // A row is activated by Enter and by a double click.
    connect(Grid1, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        handle([this, row = index.row()] { Grid1_DblClick(row); });
    });

    Picture1 = new QWidget(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    auto button = [this](const QString& name, const QString& caption, double left,
                         std::function<void()> handler) {
        QPushButton* b = addButton(name, caption, std::move(handler), Picture1);
        Twips::place(b, left, 0, kButtonWidth, kBarHeight);
        return b;
    };
    cmdReturn = button(design_.returnName, QStringLiteral("&Return"), design_.returnLeft,
                       [this] { cmdReturn_Click(); });
    cmdPrint = button(QStringLiteral("cmdPrint"), QStringLiteral("&Print"), design_.printLeft,
                      [this] { cmdPrint_Click(); });
    cmdExit = button(QStringLiteral("cmdExit"), QStringLiteral("E&xit"), design_.exitLeft,
                     [this] { cmdExit_Click(); });

    centreOnScreen();
}

void RecordList::Form_Load() {
    Data1->setDatabaseName(program().state().databasePath);
    // Set before the recordset, so that a failure in the first reads already reaches the program's
    // error path.
    Grid1->records().setFailureHandler([this](const std::exception& e) { program().fail(e); });
    Grid1->records().setRecordset(Data1->open());
    // The widths come after the recordset because a header ignores a width given for a column it
    // does not have yet.
    for (std::size_t c = 0; c < design_.columnWidths.size(); ++c) {
        Grid1->setColumnWidthTwips(static_cast<int>(c), design_.columnWidths[c]);
    }
}

void RecordList::Grid1_DblClick(int row) {
    // The key is taken from column 0, so a design's query has to select the key first.
    const QString key = Grid1->records().text(row, 0);
    fRecordDetails::open(program(), key.toStdString(), design_.list);
}

void RecordList::resizeEvent(QResizeEvent* event) {
    app::Window::resizeEvent(event);
    handle([this] { Form_Resize(); });
}

void RecordList::Form_Resize() {
    // The bar keeps to the bottom edge across the whole width; the grid stays as designed.
    const int barPixels = Twips::toPixelsY(kBarHeight);
    // At 96 dots per inch a pixel is 15 twips: the design height of 5235 is 349 pixels and the
    // bar's 495 is 33, which puts the bar at y = 316.
    Picture1->setGeometry(0, height() - barPixels, width(), barPixels);

    BarLayout::Input in;
    // Read after setGeometry, so the layout works from the bar's new size. BarLayout calculates in
    // twips, hence the conversion of each pixel value and back again below. Return keeps its left
    // edge and only takes the new height.
    in.barHeight = Twips::fromPixelsY(Picture1->height());
    in.clientWidth = Twips::fromPixelsX(width());
    in.returnLeft = Twips::fromPixelsX(cmdReturn->x());
    in.printWidth = Twips::fromPixelsX(cmdPrint->width());
    in.exitWidth = Twips::fromPixelsX(cmdExit->width());
    const BarLayout bar = BarLayout::of(in);
    const int h = Twips::toPixelsY(bar.height);
    for (QPushButton* b : {cmdReturn, cmdPrint, cmdExit}) {
        b->resize(b->width(), h);
    }
    cmdExit->move(Twips::toPixelsX(bar.exitLeft), cmdExit->y());
    cmdPrint->move(Twips::toPixelsX(bar.printLeft), cmdPrint->y());
}

void RecordList::cmdReturn_Click() {
    app::Program& p = program();
    p.showResults();
    // Showing the results can end the program; the window is closed here only if it did not.
    if (!p.ended()) {
        close();
    }
}

void RecordList::Grid_Print(Printer& printer) {
    RecordGrid::Printed grid(*Grid1);
    GridPrint::print(grid, printer, design_.title);
}

void RecordList::cmdPrint_Click() {
    // A null printer means none is set up, so nothing is drawn before the PDF is offered.
    std::unique_ptr<Printer> printer = program().platform().defaultPrinter();
    if (printer == nullptr) {
        offerPdf(QStringLiteral("No printer is set up on this computer."));
        return;
    }
    Grid_Print(*printer);
    if (!printer->endDoc()) {
        QString reason = QStringLiteral("The page could not be printed.");
        if (!printer->failure().empty()) {
            // The printer's own words follow the general sentence, as in "The page could not be
            // printed. The printer reported an error."
            reason += ' ' + QString::fromStdString(printer->failure());
        }
        offerPdf(reason);
    }
}

void RecordList::offerPdf(const QString& reason) {
    Platform& platform = program().platform();
    Platform::Message ask;
    ask.text = reason + QStringLiteral(" Do you want to save the page as a PDF file instead?");
    ask.icon = Platform::Icon::Question;
    ask.buttons = Platform::Buttons::YesNo;
    ask.defaultAnswer = Platform::Answer::Yes;
    if (platform.message(this, ask) != Platform::Answer::Yes) {
        return;
    }
    const std::optional<QString> path = platform.saveFile(
        this, QStringLiteral("Save Page as PDF"), QStringLiteral("PDF files (*.pdf)"),
        QString::fromStdString(design_.title) + QStringLiteral(".pdf"));
    // An empty path means no file was chosen, and nothing is printed.
    if (!path) {
        return;
    }
    // The page is drawn again from the start, as nothing of the first attempt is reused. A failure
    // here ends in a warning and not in another offer.
    PdfPrinter pdf(*path);
    Grid_Print(pdf);
    if (!pdf.endDoc()) {
        Platform::Message failed;
        failed.text = QStringLiteral("The PDF file %1 could not be written.").arg(*path);
        failed.icon = Platform::Icon::Warning;
        platform.message(this, failed);
    }
}

void RecordList::cmdExit_Click() {
    // Program and platform are fetched first, so the calls after close() do not go through the
    // window. The grid's records are closed before the program's current database, with a yield
    // after each step.
    app::Program& p = program();
    Platform& platform = p.platform();
    Grid1->records().close();
    platform.yield();
    if (p.state().currentDatabase != nullptr) {
        p.state().currentDatabase->close();
    }
    platform.yield();
    close();
    p.endProgram();
}

} // namespace corvane::reports
