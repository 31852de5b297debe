/*
 * Runs one comparison of two fixture tables, then clicks through Results, the changed, deleted and
 * added lists and History, saving a PNG of each window as it appears. The order matters: the
 * pictures come from a single session, and the two result tables are emptied only at the end, for
 * the picture of Results with nothing to show. Where pdftoppm is installed, the printed page of
 * the added list is rendered as well.
 */
#include "ResultsChain.h"
#include "reports/PdfPrinter.h"
#include "reports/RecordGrid.h"
#include "reports/fAdded.h"
#include "reports/fChanged.h"
#include "reports/fChangedFields.h"
#include "reports/fDeleted.h"
#include "reports/fResults.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvane;
using guitest::openWindowOf;
using guitest::ResultsChain;

// Pictures of the windows and of a printed page, for the documentation: written to the folder
// CORVANE_SCREENSHOTS names (docs/screenshots), else to a folder of the test's own.
class ScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        folder_ = qEnvironmentVariable("CORVANE_SCREENSHOTS");
        if (folder_.isEmpty()) {
            folder_ = scratch_.path();
        }
        QVERIFY(QDir().mkpath(folder_));
    }

    void windows() {
        ResultsChain chain("screenshots");
        QVERIFY(chain.run("CustomersNew", "CustomersOld", "CustID"));
        chain.showResults();
        auto* results = qobject_cast<reports::fResults*>(chain.program.results());
        save(results, "results.png");

        QTest::mouseClick(results->ChgCmd, Qt::LeftButton);
        auto* changed = openWindowOf<reports::fChanged>();
        QVERIFY(changed != nullptr);
        save(changed, "list-changed.png");
        QTest::mouseClick(changed->cmdReturn, Qt::LeftButton);

        // Results is asked for again after each list closes, so no step relies on the earlier
        // pointer still being valid.
        results = qobject_cast<reports::fResults*>(chain.program.results());
        QTest::mouseClick(results->cmdDeleted, Qt::LeftButton);
        auto* deleted = openWindowOf<reports::fDeleted>();
        QVERIFY(deleted != nullptr);
        save(deleted, "list-deleted.png");
        QTest::mouseClick(deleted->cmdReturn, Qt::LeftButton);

        results = qobject_cast<reports::fResults*>(chain.program.results());
        QTest::mouseClick(results->cmdAdd, Qt::LeftButton);
        auto* added = openWindowOf<reports::fAdded>();
        QVERIFY(added != nullptr);
        save(added, "list-added.png");

        // The page Print makes of this list, rendered at 100 dpi.
        if (!QStandardPaths::findExecutable("pdftoppm").isEmpty()) {
            // The PDF goes to the scratch folder even when the pictures go elsewhere, so only the
            // PNG lands beside them.
            const QString pdf = scratch_.filePath("page.pdf");
            reports::PdfPrinter printer(pdf);
            added->Grid_Print(printer);
            QVERIFY(printer.endDoc());
            QProcess render;
            // With -singlefile no page number is added to the name, so the check below can expect
            // exactly printed-page.png.
            render.start("pdftoppm",
                         {"-r", "100", "-png", "-singlefile", pdf, folder_ + "/printed-page"});
            QVERIFY(render.waitForFinished(60000) && render.exitCode() == 0);
            QVERIFY(!QImage(folder_ + "/printed-page.png").isNull());
        }
        QTest::mouseClick(added->cmdReturn, Qt::LeftButton);

        results = qobject_cast<reports::fResults*>(chain.program.results());
        // Queued before the click, because the click handler runs to its end before mouseClick
        // returns.
        chain.platform.inputAnswers = {QStringLiteral("3/15/2024")};
        QTest::mouseClick(results->cmdHistory, Qt::LeftButton);
        auto* history = openWindowOf<reports::fChangedFields>();
        QVERIFY(history != nullptr);
        save(history, "history.png");
        history->close();
        results->close();

        chain.execute("DELETE * FROM tChange;");
        chain.execute("DELETE * FROM tAddDelete;");
        chain.showResults();
        save(chain.program.results(), "results-empty.png");
        chain.program.results()->close();
    }

private:
    // A failed check returns from this helper only: the test is marked as failed, but windows()
    // goes on with its next step.
    void save(QWidget* window, const char* name) {
        QVERIFY(window != nullptr);
        QApplication::processEvents();
        const QPixmap picture = window->grab();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(folder_ + '/' + name));
    }

    // Removes its folder when the test object is destroyed, so pictures written there do not
    // outlast the run.
    QTemporaryDir scratch_;
    QString folder_;
};

QTEST_MAIN(ScreenshotsTest)
#include "ScreenshotsTest.moc"
