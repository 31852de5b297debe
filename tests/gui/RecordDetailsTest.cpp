/*
 * Runs a real table comparison on a fixture database and checks that the Record Details window
 * shows the right fields and values of one record. Most tests share one compared copy, made once
 * before the first of them, and open the window directly with a key and the result list it came
 * from. The last test goes the long way: it runs its own comparison in a GuiSession and reaches
 * the window by mouse and keyboard from the record lists. Grid column 0 holds field names and the
 * columns after it hold values.
 */
#include "GuiSession.h"
#include "TestPaths.h"
#include "TestPlatform.h"
#include "app/Program.h"
#include "engine/CompareModule.h"
#include "reports/RecordGrid.h"
#include "reports/fAdded.h"
#include "reports/fChanged.h"
#include "reports/fRecordDetails.h"
#include "reports/fResults.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QTableWidget>
#include <QtTest>

#include <cstdlib>
#include <filesystem>

using corvane::app::Program;
using corvane::engine::ResultList;
using corvane::guitest::TestPlatform;
using corvane::reports::fRecordDetails;

namespace {

// Answers Ok to whatever the engine reports, so the comparison runs to its end with no window to
// ask.
struct Quiet : corvane::engine::CompareReporter {
    Answer message(const Message&) override { return Answer::Ok; }
};

// A copy of compare-basic.mdb with CustomersNew compared to CustomersOld on CustID, the
// catalogue's marks unchanged, as the windows run it.
std::string comparedCopy(const char* name) {
    // The run stores its results in the database itself, so it works on a copy and leaves the
    // shared fixture as it was.
    auto path = corvane::test::copyFixture(
                    corvane::test::fixturesDir() / "generated" / "compare-basic.mdb", name)
                    .string();
    Quiet reporter;
    corvane::engine::CompareModule module(reporter);
    module.databaseSelectionOk(path);
    module.tableNamesOk("CustomersNew", "CustomersOld", "CustID");
    auto result = module.fieldCompareOk(std::string("CustID"), std::string("Altered"));
    // An empty result is tested first, since reading ran through it would not be valid.
    if (!result || !result->ran) {
        // QVERIFY returns from its function without a value, so it cannot be used in one that
        // returns a string; qFatal ends the whole test program instead.
        qFatal("the comparison did not run");
    }
    return path;
}

// Reads one column from top to bottom, so an index in the returned list is also the row number in
// the grid. Needs an item in each cell of that column.
QStringList column(QTableWidget* grid, int c) {
    QStringList out;
    for (int r = 0; r < grid->rowCount(); ++r) {
        out << grid->item(r, c)->text();
    }
    return out;
}

// Picks rows by the flag kept under Qt::UserRole, not by the sign in the label. Comparing the
// returned labels with text that ends in the sign therefore checks that flag and sign agree.
QStringList markedFields(QTableWidget* grid) {
    QStringList out;
    for (int r = 0; r < grid->rowCount(); ++r) {
        if (grid->item(r, 0)->data(Qt::UserRole).toBool()) {
            out << grid->item(r, 0)->text();
        }
    }
    return out;
}

} // namespace

// The Record Details window opened straight after a run, as Enter or a double click on a row of
// each record list opens it.
class RecordDetailsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the tests, which then only open windows on the compared copy.
    void initTestCase() { path_ = comparedCopy("RecordDetailsGui"); }

    void changedRecordShowsEveryComparedFieldWithTheDifferingOnesMarked() {
        TestPlatform platform;
        Program program(platform);
        program.state().databasePath = path_;
        // Closing may delete the window, and a QPointer turns null when that happens, so the check
        // after Escape can still ask about it.
        QPointer<fRecordDetails> w = fRecordDetails::open(program, "26", ResultList::Changed);
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Record Details"));
        QCOMPARE(w->Grid1->columnCount(), 3);
        QCOMPARE(w->Grid1->horizontalHeaderItem(1)->text(),
                 QStringLiteral("Table 1 (CustomersNew)"));
        QCOMPARE(w->Grid1->horizontalHeaderItem(2)->text(),
                 QStringLiteral("Table 2 (CustomersOld)"));
        QCOMPARE(w->Grid1->rowCount(), 9); // every compared field
        QCOMPARE(markedFields(w->Grid1),
                 QStringList({"Joined  \u2260", "Notes  \u2260", "Code  \u2260"}));
        // The comparison of marked fields above has already shown that this label exists, so
        // indexOf cannot give -1 here.
        const int joined = static_cast<int>(column(w->Grid1, 0).indexOf("Joined  \u2260"));
        // The two values lie one second apart. Midnight is shown as a date alone, while the last
        // second of the day before keeps its time.
        QCOMPARE(w->Grid1->item(joined, 1)->text(), QStringLiteral("1/1/2000"));
        QCOMPARE(w->Grid1->item(joined, 2)->text(), QStringLiteral("12/31/1999 11:59:59 PM"));
        const int notes = static_cast<int>(column(w->Grid1, 0).indexOf("Notes  \u2260"));
        QCOMPARE(w->Grid1->item(notes, 2)->text(), QStringLiteral("(Null)"));
        // Unmarked rows show the same value on both sides.
        const int name = static_cast<int>(column(w->Grid1, 0).indexOf("Name"));
        QCOMPARE(w->Grid1->item(name, 1)->text(), w->Grid1->item(name, 2)->text());
        // Three of the nine rows carry the mark, the same numbers as in the checks above.
        QVERIFY(w->lblRecord->text().contains("3 of 9"));

        // The grid gets the focus first, so this also shows that it does not keep Escape from
        // closing the window.
        w->Grid1->setFocus();
        QTest::keyClick(w->Grid1, Qt::Key_Escape);
        QVERIFY(w.isNull() || !w->isVisible());
        QVERIFY(platform.messages.empty());
    }

    void longMemoIsShortenedInTheGridAndWholeInItsTooltip() {
        TestPlatform platform;
        Program program(platform);
        program.state().databasePath = path_;
        fRecordDetails* w = fRecordDetails::open(program, "158", ResultList::Changed);
        QVERIFY(w);
        const int notes = static_cast<int>(column(w->Grid1, 0).indexOf("Notes  \u2260"));
        // With no such row, item() would return null and the loop below would read through it.
        QVERIFY(notes >= 0);
        for (int c : {1, 2}) {
            QTableWidgetItem* cell = w->Grid1->item(notes, c);
            // The cell text must be short and end in an ellipsis, while the tooltip keeps all 6000
            // characters of the memo.
            QVERIFY(cell->text().size() < 100);
            QVERIFY(cell->text().endsWith(QChar(0x2026)));
            QCOMPARE(cell->toolTip().size(), 6000);
        }
        // The difference may lie beyond the shortened part, so the whole texts are what must
        // differ.
        QVERIFY(w->Grid1->item(notes, 1)->toolTip() != w->Grid1->item(notes, 2)->toolTip());
        w->close();
    }

    void addedAndDeletedRecordsShowTheWholeRecord() {
        // A record found in one table only is shown with the field names and a single value
        // column, headed by the table that has it.
        struct Case {
            const char* key;
            ResultList list;
            QString header;
            int fields;
        };
        for (const Case& c : {Case{"501", ResultList::Added, "Table 1 (CustomersNew)", 9},
                              Case{"38", ResultList::Deleted, "Table 2 (CustomersOld)", 10}}) {
            // Each case in a program of its own: closing the last window ends the program.
            TestPlatform platform;
            Program program(platform);
            program.state().databasePath = path_;
            fRecordDetails* w = fRecordDetails::open(program, c.key, c.list);
            QVERIFY(w);
            QCOMPARE(w->Grid1->columnCount(), 2);
            QCOMPARE(w->Grid1->horizontalHeaderItem(1)->text(), c.header);
            QCOMPARE(w->Grid1->rowCount(), c.fields); // Table 2 has Altered too
            // The key field comes first, so row 0 must show the key the window was opened with.
            QCOMPARE(w->Grid1->item(0, 1)->text(), QString::fromLatin1(c.key));
            // With no second side to compare with, no field may be marked as differing.
            QVERIFY(markedFields(w->Grid1).isEmpty());
            QCOMPARE(w->Grid1->editTriggers(), QAbstractItemView::NoEditTriggers);
            w->close();
        }
    }

    void screenshot() {
        TestPlatform platform;
        Program program(platform);
        program.state().databasePath = path_;
        fRecordDetails* w = fRecordDetails::open(program, "26", ResultList::Changed);
        QVERIFY(w);
        w->resize(760, 360);
        // Lets the resize and the painting take effect before the picture is taken.
        QCoreApplication::processEvents();
        corvane::guitest::saveScreenshot(w, QStringLiteral("record-details"));
        w->close();
    }

    // From the lists: a double click on a row of Conflicting Records, Enter on a row of Added
    // Records.
    void opensFromTheListsByDoubleClickAndEnter() {
        using namespace corvane::guitest;
        GuiSession session("RecordDetailsFromLists");
        session.copyGenerated("compare-basic.mdb");
        QVERIFY(session.runComparison("CustomersNew", "CustomersOld", "CustID"));
        auto* results = session.showResults();
        QVERIFY(results != nullptr);
        click(results->ChgCmd);
        settle();
        auto* changed = session.open<corvane::reports::fChanged>();
        QVERIFY(changed != nullptr);
        // Row 2 is used rather than the first, so a window that ignored the clicked row would show
        // another key. The key is read before the details open.
        const QString key = changed->Grid1->records().text(2, 0);
        // visualRect gives viewport coordinates, which is why the mouse events go to the viewport
        // and not to the grid.
        const QRect cell = changed->Grid1->visualRect(changed->Grid1->model()->index(2, 0));
        // A double click as the user makes it: the first click, then the second.
        QTest::mouseClick(changed->Grid1->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(changed->Grid1->viewport(), Qt::LeftButton, {}, cell.center());
        settle();
        auto* details = session.open<fRecordDetails>();
        QVERIFY(details != nullptr);
        QVERIFY(details->lblRecord->text().contains(key));
        QCOMPARE(details->Grid1->columnCount(), 3);
        details->close();
        settle();

        click(changed->cmdReturn);
        settle();
        // Return brings up a new Results window, so the earlier pointer must not be used again.
        results = session.results();
        QVERIFY(results != nullptr);
        click(results->cmdAdd);
        settle();
        auto* added = session.open<corvane::reports::fAdded>();
        QVERIFY(added != nullptr);
        added->Grid1->setFocus();
        // Return acts on the current row, so one is set before the key is sent.
        added->Grid1->setCurrentIndex(added->Grid1->model()->index(0, 0));
        QTest::keyClick(added->Grid1, Qt::Key_Return);
        settle();
        details = session.open<fRecordDetails>();
        QVERIFY(details != nullptr);
        QVERIFY(details->lblRecord->text().contains(added->Grid1->records().text(0, 0)));
        QCOMPARE(details->Grid1->columnCount(), 2);
        QVERIFY(session.platform.messages.empty());
    }

private:
    std::string path_;
};

// The test class is declared in this source file, so the code moc makes for it has to be included
// after it, or the program would not link.
QTEST_MAIN(RecordDetailsTest)
#include "RecordDetailsTest.moc"
