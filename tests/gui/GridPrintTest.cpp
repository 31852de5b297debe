/*
 * Checks how a grid is printed, first as numbers and then on real pages. GridPrint::print walks a
 * PrintedGrid and calls a Printer, so a fake grid and a printer that records its calls let exact
 * positions, in twips, be compared as text. Later tests run a comparison in a GuiSession, open a
 * list of results and print it: into the recorder, into a PDF that is rendered and probed at
 * single points, and by the window's print button with no printer, a failing one and the system
 * default. pdftoppm and pdftotext read the PDFs back.
 */
#include "reports/GridPrint.h"
#include "GuiSession.h"
#include "app/Twips.h"
#include "reports/PdfPrinter.h"
#include "reports/QtPrinter.h"
#include "reports/RecordGrid.h"
#include "reports/fAdded.h"
#include "reports/fChanged.h"
#include "reports/fResults.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

using namespace corvane;
using reports::GridPrint;
using reports::PrintedGrid;
using reports::Printer;

namespace {

// Writes down every call, with page positions as whole numbers where they are whole.
class RecordingPrinter final : public Printer {
public:
    // One size serves both directions: 2.4 twips a pixel is 600 dpi (1440 / 600), 4.8 is 300 dpi.
    explicit RecordingPrinter(double pixelTwips) : pixel_(pixelTwips) {}

    // Entries stand in the order of the calls. Positions are written as passed; the origin has its
    // own entry and is not added to them.
    QStringList calls;
    double pixelWidthTwips() const override { return pixel_; }
    double pixelHeightTwips() const override { return pixel_; }
    void setOrigin(float left, float top) override {
        calls << QStringLiteral("origin %1 %2").arg(left).arg(top);
    }
    void setCurrentX(float x) override { x_ = x; }
    void setCurrentY(float y) override { y_ = y; }
    float currentX() const override { return x_; }
    float currentY() const override { return y_; }
    // After the text the position goes to x 0, 200 twips further down, a made-up line height. A
    // text printed without setting its position first would therefore show up at x 0.
    void printLine(const std::string& text) override {
        calls << QStringLiteral("text %1 %2 %3").arg(x_).arg(y_).arg(QString::fromStdString(text));
        x_ = 0;
        y_ += 200;
    }
    void setFontSize(double points) override { calls << QStringLiteral("font %1").arg(points); }
    void box(float width, float height) override {
        calls << QStringLiteral("box %1 %2 %3 %4").arg(x_).arg(y_).arg(width).arg(height);
    }
    void line(float x, float y, float width, float height) override {
        calls << QStringLiteral("line %1 %2 %3 %4").arg(x).arg(y).arg(width).arg(height);
    }
    // The entry makes it visible who ends the document: the lists expected in walk() have no
    // "end", so print() leaves that to its caller.
    bool endDoc() override {
        calls << QStringLiteral("end");
        return true;
    }

private:
    double pixel_;
    float x_ = 0;
    float y_ = 0;
};

// A grid given by its numbers; cell texts are "r,c" unless set.
struct FakeGrid final : PrintedGrid {
    // The defaults are one column of 3840 twips and three rows of 240, row 0 being the heading, in
    // a grid of 3975 by 4215. Each case changes just the numbers it is about.
    double w = 3975;
    double h = 4215;
    std::vector<int> widths = {3840};
    std::vector<int> heights = {240, 240, 240};
    int fixedCols = 0;
    int fixedRowsCount = 1;
    int left = 0;
    int top = 1;
    bool lines = true;
    bool frame = true;
    std::map<std::pair<int, int>, std::string> texts;
    std::pair<int, int> current{-1, -1};

    double width() const override { return w; }
    double height() const override { return h; }
    int columnCount() const override { return static_cast<int>(widths.size()); }
    int rowCount() const override { return static_cast<int>(heights.size()); }
    int fixedColumns() const override { return fixedCols; }
    int fixedRows() const override { return fixedRowsCount; }
    int leftColumn() const override { return left; }
    int topRow() const override { return top; }
    // at() throws when the walk asks for a column or row the grid does not have, so a step past
    // the end cannot go unnoticed.
    int columnWidth(int c) const override { return widths.at(static_cast<std::size_t>(c)); }
    int rowHeight(int r) const override { return heights.at(static_cast<std::size_t>(r)); }
    bool gridLines() const override { return lines; }
    bool border() const override { return frame; }
    // Reading a text makes its cell the current one, so a test can see where the walk ended.
    std::string text(int r, int c) override {
        current = {r, c};
        auto found = texts.find({r, c});
        return found != texts.end() ? found->second : std::to_string(r) + "," + std::to_string(c);
    }
};

QStringList printed(FakeGrid& grid, double pixelTwips, const char* title = "Added Records") {
    RecordingPrinter printer(pixelTwips);
    GridPrint::print(grid, printer, title);
    return printer.calls;
}

// The darkest value (0 black .. 255 white) within `radius` pixels of a point.
int darkest(const QImage& image, int x, int y, int radius = 1) {
    // Starts at white and skips points outside the image. Radius 1 looks at 9 pixels, which allows
    // for a line that rounding puts one pixel off; radius 0 looks at the point alone.
    int found = 255;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            if (image.valid(x + dx, y + dy)) {
                found = std::min(found, qGray(image.pixel(x + dx, y + dy)));
            }
        }
    }
    return found;
}

// A program's output; empty when it failed.
std::optional<QString> run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    // waitForFinished() is also false when the program could not be started. A missing program,
    // one that needs more than 60 seconds, a crash and a non-zero exit code therefore all give no
    // value.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

bool inCi() {
    // Just the exact value true counts. With it, a missing tool or printer fails a test that is
    // otherwise skipped.
    return qgetenv("CI") == "true";
}

} // namespace

// The tests with a session keep to an order that matters: copy the database, run the comparison,
// make any change to its tables, show the results, click the button that opens a list, then print.
// Each has its own GuiSession, so none depends on what another left behind.
class GridPrintTest : public QObject {
    Q_OBJECT
private slots:
    // Fixes a screen pixel at 15 twips (1440 / 96) whatever the screen, so widths read back from
    // real grids come out the same everywhere.
    void initTestCase() { app::Twips::setDpiForTests(96); }

    void walk_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("600 dpi: the frame from (4, 4), cells two pixels in, rulings");
        QTest::newRow("300 dpi: pixels of 5 twips");
        QTest::newRow("scrolled: the heading row, then the first row in view");
        QTest::newRow("far edges reaching W and H exactly are not printed");
        QTest::newRow("no grid lines: no gaps, no rulings");
        QTest::newRow("no border: no frame, cells from (4, 4)");
        QTest::newRow("scrolled columns with a fixed first column");
    }

    // The page as a list of calls, for the cases of the walk.
    void walk() {
        // The opening words of the tag choose the branch. The colon in "scrolled:" keeps that case
        // apart from the scrolled columns, which the final else takes; a new tag needs a branch of
        // its own before it.
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        FakeGrid grid;
        QStringList expected;
        // Common to the full lists: the title at (4, 4) from an origin 1080 twips down, then the
        // origin at 1872, which puts the grid 792 twips below the title, and the font at 10
        // points.
        const QStringList head = {"origin -3600 -1080", "text 4 4 Added Records",
                                  "origin -3600 -1872", "font 10"};
        if (name.startsWith("600 dpi")) {
            expected = head;
            // A pixel of 2.4 twips counts as 2. The frame is that much smaller than the grid: 3975
            // - 2 and 4215 - 2. Cells start inside it at 4 + 2 = 6, and a text sits two pixels in
            // and one down, at (10, 8). Rows are 240 + 2 apart, giving 250 and 492. Rulings follow
            // each cell: across at 6 + 3840 = 3846, down at 6 + 240 = 246, then 488 and 730. A
            // ruling's length equals the position of the last ruling that crosses it, 730 or 3846.
            expected << "box 4 4 3973 4213"
                     << "text 10 8 0,0"
                     << "text 10 250 1,0"
                     << "text 10 492 2,0"
                     << "line 3846 6 0 730"
                     << "line 6 246 3846 0"
                     << "line 6 488 3846 0"
                     << "line 6 730 3846 0";
            QCOMPARE(printed(grid, 2.4), expected);
            QCOMPARE(grid.current, std::make_pair(2, 0)); // the last cell printed
        } else if (name.startsWith("300 dpi")) {
            expected = head;
            // 4.8 counts as 5, which takes the place of 2 throughout: the frame is 3970 by 4210,
            // the first cell starts at 4 + 5 = 9, its text at 9 + 10 = 19 and 9 + 5 = 14, and rows
            // are 245 apart.
            expected << "box 4 4 3970 4210"
                     << "text 19 14 0,0"
                     << "text 19 259 1,0"
                     << "text 19 504 2,0"
                     << "line 3849 9 0 739"
                     << "line 9 249 3849 0"
                     << "line 9 494 3849 0"
                     << "line 9 739 3849 0";
            QCOMPARE(printed(grid, 4.8), expected);
        } else if (name.startsWith("scrolled:")) {
            grid.heights = std::vector<int>(10, 240);
            grid.top = 7;
            // Rows 1 to 6 are passed over without leaving a gap: row 7 stands right under the
            // heading, at 250. The filter drops the title, which is at x 4.
            const QStringList calls = printed(grid, 2.4);
            QCOMPARE(calls.filter("text 10").join('|'),
                     QStringLiteral("text 10 8 0,0|text 10 250 7,0|text 10 492 8,0|"
                                    "text 10 734 9,0"));
        } else if (name.startsWith("far edges")) {
            grid.frame = false;
            grid.lines = false;
            grid.w = 1004; // 4 + 500 + 500 reaches W exactly
            grid.h = 1004;
            grid.widths = {500, 500, 500};
            grid.heights = {250, 250, 250, 250, 250};
            expected = head;
            // A cell has to end before the grid's edge. Row 3 would end at 4 + 4 * 250 = 1004, so
            // rows 0 to 2 remain, in column 0 alone.
            expected << "text 8 6 0,0"
                     << "text 8 256 1,0"
                     << "text 8 506 2,0";
            QCOMPARE(printed(grid, 2.4), expected);
            // One twip less on the far edge and the last column and row print.
            grid.widths = {500, 499};
            grid.heights = {250, 250, 250, 249};
            const QStringList calls = printed(grid, 2.4);
            // The last cell now ends at 1003 both ways, and its text is at 4 + 500 + 4 = 508 and 4
            // + 750 + 2 = 756.
            QVERIFY(calls.contains("text 508 756 3,1"));
        } else if (name.startsWith("no grid lines")) {
            grid.lines = false;
            expected = head;
            // With no rulings, no pixel is kept free between cells, so rows are 240 apart instead
            // of 242.
            expected << "box 4 4 3973 4213"
                     << "text 10 8 0,0"
                     << "text 10 248 1,0"
                     << "text 10 488 2,0";
            QCOMPARE(printed(grid, 2.4), expected);
        } else if (name.startsWith("no border")) {
            grid.frame = false;
            expected = head;
            // Without the frame's pixel the first cell starts at 4 instead of 6, and texts and
            // rulings all move by 2.
            expected << "text 8 6 0,0"
                     << "text 8 248 1,0"
                     << "text 8 490 2,0"
                     << "line 3844 4 0 728"
                     << "line 4 244 3844 0"
                     << "line 4 486 3844 0"
                     << "line 4 728 3844 0";
            QCOMPARE(printed(grid, 2.4), expected);
        } else {
            grid.fixedCols = 1;
            grid.widths = {300, 1000, 1000, 1000};
            grid.heights = {240, 240};
            grid.left = 2;
            // Column 1 is scrolled out, so column 2 follows the fixed one at 10 + 300 + 2 = 312
            // and column 3 at 312 + 1000 + 2 = 1314. The order of the entries shows that the walk
            // goes down one column before starting the next. mid(1) drops the title.
            const QStringList calls = printed(grid, 2.4);
            QCOMPARE(calls.filter("text").mid(1).join('|'),
                     QStringLiteral("text 10 8 0,0|text 10 250 1,0|text 312 8 0,2|"
                                    "text 312 250 1,2|text 1314 8 0,3|text 1314 250 1,3"));
        }
    }

    // A text longer than its cell goes to the printer whole.
    void longTextIsNotClipped() {
        FakeGrid grid;
        grid.widths = {300, 300};
        grid.texts[{1, 0}] = "a key much longer than its cell";
        QVERIFY(printed(grid, 2.4).contains("text 10 250 a key much longer than its cell"));
    }

    // A list scrolled down prints its heading row, then the rows from the first one in view,
    // only as many as the grid shows; the last cell printed becomes the current one.
    void scrolledListPrintsTheRowsInView() {
        guitest::GuiSession chain("print-scrolled");
        chain.copyGenerated("compare-basic.mdb");
        QVERIFY(chain.runComparison("CustomersNew", "CustomersOld", "CustID"));
        chain.showResults();
        QTest::mouseClick(chain.results()->ChgCmd, Qt::LeftButton);
        auto* list = chain.open<reports::fChanged>();
        QVERIFY(list != nullptr);
        list->Grid1->verticalScrollBar()->setValue(10);
        QCOMPARE(list->Grid1->rowAt(0), 10);
        reports::RecordGrid::Printed grid(*list->Grid1);
        // The printed grid counts the heading as row 0, so a model row is one higher here: row 10
        // is 11, and 30 records make 31 rows.
        QCOMPARE(grid.topRow(), 11);
        QCOMPARE(grid.leftColumn(), 0);
        QCOMPARE(grid.rowCount(), 31);
        QCOMPARE(grid.columnCount(), 2);
        // At 15 twips a pixel, 1930 is 128.7 pixels; rounded to 129 that is 1935 twips.
        QCOMPARE(grid.columnWidth(0), 1935); // 1930 twips made whole pixels, read back

        RecordingPrinter printer(2.4);
        list->Grid_Print(printer);
        // x 10 belongs to the first column, so there is one entry for each printed row, the
        // heading first. The title at x 4 is left out.
        const QStringList texts = printer.calls.filter(QRegularExpression("^text 10 "));
        QVERIFY(texts.size() > 3);
        QVERIFY(texts[0].endsWith(" KeyValue"));
        const QAbstractItemModel& rows = *list->Grid1->model();
        QVERIFY(texts[1].endsWith(' ' + rows.index(10, 0).data().toString()));
        // Only rows that end inside the grid's height: fewer than the grid has below row 10,
        // the last one ending above H, the next one would not.
        const int shown = static_cast<int>(texts.size()) - 1;
        QVERIFY(shown < 20);
        // The third word of an entry is the text's y, which lies one pixel, 2 twips, below the top
        // of its cell.
        const float lastTop = texts.back().section(' ', 2, 2).toFloat() - 2;
        QVERIFY(lastTop + grid.rowHeight(shown) < grid.height());
        // The next row would start 2 twips after this one ends and finish one height further down,
        // at or past the grid's edge.
        QVERIFY(lastTop + 2 * grid.rowHeight(shown) + 2 >= grid.height());
        // The walk ends in the second column of the last printed row, and that cell becomes the
        // current one.
        QCOMPARE(list->Grid1->currentIndex(), rows.index(10 + shown - 1, 1));
        QCOMPARE(list->Grid1->rowAt(0), 10); // printing did not scroll
        QVERIFY(printer.calls.contains(
            QStringLiteral("text 4 4 Changed Records"))); // the window's own title
        list->close();
    }

    // The page of a list window through QPrinter into a PDF, rendered: the frame's corner and
    // the first ruling where the numbers put them, and the texts whole.
    void pageThroughQPrinter() {
        if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) {
            if (inCi()) {
                QFAIL("pdftoppm (poppler-utils) is missing");
            }
            QSKIP("pdftoppm (poppler-utils) is not installed");
        }
        guitest::GuiSession chain("print-pdf");
        chain.copyGenerated("compare-basic.mdb");
        QVERIFY(chain.runComparison("CustomersNew", "CustomersOld", "CustID"));
        // Changed after the comparison and before the results are shown, so the list opens with
        // the long text in it.
        chain.execute("UPDATE tAddDelete SET KeyValue = 'a key far longer than its own cell "
                      "in the grid' WHERE KeyValue = '501';");
        chain.showResults();
        QTest::mouseClick(chain.results()->cmdAdd, Qt::LeftButton);
        auto* list = chain.open<reports::fAdded>();
        QVERIFY(list != nullptr);

        QTemporaryDir dir;
        const QString pdf = dir.filePath("page.pdf");
        if (qEnvironmentVariableIsSet("CORVANE_KEEP_PDF")) {
            dir.setAutoRemove(false);
            qDebug() << "PDF:" << pdf;
        }
        auto qprinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
        qprinter->setOutputFormat(QPrinter::PdfFormat);
        qprinter->setOutputFileName(pdf);
        // 600 dpi gives the 2.4 twips of the first case in walk(). With margins of 0, positions on
        // the page count from the paper's edge.
        qprinter->setResolution(600);
        qprinter->setPageSize(QPageSize(QPageSize::Letter));
        qprinter->setPageMargins(QMarginsF(0, 0, 0, 0));
        reports::QtPrinter printer(std::move(qprinter));
        QCOMPARE(GridPrint::wholePixel(printer.pixelWidthTwips()), 2);
        list->Grid_Print(printer);
        // The document must be ended before another program reads the file.
        QVERIFY(printer.endDoc());

        const QString png = dir.filePath("page");
        // At the printer's own 600 dpi one image pixel is one printer pixel, and with
        // anti-aliasing off a thin line stays dark instead of turning grey. -singlefile leaves the
        // page number out of the name, so the image is page.png.
        QVERIFY(run("pdftoppm", {"-r", "600", "-aa", "no", "-aaVector", "no", "-png", "-singlefile",
                                 pdf, png}));
        // 8.5 by 11 inches at 600 dpi is 5100 by 6600 pixels, about 135 million bytes at 4 bytes a
        // pixel. The limit is given in megabytes; an image above it is refused and page would be
        // null.
        QImageReader::setAllocationLimit(512); // a Letter page at 600 dpi
        QImage page(png + ".png");
        QVERIFY(!page.isNull());
        // The frame's top left: 3604 and 1876 twips from the printable area's edges, at 2.4
        // twips a pixel.
        const int cornerX = qRound(3604 / 2.4);
        // The sums are 3600 + 4 and 1872 + 4, the grid's origin plus the frame's offset in walk(),
        // which come to pixel 1502 across and 782 down.
        const int cornerY = qRound(1876 / 2.4);
        QVERIFY2(darkest(page, cornerX, cornerY) < 128, "no frame corner");
        QVERIFY(darkest(page, cornerX - 12, cornerY - 12, 3) > 200); // outside: white
        QVERIFY(darkest(page, cornerX + 600, cornerY) < 128);        // the top edge
        QVERIFY(darkest(page, cornerX, cornerY + 600) < 128);        // the left edge
        // With radius 0 the probe stays clear of the edge 3 pixels away, even if rounding moves
        // that edge by one.
        QVERIFY(darkest(page, cornerX - 3, cornerY + 600, 0) > 200); // and nothing left of it

        // The ruling under the heading row: left0 + the heading's height, a pixel below.
        reports::RecordGrid::Printed grid(*list->Grid1);
        // 1872 is the origin, 4 the frame's offset and 2 the frame's own pixel; the heading's
        // height then leads to its ruling. Probing at the middle of the column keeps away from the
        // frame and the vertical ruling.
        const double rulingY = 1872 + 4 + 2 + grid.rowHeight(0);
        const double middleX = 3600 + 4 + 2 + grid.columnWidth(0) / 2.0;
        QVERIFY2(darkest(page, qRound(middleX / 2.4), qRound(rulingY / 2.4)) < 128,
                 "no ruling under the heading row");
        // The column's right ruling.
        const double rulingX = 3600 + 4 + 2 + grid.columnWidth(0);
        QVERIFY2(darkest(page, qRound(rulingX / 2.4), qRound((1872 + 1000) / 2.4)) < 128,
                 "no ruling right of the column");

        const QString text = run("pdftotext", {"-layout", pdf, "-"}).value_or("");
        QVERIFY(text.contains("Added Records"));
        QVERIFY(text.contains("KeyValue"));
        QVERIFY(text.contains("a key far longer than its own cell in the grid"));
        list->close();
    }

    // No printer: the user is told and may save the page as a PDF; the program goes on.
    void noPrinterOffersPdf() {
        guitest::GuiSession chain("no-printer");
        chain.copyGenerated("compare-basic.mdb");
        QVERIFY(chain.runComparison("PartsNew", "PartsOld", "PartNo"));
        chain.showResults();
        QTest::mouseClick(chain.results()->cmdAdd, Qt::LeftButton);
        auto* list = chain.open<reports::fAdded>();
        QVERIFY(list != nullptr);
        QTemporaryDir dir;
        const QString pdf = dir.filePath("added.pdf");
        if (qEnvironmentVariableIsSet("CORVANE_KEEP_PDF")) {
            dir.setAutoRemove(false);
            qDebug() << "PDF:" << pdf;
        }
        // Both answers are needed before the click: Yes for the offer, and the path for the file
        // dialog that follows it.
        chain.platform.answers = {app::Platform::Answer::Yes};
        chain.platform.saveFileAnswers = {pdf};
        QTest::mouseClick(list->cmdPrint, Qt::LeftButton);
        QCOMPARE(chain.platform.messages.size(), std::size_t{1});
        QVERIFY(chain.platform.messages[0].message.text.startsWith("No printer is set up"));
        QVERIFY(chain.platform.messages[0].message.buttons == app::Platform::Buttons::YesNo);
        QCOMPARE(chain.platform.saveFileSuggestions, std::vector<QString>{"Added Records.pdf"});
        QVERIFY(QFileInfo(pdf).size() > 0);
        if (!QStandardPaths::findExecutable("pdftotext").isEmpty()) {
            QVERIFY(run("pdftotext", {pdf, "-"}).value_or("").contains("Added Records"));
        }
        QVERIFY(!chain.program->ended());

        // A printer that fails: the same offer; declined, nothing else happens.
        chain.platform.messages.clear();
        // The program asks this function for a printer during the click below, so the captured dir
        // has to be alive until then.
        chain.platform.printer = [&] {
            // A file in a folder that does not exist: the page cannot start.
            auto bad = std::make_unique<QPrinter>();
            bad->setOutputFormat(QPrinter::PdfFormat);
            bad->setOutputFileName(dir.filePath("missing/folder/x.pdf"));
            return std::make_unique<reports::QtPrinter>(std::move(bad));
        };
        chain.platform.answers = {app::Platform::Answer::No};
        QTest::mouseClick(list->cmdPrint, Qt::LeftButton);
        QCOMPARE(chain.platform.messages.size(), std::size_t{1});
        QVERIFY(
            chain.platform.messages[0].message.text.startsWith("The page could not be printed"));
        // Just the messages were cleared, so the one suggestion is still that of the first print:
        // after No, the file dialog was not opened again.
        QCOMPARE(chain.platform.saveFileSuggestions.size(), std::size_t{1});
        QVERIFY(!chain.program->ended());
        QVERIFY(list->isVisible());
        list->close();
    }

    // Print on the system's default printer, CUPS's PDF printer: the page lands as a PDF in
    // the printer's output folder with the title in it.
    void printsOnTheDefaultPrinter() {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull()) {
            if (inCi()) {
                QFAIL("no default printer: scripts/start-cups.sh sets up CUPS's PDF printer");
            }
            QSKIP("no CUPS printer is reachable (run scripts/start-cups.sh as root to set up "
                  "CUPS's PDF printer as the default)");
        }
        QStringList folders = {QDir::homePath() + "/PDF", "/var/spool/cups-pdf/ANONYMOUS"};
        if (qEnvironmentVariableIsSet("CORVANE_CUPS_PDF_DIR")) {
            folders.prepend(qEnvironmentVariable("CORVANE_CUPS_PDF_DIR"));
        }
        auto pdfs = [&] {
            QStringList found;
            for (const QString& folder : folders) {
                for (const QFileInfo& f : QDir(folder).entryInfoList({"*.pdf"}, QDir::Files)) {
                    // The time of the last change is part of the entry, so a file written again
                    // under an old name counts as new.
                    found << f.absoluteFilePath() + '@' +
                                 QString::number(f.lastModified().toMSecsSinceEpoch());
                }
            }
            return found;
        };
        // Taken before printing, since the new page is recognised by its absence from this list.
        const QStringList before = pdfs();

        guitest::GuiSession chain("cups");

        chain.copyGenerated("compare-basic.mdb");
        QVERIFY(chain.runComparison("PartsNew", "PartsOld", "PartNo"));
        chain.platform.printer = [] { return reports::QtPrinter::systemDefault(); };
        chain.showResults();
        QTest::mouseClick(chain.results()->cmdAdd, Qt::LeftButton);
        auto* list = chain.open<reports::fAdded>();
        QVERIFY(list != nullptr);
        QTest::mouseClick(list->cmdPrint, Qt::LeftButton);
        QVERIFY2(chain.platform.messages.empty(),
                 qPrintable(chain.platform.messageTexts().join('\n')));

        QString printedPdf;
        // CUPS does its work in other processes after the click has returned, so the folders are
        // listed again and again for up to 30 seconds. The path, without its time, is kept for the
        // check of the text.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& entry : pdfs()) {
                    if (!before.contains(entry)) {
                        printedPdf = entry.section('@', 0, 0);
                        return true;
                    }
                }
                return false;
            }(),
            30000);
        // cups-pdf writes the file, then closes it: wait for the text to be readable.
        QTRY_VERIFY_WITH_TIMEOUT(
            run("pdftotext", {printedPdf, "-"}).value_or("").contains("Added Records"), 10000);
        list->close();
    }
};

QTEST_MAIN(GridPrintTest)
#include "GridPrintTest.moc"
