/*
 * Checks window layout by numbers and records it in pictures. The geometry test builds each window
 * at a forced screen density and compares its controls with design places given in twips,
 * converted to pixels by the same formula for both densities. The two picture tests instead drive
 * a session through the program, from splash to a running comparison and from Results to History,
 * saving each window on the way. The forced density is static state shared by the whole process,
 * so it is put back before the picture tests run.
 */
#include "GuiSession.h"
#include "about/fAbout.h"
#include "app/Twips.h"
#include "app/fData.h"
#include "app/frmSplash.h"
#include "reports/PdfPrinter.h"
#include "reports/RecordGrid.h"
#include "reports/fAdded.h"
#include "reports/fChanged.h"
#include "reports/fChangedFields.h"
#include "reports/fDeleted.h"
#include "reports/fResults.h"
#include "setup/fField2.h"
#include "setup/fSetup.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <cmath>

using namespace corvane;
using namespace corvane::guitest;

namespace {

// Positions are relative to the control's parent, in twips. For the client area only width and
// height are compared; left and top are ignored.
struct Place {
    const char* control; // empty: the window's client area
    double left, top, width, height;
};

// There are 1440 twips to the inch, so 1215 twips give 81 pixels at 96 dpi and 162 at 192. Each of
// the four values is rounded by itself, never derived from another already rounded one.
QRect pixels(const Place& p, double dpi) {
    auto px = [dpi](double twips) { return static_cast<int>(std::lround(twips * dpi / 1440.0)); };
    return {px(p.left), px(p.top), px(p.width), px(p.height)};
}

// Checks each control's place within its parent, and the client area's size.
void checkPlaces(QWidget* window, const std::vector<Place>& places, double dpi) {
    // The first mismatch returns from this function, so the remaining places of that window go
    // unchecked, while the caller carries on with the next window.
    for (const Place& p : places) {
        const QRect want = pixels(p, dpi);
        if (p.control[0] == '\0') {
            // Some windows hold their controls in a child named client; where there is none the
            // window itself is measured.
            QWidget* client = window->findChild<QWidget*>(QStringLiteral("client"));
            const QSize got = client != nullptr ? client->size() : window->size();
            QVERIFY2(got == want.size(), qPrintable(window->objectName() + " client"));
            continue;
        }
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(p.control));
        QVERIFY2(control != nullptr, p.control);
        // An exact match, with no tolerance: one pixel of different rounding fails. The message
        // gives both rectangles, so the wrong edge can be read from the log.
        QVERIFY2(control->geometry() == want,
                 qPrintable(QStringLiteral("%1.%2 at %3 dpi: %4,%5 %6x%7, want %8,%9 %10x%11")
                                .arg(window->objectName(), QString::fromLatin1(p.control))
                                .arg(dpi)
                                .arg(control->x())
                                .arg(control->y())
                                .arg(control->width())
                                .arg(control->height())
                                .arg(want.x())
                                .arg(want.y())
                                .arg(want.width())
                                .arg(want.height())));
    }
}

} // namespace

// How the windows look: their sizes and places in twips at two screen densities, and a picture
// of each.
class WindowLookTest : public QObject {
    Q_OBJECT
private slots:
    // Each row runs the test below once. At 96 dpi a pixel is 15 twips and at 192 dpi 7.5, so a
    // place that was scaled by a fixed factor would pass at most one of them.
    void placesFollowTheTwipsAtEachDensity_data() {
        QTest::addColumn<double>("dpi");
        QTest::newRow("96 dpi") << 96.0;
        QTest::newRow("192 dpi") << 192.0;
    }
    void placesFollowTheTwipsAtEachDensity() {
        QFETCH(double, dpi);
        // Must come before the windows are built, so that they are laid out at this density.
        app::Twips::setDpiForTests(dpi);
        GuiSession s("geometry");
        checkPlaces(new app::frmSplash(*s.program),
                    {{"", 0, 0, 5040, 2520},
                     {"Label1", 0, 480, 5040, 600},
                     {"Label2", 0, 1260, 5040, 300},
                     {"Label3", 0, 1740, 5040, 300}},
                    dpi);
        // The left edge of cmdOK shows why pixels are not simply doubled: 1733 twips are 115.53
        // pixels at 96 dpi, rounded to 116, but 231.07 at 192 dpi, rounded to 231 and not 232.
        checkPlaces(new app::fData(*s.program),
                    {{"", 0, 0, 4680, 1680},
                     {"lblData", 120, 240, 4440, 495},
                     {"cmdOK", 1733, 960, 1215, 375}},
                    dpi);
        checkPlaces(new setup::fSetup(*s.program),
                    {{"", 0, 0, 5400, 3120},
                     {"Label4", 0, 120, 5400, 255},
                     {"Label1", 240, 480, 2280, 255},
                     {"tTable1", 240, 780, 2280, 315},
                     {"Label2", 2880, 480, 2280, 255},
                     {"tTable2", 2880, 780, 2280, 315},
                     {"Label3", 1560, 1320, 2280, 255},
                     {"tIndexF", 1560, 1620, 2280, 315},
                     {"cmdOK", 240, 2400, 1215, 495},
                     {"cmdCancel", 3945, 2400, 1215, 495}},
                    dpi);
        // There is no entry for the client area, so only the places of the controls are held fixed
        // here, not the size of the window.
        checkPlaces(new setup::fField2(*s.program),
                    {{"DBGrid1", 600, 360, 10695, 7095},
                     {"KeyFld", 240, 5040, 2055, 315},
                     {"ChgFld", 240, 5400, 2055, 315},
                     {"cmdOk", 5520, 7560, 1215, 495},
                     {"Label1", 5040, 3360, 1335, 255}},
                    dpi);
        checkPlaces(new about::fAbout(*s.program),
                    {{"", 0, 0, 5730, 3660},
                     {"picIcon", 240, 240, 720, 720},
                     {"lblTitle", 1200, 240, 4290, 480},
                     {"lblVersion", 1200, 780, 4290, 255},
                     {"lblDescription", 1200, 1140, 4290, 1170},
                     {"lblDisclaimer", 240, 2640, 3870, 825},
                     {"cmdOK", 4320, 2640, 1260, 375},
                     {"cmdSysInfo", 4320, 3120, 1260, 375}},
                    dpi);
        checkPlaces(new reports::fResults(*s.program),
                    {{"", 0, 0, 4680, 3570},
                     {"ChgCmd", 600, 240, 3375, 495},
                     {"cmdDeleted", 600, 840, 3375, 495},
                     {"cmdAdd", 600, 1440, 3375, 495},
                     {"cmdHistory", 600, 2040, 3375, 495},
                     {"cmdExit", 600, 2640, 3375, 495}},
                    dpi);
        // The button bar's buttons lie in the bar, at their design places.
        checkPlaces(new reports::fAdded(*s.program),
                    {{"", 0, 0, 4470, 5235},
                     {"Grid1", 240, 120, 3975, 4215},
                     {"cmdReturn", 240, 0, 855, 495}},
                    dpi);
        checkPlaces(new reports::fDeleted(*s.program),
                    {{"", 0, 0, 4470, 5235},
                     {"Grid1", 240, 120, 3975, 4215},
                     {"cmdReturn", 240, 0, 855, 495}},
                    dpi);
        checkPlaces(
            new reports::fChanged(*s.program),
            {{"", 0, 0, 4470, 5235}, {"Grid1", 240, 120, 3975, 4215}, {"cmdOK", 360, 0, 855, 495}},
            dpi);
        checkPlaces(new reports::fChangedFields(*s.program),
                    {{"", 0, 0, 4680, 6195},
                     {"MSFlexGrid1", 120, 240, 4335, 5295},
                     {"cmdReturn", 1560, 5640, 1575, 495}},
                    dpi);
        // Reached even after a mismatch, because the failing checks return from checkPlaces and
        // not from this test.
        app::Twips::setDpiForTests(0);
    }

    void picturesOfEveryWindow() {
        GuiSession s("screenshots");
        // A path of the same look on every machine, for Database Selection's label.
        const QString folder = QDir::tempPath() + QStringLiteral("/corvane-screenshots");
        QDir().mkpath(folder);
        const QString copy = s.copyGenerated("compare-basic.mdb");
        s.databasePath = folder + QStringLiteral("/compare-basic.mdb");
        // QFile::copy refuses to overwrite, and this folder outlives the session, so a copy from
        // an earlier run has to go first.
        QFile::remove(s.databasePath);
        QVERIFY(QFile::copy(copy, s.databasePath));
        // The copy takes over the permissions of its source; the program needs to write its work
        // tables into this file.
        QFile(s.databasePath).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // The answer has to be waiting before the program starts and asks for a database.
        s.platform.openFileAnswers.push_back(s.databasePath);
        s.program->start();
        QWidget* splash = s.window(QStringLiteral("frmSplash"));
        QVERIFY(splash != nullptr);
        saveScreenshot(splash, QStringLiteral("frmSplash"));
        // Shortened only after the splash has been pictured; doing it earlier could let the window
        // close first.
        splash->findChild<QTimer*>(QStringLiteral("Timer1"))->setInterval(10);
        QTRY_VERIFY(s.window(QStringLiteral("fData")) != nullptr);
        QWidget* data = s.window(QStringLiteral("fData"));
        QTRY_COMPARE(data->findChild<QLabel*>(QStringLiteral("lblData"))->text(), s.databasePath);
        saveScreenshot(data, QStringLiteral("fData"));

        click(data->findChild<QPushButton*>(QStringLiteral("cmdOK")));
        QWidget* setup = s.window(QStringLiteral("fSetup"));
        QVERIFY(setup != nullptr);
        type(setup->findChild<QComboBox*>(QStringLiteral("tTable1")),
             QStringLiteral("CustomersNew"));
        type(setup->findChild<QComboBox*>(QStringLiteral("tTable2")),
             QStringLiteral("CustomersOld"));
        type(setup->findChild<QComboBox*>(QStringLiteral("tIndexF")), QStringLiteral("CustID"));
        saveScreenshot(setup, QStringLiteral("fSetup"));

        // Taken while Table Names is still open, then closed again, so that the comparison goes on
        // from the same window.
        s.program->showAbout();
        saveScreenshot(s.window(QStringLiteral("fAbout")), QStringLiteral("fAbout"));
        s.window(QStringLiteral("fAbout"))->close();

        click(setup->findChild<QPushButton*>(QStringLiteral("cmdOK")));
        settle();
        QWidget* field = s.window(QStringLiteral("fField2"));
        QVERIFY(field != nullptr);
        auto* view = field->findChild<QTableView*>(QStringLiteral("DBGrid1"));
        // Row 2 and column 4 count from zero: the third row, fifth column. The click goes to the
        // viewport because visualRect gives viewport coordinates.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualRect(view->model()->index(2, 4)).center());
        saveScreenshot(field, QStringLiteral("fField2"));

        bool taken = false;
        // The comparison runs inside the click below, so its progress can be pictured only from
        // this callback, which is called while the run yields. The flag limits it to one picture,
        // at the first yield that shows the wanted status.
        s.platform.onYield = [&] {
            auto* status = field->findChild<QLabel*>(QStringLiteral("lblProgress"));
            if (!taken && s.window(QStringLiteral("fField2")) != nullptr &&
                status->text() == QStringLiteral("Writing the results")) {
                taken = true;
                saveScreenshot(field, QStringLiteral("fField2-running"));
            }
        };
        click(field->findChild<QPushButton*>(QStringLiteral("cmdOk")));
        // The callback refers to locals that are destroyed before the session, so it is removed as
        // soon as the run is over.
        s.platform.onYield = nullptr;
        // Without this the test would pass even if the awaited status text never appeared and no
        // picture was saved.
        QVERIFY(taken);
    }

    // Results with its counts, each list, History and the page Print makes; then Results with
    // the empty captions.
    void picturesOfResultsListsAndHistory() {
        GuiSession s("report-screenshots");
        s.copyGenerated("compare-basic.mdb");
        QVERIFY(s.runComparison("CustomersNew", "CustomersOld", "CustID"));
        reports::fResults* results = s.showResults();
        saveScreenshot(results, QStringLiteral("results"));

        QTest::mouseClick(results->ChgCmd, Qt::LeftButton);
        auto* changed = s.open<reports::fChanged>();
        saveScreenshot(changed, QStringLiteral("list-changed"));
        QTest::mouseClick(changed->cmdReturn, Qt::LeftButton);

        // The window is requested from the session each time instead of keeping the pointer from
        // before the list was opened.
        QTest::mouseClick(s.results()->cmdDeleted, Qt::LeftButton);
        auto* deleted = s.open<reports::fDeleted>();
        saveScreenshot(deleted, QStringLiteral("list-deleted"));
        QTest::mouseClick(deleted->cmdReturn, Qt::LeftButton);

        QTest::mouseClick(s.results()->cmdAdd, Qt::LeftButton);
        auto* added = s.open<reports::fAdded>();
        saveScreenshot(added, QStringLiteral("list-added"));

        // The page Print makes of this list, rendered at 100 dpi.
        if (!QStandardPaths::findExecutable("pdftoppm").isEmpty()) {
            const QString pdf = s.scratchFile("page.pdf");
            reports::PdfPrinter printer(pdf);
            added->Grid_Print(printer);
            QVERIFY(printer.endDoc());
            const QString page = screenshotFolder() + QStringLiteral("/printed-page");
            QProcess render;
            render.start("pdftoppm", {"-r", "100", "-png", "-singlefile", pdf, page});
            QVERIFY(render.waitForFinished(60000) && render.exitCode() == 0);
            const QImage picture(page + QStringLiteral(".png"));
            QVERIFY(!picture.isNull());
            // This picture is also written into the source tree, so running the test replaces the
            // one in the documentation. The old file is removed first because the copy would
            // otherwise fail.
            const QString docs =
                QStringLiteral(CORVANE_SOURCE_DIR "/docs/screenshots/printed-page.png");
            QFile::remove(docs);
            QVERIFY(QFile::copy(page + QStringLiteral(".png"), docs));
        }
        QTest::mouseClick(added->cmdReturn, Qt::LeftButton);

        // History takes this date from the input prompt, so it must be queued before the button is
        // clicked.
        s.platform.inputAnswers = {QStringLiteral("3/15/2024")};
        QTest::mouseClick(s.results()->cmdHistory, Qt::LeftButton);
        saveScreenshot(s.open<reports::fChangedFields>(), QStringLiteral("history"));

        s.execute("DELETE * FROM tChange;");
        s.execute("DELETE * FROM tAddDelete;");
        // The rows were deleted behind the program's back; restarting makes Results open on the
        // emptied tables rather than on a window built earlier.
        s.restart();
        saveScreenshot(s.showResults(), QStringLiteral("results-empty"));
    }
};

QTEST_MAIN(WindowLookTest)
#include "WindowLookTest.moc"
