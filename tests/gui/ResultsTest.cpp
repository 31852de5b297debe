/*
 * Drives the Results window, its three record lists and the History window over result tables
 * written by real comparisons. Each test starts a GuiSession on its own copy of compare-basic.mdb,
 * runs a comparison, then clicks from Results to a list and back, checking captions, rows, layout,
 * hourglass order and what is left in the database at the end. Going to a list closes Results and
 * Return makes a new one, so the tests fetch the window pointer again after each return. Closing
 * the last window ends the program, and a test that goes on after that calls restart first.
 */
#include "GuiSession.h"
#include "TestPaths.h"
#include "app/RecordsetModel.h"
#include "app/Twips.h"
#include "reports/RecordGrid.h"
#include "reports/fAdded.h"
#include "reports/fChanged.h"
#include "reports/fChangedFields.h"
#include "reports/fDeleted.h"
#include "reports/fResults.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QtTest>

using namespace corvane;
using corvane::guitest::click;
using corvane::guitest::GuiSession;
using reports::fAdded;
using reports::fChanged;
using reports::fChangedFields;
using reports::fDeleted;
using reports::fResults;

namespace {

// Sorts its own copy and leaves the caller's list alone. Used where the set of rows matters and
// their order does not; duplicates still count.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

} // namespace

// The Results window and the record lists over the result tables of real runs.
class ResultsTest : public QObject {
    Q_OBJECT
private slots:
    // At 96 dpi one pixel is 1440 / 96 = 15 twips, which the fixed pixel numbers below rely on:
    // 495 twips are 33 pixels and 855 are 57.
    void initTestCase() { app::Twips::setDpiForTests(96); }

    // Each pair of compare-basic: the captions, then each list through its button, and back.
    void captionsAndListsOfEachPair() {
        for (const QJsonValue& pairValue : guitest::expectedPairs()) {
            const QJsonObject pair = pairValue.toObject();
            const QString name = pair["table1"].toString();
            // A session for each pair, named after its first table, keeps the results of one run
            // out of the next.
            guitest::GuiSession chain(("captions-" + name).toStdString());
            chain.copyGenerated("compare-basic.mdb");
            QVERIFY(chain.runComparison(name.toStdString(), pair["table2"].toString().toStdString(),
                                        pair["key1"].toString().toStdString()));
            chain.showResults();
            fResults* window = chain.results();
            QVERIFY(window != nullptr);
            QCOMPARE(window->windowTitle(), QStringLiteral("Results"));
            const QJsonObject counts = pair["counts"].toObject();
            // The ampersand belongs to the button text and marks the access key, so it is part of
            // what is compared.
            QCOMPARE(window->ChgCmd->text(),
                     QString::number(counts["changed"].toInt()) + " &Changed Records");
            QCOMPARE(window->cmdDeleted->text(),
                     QString::number(counts["deleted"].toInt()) + " &Deleted Records");
            QCOMPARE(window->cmdAdd->text(),
                     QString::number(counts["added"].toInt()) + " &Added Records");
            // A button with a count of zero would be disabled, so this also needs each pair to
            // have rows in all three categories.
            QVERIFY(window->ChgCmd->isEnabled() && window->cmdDeleted->isEnabled() &&
                    window->cmdAdd->isEnabled());

            // The changed list has a row for each differing field, not for each record. Key and
            // field name are joined by a tab, the form in which modelRows gives a row.
            QStringList changed;
            for (const QJsonValue& c : pair["changed"].toArray()) {
                changed << guitest::expectedKey(c.toObject()["key"]) + '\t' +
                               c.toObject()["field"].toString();
            }
            click(window->ChgCmd);
            auto* list = chain.open<fChanged>();
            QVERIFY(list != nullptr);
            // Unlike the History window, a record list takes the place of Results.
            QVERIFY(!window->isVisible());
            QCOMPARE(list->windowTitle(), QStringLiteral("Conflicting Records"));
            QCOMPARE(list->cmdReturn->objectName(), QStringLiteral("cmdOK"));
            const QAbstractItemModel& rows = *list->Grid1->model();
            QCOMPARE(rows.headerData(0, Qt::Horizontal).toString(), QStringLiteral("KeyValue"));
            QCOMPARE(rows.headerData(1, Qt::Horizontal).toString(), QStringLiteral("FieldName"));
            QCOMPARE(list->Grid1->columnWidth(0), app::Twips::toPixelsX(1930));
            QCOMPARE(list->Grid1->columnWidth(1), app::Twips::toPixelsX(1930));
            QCOMPARE(sorted(guitest::modelRows(rows)), sorted(changed));
            // The lists only read: no cell takes an edit.
            QVERIFY(!(rows.flags(rows.index(0, 0)) & Qt::ItemIsEditable));
            const QString first = rows.index(0, 0).data().toString();
            // The flag only keeps the view from starting an edit. setData can be called without
            // it, so the model itself must refuse and leave the value as it was.
            QVERIFY(!list->Grid1->model()->setData(rows.index(0, 0), QStringLiteral("edited")));
            QCOMPARE(rows.index(0, 0).data().toString(), first);

            // Return: a new Results window, counted afresh.
            click(list->cmdReturn);
            QVERIFY(!list->isVisible());
            window = chain.results();
            QVERIFY(window != nullptr && window->isVisible());

            // Deleted and added records differ in button, window and title, but both lists have a
            // single key column, so one loop checks both.
            for (const char* kind : {"deleted", "added"}) {
                const bool deleted = QByteArray(kind) == "deleted";
                QStringList keys;
                for (const QJsonValue& k : pair[kind].toArray()) {
                    keys << guitest::expectedKey(k);
                }
                click(deleted ? window->cmdDeleted : window->cmdAdd);
                QVERIFY(!window->isVisible());
                // The two branches have different pointer types, so one is cast to the shared base
                // to give the conditional expression a single type.
                reports::RecordList* shown =
                    deleted ? static_cast<reports::RecordList*>(chain.open<fDeleted>())
                            : chain.open<fAdded>();
                QVERIFY(shown != nullptr);
                QCOMPARE(shown->windowTitle(), deleted ? QStringLiteral("Deleted Records")
                                                       : QStringLiteral("Added Records"));
                QCOMPARE(shown->Grid1->model()->columnCount(), 1);
                QCOMPARE(shown->Grid1->model()->headerData(0, Qt::Horizontal).toString(),
                         QStringLiteral("KeyValue"));
                QCOMPARE(shown->Grid1->columnWidth(0), app::Twips::toPixelsX(3840));
                QCOMPARE(sorted(guitest::modelRows(*shown->Grid1->model())), sorted(keys));
                click(shown->cmdReturn);
                window = chain.results();
                QVERIFY(window != nullptr && window->isVisible());
            }
            // Checked before the close below, because closing the last window ends the program. Up
            // to here, moving between windows must not have done so.
            QVERIFY(!chain.program->ended());
            window->close();
        }
    }

    // Empty categories disable their buttons; a single record has no singular; more than
    // 32,767 rows are counted as they are; Return recounts what changed meanwhile.
    void captionsFollowTheTables() {
        guitest::GuiSession chain("captions-follow");
        chain.copyGenerated("compare-basic.mdb");
        QVERIFY(chain.runComparison("CustomersNew", "CustomersOld", "CustID"));
        // Leaves the changes of key 22 alone, which the caption must count as 1.
        chain.execute("DELETE * FROM tChange WHERE KeyValue <> '22';");
        // Deleted and added records share this table, so emptying it clears both categories at
        // once.
        chain.execute("DELETE * FROM tAddDelete;");
        chain.showResults();
        fResults* window = chain.results();
        QCOMPARE(window->ChgCmd->text(), QStringLiteral("1 &Changed Records"));
        QCOMPARE(window->cmdDeleted->text(), QStringLiteral("No deleted records"));
        QCOMPARE(window->cmdAdd->text(), QStringLiteral("No added records"));
        QVERIFY(window->ChgCmd->isEnabled());
        QVERIFY(!window->cmdDeleted->isEnabled() && !window->cmdAdd->isEnabled());

        // Behind the list's back the tables change; Return shows the new counts.
        click(window->ChgCmd);
        auto* list = chain.open<fChanged>();
        QVERIFY(list != nullptr);
        chain.execute("DELETE * FROM tChange;");
        // Both rows have Deleted set to Yes, so they raise the deleted count from 0 to 2 and leave
        // the added count at 0.
        chain.execute("INSERT INTO tAddDelete (KeyValue, Deleted) VALUES ('900', Yes);");
        chain.execute("INSERT INTO tAddDelete (KeyValue, Deleted) VALUES ('901', Yes);");
        click(list->cmdReturn);
        window = chain.results();
        QCOMPARE(window->ChgCmd->text(), QStringLiteral("No records changed"));
        QVERIFY(!window->ChgCmd->isEnabled());
        QCOMPARE(window->cmdDeleted->text(), QStringLiteral("2 &Deleted Records"));
        QVERIFY(window->cmdDeleted->isEnabled());
        // These two buttons do not depend on the counts and stay usable when a category is empty.
        QVERIFY(window->cmdHistory->isEnabled() && window->cmdExit->isEnabled());
        QCOMPARE(window->cmdHistory->text(), QStringLiteral("&History"));
        QCOMPARE(window->cmdExit->text(), QStringLiteral("E&xit"));

        // Nothing at all: three disabled buttons, at the next start of the program.
        chain.execute("DELETE * FROM tAddDelete;");
        chain.restart();
        chain.showResults();
        window = chain.results();
        QCOMPARE(window->ChgCmd->text(), QStringLiteral("No records changed"));
        QCOMPARE(window->cmdDeleted->text(), QStringLiteral("No deleted records"));
        QCOMPARE(window->cmdAdd->text(), QStringLiteral("No added records"));
        QVERIFY(!window->ChgCmd->isEnabled() && !window->cmdDeleted->isEnabled() &&
                !window->cmdAdd->isEnabled());

        // Beyond a 16-bit count.
        {
            // The block ends the life of this second database object before the program starts
            // again on the same file.
            auto db = db::Database::open(chain.databasePath.toStdString());
            // One transaction holds all the inserts, so they are committed together and not one by
            // one.
            db->beginTrans();
            for (int i = 0; i < 33000; ++i) {
                // Deleted is No, so these rows count as added records. Their 33,000 exceeds
                // 32,767, the largest signed 16-bit number.
                db->execute("INSERT INTO tAddDelete (KeyValue, Deleted) VALUES ('" +
                            std::to_string(i) + "', No);");
            }
            db->commitTrans();
        }
        chain.restart();
        chain.showResults();
        window = chain.results();
        QCOMPARE(window->cmdAdd->text(), QStringLiteral("33000 &Added Records"));

        // The list holds more rows than the grid keeps read: every row still reads as the
        // table holds it, going down and back up again.
        click(window->cmdAdd);
        auto* added = chain.open<fAdded>();
        QVERIFY(added != nullptr);
        const QAbstractItemModel& rows = *added->Grid1->model();
        QCOMPARE(rows.rowCount(), 33000);
        // Guards the point of this test: if the grid could keep all rows at once, the reads below
        // would never need a block to be fetched again. Should the block constants grow, the row
        // count here must grow too.
        QVERIFY(33000 > app::RecordsetModel::kBlockRows *
                            static_cast<int>(app::RecordsetModel::kBlocksKept));
        QStringList all = guitest::modelRows(rows);
        QStringList want;
        // The keys are the texts 0 to 32999. Both sides are sorted as text, so 10 comes before 2
        // in each and the lists still match.
        for (int i = 0; i < 33000; ++i) {
            want << QString::number(i);
        }
        QCOMPARE(sorted(all), sorted(want));
        // Goes from the last row upwards in steps of 97, from row 32999 to row 19, and expects the
        // value the first pass read there. A block fetched again for the wrong rows would show up
        // here.
        for (int r = 32999; r >= 0; r -= 97) {
            QCOMPARE(rows.index(r, 0).data().toString(), all[r]);
        }
    }

    // Alt and the access key press the count buttons, and so does Enter on the button that has
    // the focus, as in every window of the program.
    void accessKeysOpenTheLists() {
        guitest::GuiSession chain("access-keys");
        chain.copyGenerated("compare-basic.mdb");
        QVERIFY(chain.runComparison("PartsNew", "PartsOld", "PartNo"));
        chain.showResults();
        fResults* window = chain.results();
        window->activateWindow();
        // Qt delivers shortcuts to the active window only, so the key must not be sent before the
        // window is active.
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The caption marks the A of Added, so Alt+A is its access key.
        QTest::keyClick(window, Qt::Key_A, Qt::AltModifier);
        // An access key presses its button as a click the user sees.
        QTRY_VERIFY(chain.open<fAdded>() != nullptr);
        auto* added = chain.open<fAdded>();
        QCOMPARE(added->Grid1->model()->rowCount(), 3);

        click(added->cmdReturn);
        window = chain.results();
        QVERIFY(window != nullptr);
        window->cmdDeleted->setFocus();
        // Qt by itself lets Return press a push button only when it is a default or auto-default
        // one, so the focused button is tested on its own.
        QTest::keyClick(window->cmdDeleted, Qt::Key_Return);
        QTRY_VERIFY(chain.open<fDeleted>() != nullptr);
        QCOMPARE(chain.open<fDeleted>()->Grid1->model()->rowCount(), 4);
    }

    // The hourglass is up while the changed records load and Results closes after; for the
    // deleted and added records it is back to the arrow before the list loads.
    void hourglassOrder() {
        guitest::GuiSession chain("hourglass");
        chain.copyGenerated("compare-basic.mdb");
        QVERIFY(chain.runComparison("CustomersNew", "CustomersOld", "CustID"));
        chain.showResults();
        fResults* window = chain.results();
        // Both flags start at the failing value, so a callback that never runs fails the test.
        bool listLoadedWhenArrowCame = false;
        bool resultsOpenWhenArrowCame = false;
        // Called at each change of the pointer, which lets the test see which windows exist at
        // that moment and not only after the click is over.
        chain.platform.onHourglass = [&](bool on) {
            if (!on) {
                auto* list = chain.open<fChanged>();
                // The list must already hold its 30 rows when the arrow returns; its mere
                // existence is not enough.
                listLoadedWhenArrowCame = list != nullptr && list->Grid1->model()->rowCount() == 30;
                resultsOpenWhenArrowCame = window->isVisible();
            }
        };
        click(window->ChgCmd);
        // Exactly one change to the hourglass and one back, with no flicker between.
        QCOMPARE(chain.platform.hourglassChanges, (std::vector<bool>{true, false}));
        QVERIFY(listLoadedWhenArrowCame);
        QVERIFY(resultsOpenWhenArrowCame); // Results was still closing
        QVERIFY(!chain.platform.hourglass());
        click(chain.open<fChanged>()->cmdReturn);

        for (int which = 0; which < 2; ++which) {
            window = chain.results();
            // The record of changes grows over the whole session, so it is emptied to hold only
            // those of the next click.
            chain.platform.hourglassChanges.clear();
            // Starts at true, the failing value here, since the list must not exist yet when the
            // arrow comes.
            bool listExistedWhenArrowCame = true;
            chain.platform.onHourglass = [&](bool on) {
                if (!on) {
                    listExistedWhenArrowCame =
                        chain.open<fDeleted>() != nullptr || chain.open<fAdded>() != nullptr;
                }
            };
            click(which == 0 ? window->cmdDeleted : window->cmdAdd);
            QCOMPARE(chain.platform.hourglassChanges, (std::vector<bool>{true, false}));
            QVERIFY(!listExistedWhenArrowCame);
            QVERIFY(!chain.platform.hourglass());
            reports::RecordList* list =
                which == 0 ? static_cast<reports::RecordList*>(chain.open<fDeleted>())
                           : chain.open<fAdded>();
            QVERIFY(list != nullptr);
            // The callback refers to a variable of this loop pass, so it is removed before that
            // variable goes out of scope.
            chain.platform.onHourglass = nullptr;
            click(list->cmdReturn);
        }
        chain.results()->close();
    }

    // Form_Resize at several widths: Exit mirrors Return, Print stays centred, the grid stays,
    // narrow windows overlap the buttons, and a window wider than 32,767 twips still lays out.
    void barLayoutAtSeveralWidths() {
        guitest::GuiSession chain("resize");
        chain.copyGenerated("compare-basic.mdb");
        QVERIFY(chain.runComparison("PartsNew", "PartsOld", "PartNo"));
        struct Case {
            int widthPixels; // 15 twips each at 96 dpi
            int heightPixels;
        };
        // At 298 pixels the window is 4470 twips wide. With Return at 240, Exit starts at 4470 -
        // 855 - 240 = 3375 twips, or 225 pixels. At 40 pixels the same sum is -495, so Exit starts
        // 33 pixels left of the window. At 2400 pixels the width is 36,000 twips, past the signed
        // 16-bit range.
        const Case cases[] = {{298, 349}, {600, 400}, {100, 200}, {40, 120}, {2400, 300}};
        for (bool changed : {false, true}) {
            if (changed) {
                chain.restart(); // closing the list before ended the program
            }
            chain.showResults();
            fResults* window = chain.results();
            click(changed ? window->ChgCmd : window->cmdAdd);
            reports::RecordList* list =
                changed ? static_cast<reports::RecordList*>(chain.open<fChanged>())
                        : chain.open<fAdded>();
            QVERIFY(list != nullptr);
            // The left margin of Return, in twips, differs between the lists: 24 pixels for
            // changed records and 16 for added ones. Exit keeps the same margin on the right.
            const double returnLeft = changed ? 360 : 240;
            QCOMPARE(list->cmdReturn->x(), app::Twips::toPixelsX(returnLeft));
            for (const Case& c : cases) {
                list->resize(c.widthPixels, c.heightPixels);
                // Confirms that the window took the requested width; the positions below are
                // worked out from it.
                QCOMPARE(list->width(), c.widthPixels);
                const double w = c.widthPixels * 15.0;
                QCOMPARE(list->cmdExit->x(), app::Twips::toPixelsX(w - 855 - returnLeft));
                // Half the window less half the button, so that the middle of Print is the middle
                // of the window.
                QCOMPARE(list->cmdPrint->x(), app::Twips::toPixelsX(w / 2 - 855.0 / 2));
                QCOMPARE(list->cmdReturn->x(), app::Twips::toPixelsX(returnLeft));
                for (QPushButton* b : {list->cmdReturn, list->cmdPrint, list->cmdExit}) {
                    QCOMPARE(b->height(), 33); // 495 twips
                    QCOMPARE(b->width(), 57);  // 855 twips
                }
                // The button bar spans the full width and sticks to the bottom edge: at a height
                // of 349 it starts at 316.
                QCOMPARE(list->Picture1->geometry(),
                         QRect(0, c.heightPixels - 33, c.widthPixels, 33));
                // The grid keeps its place and size even where the window is smaller than the
                // grid.
                QCOMPARE(list->Grid1->geometry(), QRect(16, 8, 265, 281));
            }
            list->close();
        }
    }

    // History on a database with runs on two days.
    void historyOfADay() {
        guitest::GuiSession chain("history");
        chain.copyGenerated("compare-basic.mdb");
        // The last argument is the run's date as a serial day number, so the two runs fall on
        // consecutive days.
        QVERIFY(chain.runComparison("CustomersNew", "CustomersOld", "CustID", 45366)); // 3/15/2024
        QVERIFY(chain.runComparison("PartsNew", "PartsOld", "PartNo", 45367));         // 3/16/2024
        chain.showResults();
        fResults* window = chain.results();

        // The answer has to be in place before the click, because the prompt asks for it while the
        // click is handled.
        chain.platform.inputAnswers = {QStringLiteral("3/15/2024")};
        click(window->cmdHistory);
        QCOMPARE(chain.platform.inputPrompts.back(), QStringLiteral("Enter date of History file"));
        QCOMPARE(chain.platform.inputTitles.back(), QStringLiteral("Find Site"));
        QCOMPARE(chain.platform.inputDefaults.back(), QString());
        QVERIFY(chain.platform.messages.empty());
        auto* history = chain.open<fChangedFields>();
        QVERIFY(history != nullptr);
        QCOMPARE(history->windowTitle(), QStringLiteral("History"));
        QVERIFY(window->isVisible());
        // This reference is used across several lookups below. It holds only because those lookups
        // reuse the same window and model.
        const QAbstractItemModel& rows = *history->MSFlexGrid1->model();
        QCOMPARE(rows.columnCount(), 3);
        QCOMPARE(rows.headerData(0, Qt::Horizontal).toString(), QStringLiteral("KeyValue"));
        QCOMPARE(rows.headerData(1, Qt::Horizontal).toString(), QStringLiteral("FieldName"));
        QCOMPARE(rows.headerData(2, Qt::Horizontal).toString(), QStringLiteral("hDate"));
        QVERIFY(history->MSFlexGrid1->verticalHeader()->isVisible()); // the blank fixed column
        QCOMPARE(rows.headerData(0, Qt::Vertical).toString(), QString());
        QCOMPARE(rows.rowCount(), 30);
        // The date is the last column, so a leading tab matches it there. All 30 rows must carry
        // the day asked for.
        QVERIFY(guitest::modelRows(rows).filter("\t3/15/2024").size() == 30);

        // A second lookup reuses the window and brings it forward.
        window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), window);
        // Leading zeros and a two-digit year are accepted and find the same day as 3/16/2024.
        chain.platform.inputAnswers = {QStringLiteral("03/16/24")};
        click(window->cmdHistory);
        QCOMPARE(chain.open<fChangedFields>(), history);
        QTRY_COMPARE(QApplication::activeWindow(), history);
        // Only the second run's 6 rows remain; the earlier 30 are replaced and not added to.
        QCOMPARE(rows.rowCount(), 6);
        QVERIFY(guitest::modelRows(rows).filter("\t3/16/2024").size() == 6);
        QVERIFY(chain.platform.messages.empty());

        // A day without rows: the message, then every row.
        chain.platform.inputAnswers = {QStringLiteral("1/2/2020")};
        click(window->cmdHistory);
        QCOMPARE(chain.platform.messageTexts(),
                 QStringList{"No matching records found. Displaying all records."});
        const auto& box = chain.platform.messages.back().message;
        QVERIFY(box.icon == app::Platform::Icon::None);
        QVERIFY(box.buttons == app::Platform::Buttons::Ok);
        QCOMPARE(box.title, QStringLiteral("Corvane"));
        QCOMPARE(chain.open<fChangedFields>(), history);
        // All rows means both runs together, 30 + 6.
        QCOMPARE(rows.rowCount(), 36);

        // Answers the lookup cannot run on: a message, Results stays, History unchanged.
        const std::optional<QString> bad[] = {QStringLiteral("next tuesday"), QString(),
                                              std::nullopt, QStringLiteral("2/30/2024")};
        for (const auto& answer : bad) {
            // Cleared for each answer, so the count of one below belongs to that answer alone.
            chain.platform.messages.clear();
            chain.platform.inputAnswers = {answer};
            click(window->cmdHistory);
            QCOMPARE(chain.platform.messages.size(), std::size_t{1});
            QVERIFY(window->isVisible());
            QVERIFY(!chain.program->ended());
            // A refused answer must leave the rows of the last lookup in place, still 36.
            QCOMPARE(rows.rowCount(), 36);
        }

        // Return closes History only; the next lookup loads a new one.
        click(history->cmdReturn);
        QVERIFY(chain.open<fChangedFields>() == nullptr);
        QVERIFY(window->isVisible());

        // An empty tHistory: the message, then the heading row alone.
        chain.execute("DELETE * FROM tHistory;");
        chain.platform.messages.clear();
        chain.platform.inputAnswers = {QStringLiteral("3/15/2024")};
        click(window->cmdHistory);
        QCOMPARE(chain.platform.messageTexts(),
                 QStringList{"No matching records found. Displaying all records."});
        history = chain.open<fChangedFields>();
        QVERIFY(history != nullptr);
        // With nothing to fall back on, the grid has no data rows but keeps its three columns and
        // their headings.
        QCOMPARE(history->MSFlexGrid1->model()->rowCount(), 0);
        QCOMPARE(history->MSFlexGrid1->model()->columnCount(), 3);
        history->close();
        window->close();
    }

    // Exit from Results and from each list ends through EndProgram: of the work tables only
    // tHistory stays. The close box unloads; closing the last window so ends the program
    // and drops nothing.
    void exitAndCloseBox() {
        const QStringList kept = {"tHistory"};
        const QStringList& all = guitest::allWorkTables();
        {
            guitest::GuiSession chain("exit-results");
            chain.copyGenerated("compare-basic.mdb");
            QVERIFY(chain.runComparison("PartsNew", "PartsOld", "PartNo"));
            chain.showResults();
            click(chain.results()->cmdExit);
            // The test platform notes the end of the program and does not end the process, so the
            // state left behind can be examined.
            QVERIFY(chain.platform.ended);
            QCOMPARE(chain.platform.exitCode, 0);
            QCOMPARE(chain.workTables(), kept);
            chain.results()->close();
        }
        for (int which = 0; which < 3; ++which) {
            guitest::GuiSession chain("exit-list-" + std::to_string(which));
            chain.copyGenerated("compare-basic.mdb");
            QVERIFY(chain.runComparison("PartsNew", "PartsOld", "PartNo"));
            chain.showResults();
            fResults* window = chain.results();
            click(which == 0 ? window->ChgCmd : which == 1 ? window->cmdDeleted : window->cmdAdd);
            reports::RecordList* list =
                which == 0   ? static_cast<reports::RecordList*>(chain.open<fChanged>())
                : which == 1 ? static_cast<reports::RecordList*>(chain.open<fDeleted>())
                             : chain.open<fAdded>();
            QVERIFY(list != nullptr);
            // Keeps hold of the database object, so its state can still be asked after the program
            // has let go of it.
            auto current = chain.program->state().currentDatabase;
            // The counter runs for the whole session, so only the difference across the click is
            // compared.
            const int yieldsBefore = chain.platform.yields;
            click(list->cmdExit);
            QVERIFY(chain.platform.ended);
            QVERIFY(!list->isVisible());
            // The list must close its recordset on the way out, as well as the database below.
            QVERIFY(!list->Grid1->records().recordset().isOpen());
            QVERIFY(!current->isOpen()); // closed before EndProgram opened its own
            QVERIFY(chain.platform.yields - yieldsBefore >= 3); // two of its own, EndProgram's
            QCOMPARE(chain.workTables(), kept);
        }
        {
            guitest::GuiSession chain("close-box");
            chain.copyGenerated("compare-basic.mdb");
            QVERIFY(chain.runComparison("PartsNew", "PartsOld", "PartNo"));
            chain.showResults();
            fResults* window = chain.results();
            // Set by hand to show that closing Results puts the arrow back.
            chain.platform.setHourglass(true);
            window->close();
            QVERIFY(!chain.platform.hourglass());
            QVERIFY(chain.platform.ended);
            QCOMPARE(chain.platform.exitCode, 0);
            // The close box does not pass through EndProgram, so all the work tables are still
            // there, unlike after Exit.
            QCOMPARE(chain.workTables(), all);

            // A list window, the only one open, closed by its close box.
            chain.restart();
            chain.showResults();
            click(chain.results()->cmdDeleted);
            auto* list = chain.open<fDeleted>();
            QVERIFY(list != nullptr);
            QVERIFY(!chain.platform.ended); // Results closed while the list came up
            list->close();
            QVERIFY(chain.platform.ended);
            QCOMPARE(chain.platform.exitCode, 0);
            // Results may be deleted or only hidden by now; either way it must not be on the
            // screen.
            QVERIFY(chain.results() == nullptr || !chain.results()->isVisible());
            QCOMPARE(chain.workTables(), all);
        }
    }
};

// Supplies main with a QApplication, which the widgets need, and runs the private slots in the
// order they are declared.
QTEST_MAIN(ResultsTest)
#include "ResultsTest.moc"
