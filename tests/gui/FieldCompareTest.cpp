/*
 * Drives the field selection window with mouse and key events, then checks what the grid shows
 * against what the database file holds. Each test makes its own GuiSession over a copy of
 * compare-basic.mdb, opens the window with startToFieldCompare, acts on widgets found by object
 * name and reads tables back with readTable. Two hooks reach into the running program: onMessage
 * changes tCtrl while a message of the start is up, and onYield watches the window during a run.
 * Answers to message boxes must be queued before the click that raises them.
 */
#include "GuiSession.h"
#include "db/Database.h"
#include "setup/CompareButtonDelegate.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

using namespace corvane;
using namespace corvane::guitest;

namespace {

// The message that comes up on the way to the window when Altered had to be added. Tests use it as
// the moment to change tCtrl, so it must match the program's text exactly, or the hook does
// nothing.
const QString kAltered = QStringLiteral("Field Altered has been appended to the Secondary Table");

QTableView* grid(QWidget* field) {
    return field->findChild<QTableView*>(QStringLiteral("DBGrid1"));
}

QPoint cellCentre(QTableView* view, int row, int column) {
    return view->visualRect(view->model()->index(row, column)).center();
}

void clickCell(QTableView* view, int row, int column) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      cellCentre(view, row, column));
}

void clickButton(QTableView* view, int row) {
    // Column 4 is Compare. The delegate's own buttonRect() gives the place, so the click follows
    // the button when its layout changes; clickCell() on the same cell hits the centre, which does
    // not press it.
    const QRect cell = view->visualRect(view->model()->index(row, 4));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      setup::CompareButtonDelegate::buttonRect(cell).center());
}

QString shown(QTableView* view, int row, int column) {
    return view->model()->index(row, column).data().toString();
}

// Field1 -> Compare as the file holds them.
std::map<std::string, bool> marks(const QString& path) {
    std::map<std::string, bool> out;
    const TableRows t = readTable(path, "tField");
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        // A field that only the second table has carries its name in Field2 with Field1 Null, as
        // Altered does. If two rows had one name, the later one's mark would stay.
        const Value& name = t.at(r, "Field1").isNull() ? t.at(r, "Field2") : t.at(r, "Field1");
        const Value& c = t.at(r, "Compare");
        out[name.asText()] = c.type() == ValueType::Boolean && c.asBool();
    }
    return out;
}

} // namespace

// Field Compare Selection: the grid over tField, the Compare marks, the two messages of OK and
// the run behind it.
class FieldCompareTest : public QObject {
    Q_OBJECT
private slots:
    void gridShowsTheCatalogueWithTheControlRecordBehindIt() {
        GuiSession s("grid");
        s.copyGenerated("compare-basic.mdb");
        QWidget* field = s.startToFieldCompare(s.databasePath, QStringLiteral("TypesA"),
                                               QStringLiteral("TypesB"), QStringLiteral("ID"));
        QVERIFY(field != nullptr);
        QCOMPARE(field->windowTitle(), QStringLiteral("Field Compare Selection"));
        QVERIFY(field->windowState() & Qt::WindowMaximized);
        QVERIFY(field->font().bold());
        QTableView* view = grid(field);
        QStringList captions;
        for (int c = 0; c < view->model()->columnCount(); ++c) {
            captions << view->model()->headerData(c, Qt::Horizontal).toString();
        }
        // This order gives the column numbers used throughout: 0 is Field 1, 3 Description 1, 4
        // Compare, 5 Field 2, 7 Length 2.
        QCOMPARE(captions, (QStringList{"Field 1", "Type 1", "Length 1", "Description 1", "Compare",
                                        "Field 2", "Type 2", "Length 2", "Description 2"}));
        QVERIFY(view->verticalHeader()->isVisible());
        const TableRows t = readTable(s.databasePath, "tField");
        QCOMPARE(view->model()->rowCount(), static_cast<int>(t.rows.size()));
        // ID and id join; Title's sizes differ; the field only TypesB has comes last.
        QCOMPARE(shown(view, 0, 0), QStringLiteral("ID"));
        QCOMPARE(shown(view, 0, 5), QStringLiteral("id"));
        QCOMPARE(shown(view, 0, 4), QStringLiteral("True"));
        for (int r = 0; r < view->model()->rowCount(); ++r) {
            if (shown(view, r, 0) == QStringLiteral("Title")) {
                QCOMPARE(shown(view, r, 3), QStringLiteral("Text (50)"));
                QCOMPARE(shown(view, r, 7), QStringLiteral("40"));
                QCOMPARE(shown(view, r, 4), QStringLiteral("False"));
            }
        }
        const int last = view->model()->rowCount() - 1;
        QCOMPARE(shown(view, last, 5), QStringLiteral("Altered"));
        QVERIFY(shown(view, last, 0).isEmpty());
        // Rows are neither added nor removed.
        QVERIFY(!view->model()->insertRows(0, 1));
        QVERIFY(!view->model()->removeRows(0, 1));

        // An edit is written at once; one the engine refuses is reported and changes nothing.
        auto edit = [&](int row, int column, const QString& text) {
            // The first click makes the cell current, the double click opens its editor, which
            // then has the focus. If the focus were still on the view, the keys below would go to
            // the grid.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                              cellCentre(view, row, column));
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                               cellCentre(view, row, column));
            QWidget* editor = QApplication::focusWidget();
            QVERIFY(editor != nullptr && editor != view);
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor, text);
            QTest::keyClick(editor, Qt::Key_Return);
            settle(); // the grid commits the edit once the key's handling has returned
        };
        edit(1, 3, QStringLiteral("Some words"));
        QCOMPARE(readTable(s.databasePath, "tField").rows[1][3].asText(),
                 std::string("Some words"));
        // 41 characters are refused, so grid and file must still hold the words of the first edit.
        // One message was in the list already, which puts the error at index 1.
        edit(1, 3, QString(41, QLatin1Char('x')));
        QCOMPARE(s.platform.messages.size(), std::size_t{2});
        QVERIFY(s.platform.messages[1].message.text.startsWith(QStringLiteral("Error ")));
        QVERIFY(!s.program->ended());
        QCOMPARE(shown(view, 1, 3), QStringLiteral("Some words"));
        QCOMPARE(readTable(s.databasePath, "tField").rows[1][3].asText(),
                 std::string("Some words"));

        auto* key = field->findChild<QComboBox*>(QStringLiteral("KeyFld"));
        auto* change = field->findChild<QComboBox*>(QStringLiteral("ChgFld"));
        // The two combo boxes stay hidden but carry the key and change field of the control
        // record. Later tests set those columns of tCtrl to Null to reach the two messages of OK.
        QVERIFY(!key->isVisible() && !change->isVisible());
        QCOMPARE(key->currentText(), QStringLiteral("ID"));
        QCOMPARE(change->currentText(), QStringLiteral("Altered"));
        auto* ok = field->findChild<QPushButton*>(QStringLiteral("cmdOk"));
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(!ok->font().bold());
        auto* working = field->findChild<QLabel*>(QStringLiteral("Label1"));
        QCOMPARE(working->text(), QStringLiteral("Working ..."));
        // The grid covers the label.
        QWidget* top = field->childAt(working->geometry().center());
        QVERIFY(top != working);
        // childAt() gives the innermost child at the point. Over a table that is normally the
        // viewport, not the view itself, so a descendant of the view counts too.
        QVERIFY(top == view || view->isAncestorOf(top));
    }

    void compareMarksSwitchByTheCellButtonAndByTheClickRule() {
        GuiSession s("toggle");
        s.copyGenerated("compare-basic.mdb");
        QWidget* field =
            s.startToFieldCompare(s.databasePath, QStringLiteral("CustomersNew"),
                                  QStringLiteral("CustomersOld"), QStringLiteral("CustID"));
        QVERIFY(field != nullptr);
        QTableView* view = grid(field);
        // The first nine names are read from column 0. Altered is in CustomersOld alone, so row 9
        // is read from column 5, and it is the one row that starts unmarked.
        const QStringList names = {"CustID", "Name",   "City",  "Balance", "Score",
                                   "Joined", "Active", "Notes", "Code",    "Altered"};
        for (int r = 0; r < names.size(); ++r) {
            QCOMPARE(shown(view, r, r < 9 ? 0 : 5), names[r]);
            QCOMPARE(shown(view, r, 4), r < 9 ? QStringLiteral("True") : QStringLiteral("False"));
        }

        // A click makes the Compare cell of Name current and changes nothing yet.
        clickCell(view, 1, 4);
        // The release over the Compare column arms the click rule, but the button clicks that
        // follow stay on this same cell. As the current cell does not change, the rule inverts
        // nothing yet.
        QCOMPARE(view->currentIndex(), view->model()->index(1, 4));
        QCOMPARE(shown(view, 1, 4), QStringLiteral("True"));
        // Its button switches it, in the file at once.
        clickButton(view, 1);
        QCOMPARE(shown(view, 1, 4), QStringLiteral("False"));
        QCOMPARE(marks(s.databasePath)["Name"], false);
        clickButton(view, 1);
        QCOMPARE(shown(view, 1, 4), QStringLiteral("True"));
        clickButton(view, 1);
        QCOMPARE(marks(s.databasePath)["Name"], false);
        // That release was over the Compare column: the next current cell, in another column
        // and row, has its row's mark inverted.
        clickCell(view, 3, 0);
        // The current cell moves from row 1, column 4 to row 3, column 0 while the rule is armed,
        // so Balance goes from True to False though its Compare cell was not clicked.
        QCOMPARE(shown(view, 3, 4), QStringLiteral("False"));
        QCOMPARE(marks(s.databasePath)["Balance"], false);
        // A release over another column arms nothing.
        clickCell(view, 5, 0);
        // The last release was over column 0 of row 3, so moving on to Joined leaves its mark
        // alone.
        QCOMPARE(shown(view, 5, 4), QStringLiteral("True"));
        // The keys change the current cell too.
        clickCell(view, 6, 4);
        // The press moves the current cell while nothing is armed; the release over column 4 then
        // arms the rule. So Active keeps its mark, and the next move inverts the row it reaches.
        QCOMPARE(shown(view, 6, 4), QStringLiteral("True"));
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(view->currentIndex(), view->model()->index(7, 4));
        QCOMPARE(shown(view, 7, 4), QStringLiteral("False"));
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(shown(view, 8, 4), QStringLiteral("True")); // consumed by the first change

        // Three marks differ from the start: Name by its button, Balance by the click after it and
        // Notes by the first Key_Down. Altered was off from the beginning.
        const std::map<std::string, bool> expected = {
            {"CustID", true}, {"Name", false},   {"City", true},   {"Balance", false},
            {"Score", true},  {"Joined", true},  {"Active", true}, {"Notes", false},
            {"Code", true},   {"Altered", false}};
        QVERIFY(marks(s.databasePath) == expected);

        // The run compares the fields still marked: a change first found in an unmarked
        // field is gone, one first found in a marked field stays.
        click(field->findChild<QPushButton*>(QStringLiteral("cmdOk")));
        settle();
        QVERIFY(s.program->results() != nullptr);
        const TableRows changes = readTable(s.databasePath, "tChangeField");
        std::set<std::string> fields;
        std::set<std::string> keys;
        for (const auto& row : changes.rows) {
            keys.insert(row[0].asText());
            fields.insert(row[1].asText());
        }
        QVERIFY(fields.count("Name") == 0 && fields.count("Balance") == 0 &&
                fields.count("Notes") == 0);
        for (const char* key : {"22", "26", "105", "204", "256"}) { // City Joined Score Active Code
            QVERIFY2(keys.count(key) == 1, key);
        }
    }

    void okWithoutAKeyFieldStopsAtItsMessage() {
        GuiSession s("no-key");
        s.copyGenerated("compare-basic.mdb");
        // The hook runs while the notice of the appended field is up. The control record is
        // already written then and the window has not read it yet, which is why KeyFld is found
        // empty below.
        s.platform.onMessage = [&](const app::Platform::Message& m) {
            if (m.text == kAltered) {
                s.execute("UPDATE tCtrl SET KeyField = Null;");
            }
        };
        QWidget* field =
            s.startToFieldCompare(s.databasePath, QStringLiteral("PartsNew"),
                                  QStringLiteral("PartsOld"), QStringLiteral("PartNo"));
        QVERIFY(field != nullptr);
        QVERIFY(field->findChild<QComboBox*>(QStringLiteral("KeyFld"))->currentText().isEmpty());
        auto* ok = field->findChild<QPushButton*>(QStringLiteral("cmdOk"));
        click(ok);
        QCOMPARE(s.platform.messageTexts().last(),
                 QStringLiteral("Please indicate the key field of the records."));
        const auto& shownBox = s.platform.messages.back();
        QVERIFY(shownBox.message.icon == app::Platform::Icon::Information);
        QVERIFY(shownBox.message.buttons == app::Platform::Buttons::Ok);
        QCOMPARE(shownBox.message.title, QStringLiteral("Corvane"));
        // The hourglass was on when the box came up and stays on afterwards. This stop leaves the
        // window in its working state, with OK disabled, bold and reading "Working ....", four
        // dots where Label1 has three.
        QVERIFY(shownBox.hourglass);
        QVERIFY(s.platform.hourglass());
        QVERIFY(!ok->isEnabled());
        QCOMPARE(ok->text(), QStringLiteral("Working ...."));
        QVERIFY(ok->font().bold());
        QVERIFY(s.window(QStringLiteral("fField2")) == field);
        // Column 4 is KeyField. Still Null here, and with no rows in tChange, it shows that OK
        // stopped before the comparison.
        QVERIFY(readTable(s.databasePath, "tCtrl").rows[0][4].isNull());
        QCOMPARE(readTable(s.databasePath, "tChange").rows.size(), std::size_t{0});
    }

    void noChangeFieldAnsweredCancelKeepsTheKeyFieldWritten() {
        GuiSession s("no-change-field");
        s.copyGenerated("compare-basic.mdb");
        s.platform.onMessage = [&](const app::Platform::Message& m) {
            if (m.text == kAltered) {
                s.execute("UPDATE tCtrl SET ChgField = Null;");
                // A second row with another key shows whether OK writes KeyField to one row or to
                // all of them.
                s.execute("INSERT INTO tCtrl (Table1Name, KeyField) VALUES ('Other', 'Other');");
            }
        };
        QWidget* field =
            s.startToFieldCompare(s.databasePath, QStringLiteral("PartsNew"),
                                  QStringLiteral("PartsOld"), QStringLiteral("PartNo"));
        QVERIFY(field != nullptr);
        // Queued once the window is open, so no message of the start can take it, and before the
        // click, within which the box is answered.
        s.platform.answers.push_back(app::Platform::Answer::Cancel);
        auto* ok = field->findChild<QPushButton*>(QStringLiteral("cmdOk"));
        click(ok);
        const auto& box = s.platform.messages.back().message;
        QCOMPARE(box.text, QStringLiteral("No change field indicated."));
        QVERIFY(box.icon == app::Platform::Icon::Information);
        QVERIFY(box.buttons == app::Platform::Buttons::OkCancel);
        QVERIFY(box.defaultAnswer == app::Platform::Answer::Cancel);
        const TableRows ctrl = readTable(s.databasePath, "tCtrl");
        QCOMPARE(ctrl.rows.size(), std::size_t{2});
        for (const auto& row : ctrl.rows) {
            QCOMPARE(row[4].asText(), std::string("PartNo")); // every row's KeyField
            // Column 5 is ChgField. Cancel leaves KeyField as OK wrote it, in the row that held
            // Other too, while ChgField stays Null in both rows.
            QVERIFY(row[5].isNull());
        }
        QVERIFY(!ok->isEnabled());
        QCOMPARE(readTable(s.databasePath, "tHistory").rows.size(), std::size_t{0});
        QVERIFY(s.window(QStringLiteral("fField2")) == field);

        // The same answered OK: the run has no change field and says so; OK can be pressed
        // again once the reason is mended.
        GuiSession again("no-change-field-ok");
        // A new session is needed because Cancel left the first window with OK disabled. field and
        // ok are pointed at the new window below.
        again.copyGenerated("compare-basic.mdb");
        again.platform.onMessage = [&](const app::Platform::Message& m) {
            if (m.text == kAltered) {
                again.execute("UPDATE tCtrl SET ChgField = Null;");
            }
        };
        field = again.startToFieldCompare(again.databasePath, QStringLiteral("PartsNew"),
                                          QStringLiteral("PartsOld"), QStringLiteral("PartNo"));
        QVERIFY(field != nullptr);
        again.platform.answers.push_back(app::Platform::Answer::Ok);
        ok = field->findChild<QPushButton*>(QStringLiteral("cmdOk"));
        click(ok);
        QCOMPARE(again.platform.messages.size(), std::size_t{3});
        QVERIFY(again.platform.messages[2].message.icon == app::Platform::Icon::Critical);
        // Unlike Cancel, the failed run gives the window back: OK is enabled with its first text
        // and the hourglass is off. Neither way leaves a row in tHistory.
        QVERIFY(ok->isEnabled());
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(!again.platform.hourglass());
        QVERIFY(again.window(QStringLiteral("fField2")) == field);
        QCOMPARE(readTable(again.databasePath, "tHistory").rows.size(), std::size_t{0});
    }

    void closingDuringTheRunWaitsForItsEnd() {
        GuiSession s("close-during-run");
        s.copyGenerated("compare-basic.mdb");
        QWidget* field =
            s.startToFieldCompare(s.databasePath, QStringLiteral("CustomersNew"),
                                  QStringLiteral("CustomersOld"), QStringLiteral("CustID"));
        QVERIFY(field != nullptr);
        auto* progress = field->findChild<QProgressBar*>(QStringLiteral("prgRun"));
        auto* status = field->findChild<QLabel*>(QStringLiteral("lblProgress"));
        QVERIFY(!progress->isVisible());
        bool closeRefused = false;
        bool progressShown = false;
        QStringList statuses;
        // Called from inside the click on OK whenever the program yields. The window is looked up
        // by name first, because field, progress and status would be dangling pointers once it is
        // destroyed.
        s.platform.onYield = [&] {
            if (s.window(QStringLiteral("fField2")) == nullptr) {
                return;
            }
            progressShown = progressShown || progress->isVisible();
            statuses << status->text();
            // The close is tried once, at the second status seen, with the run under way. close()
            // returns false when the window refuses, and the refusal is what the test wants.
            if (!closeRefused && statuses.size() == 2) {
                closeRefused = !field->close();
            }
        };
        click(field->findChild<QPushButton*>(QStringLiteral("cmdOk")));
        // The hook holds references to locals of this test, and its work is done, so it is removed
        // before settle() lets the postponed close go through.
        s.platform.onYield = nullptr;
        QVERIFY(closeRefused);
        QVERIFY(progressShown);
        QVERIFY(statuses.contains(QStringLiteral("Writing the results")) ||
                statuses.contains(QStringLiteral("Closing when the comparison has finished")));
        settle();
        // The run went to its end; then the window closed as asked, leaving no window.
        QCOMPARE(readTable(s.databasePath, "tChange").rows.size(), std::size_t{30});
        // 30 rows in tChange and 25 in tAddDelete are the full result for these two tables; a run
        // cut short by the close would leave fewer.
        QCOMPARE(readTable(s.databasePath, "tAddDelete").rows.size(), std::size_t{25});
        QVERIFY(s.program->results() == nullptr);
        QVERIFY(s.program->ended());
        QCOMPARE(s.platform.exitCode, 0);
        QVERIFY(!s.platform.hourglass());
    }
};

// Q_OBJECT in a .cpp file needs the moc output included after the class, or its meta-object is
// missing at link time.
QTEST_MAIN(FieldCompareTest)
#include "FieldCompareTest.moc"
