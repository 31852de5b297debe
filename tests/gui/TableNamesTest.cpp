/*
 * Drives the Table Names window through simulated keys and clicks, and checks it by its widgets,
 * by the messages the session's platform records and by the tables left in the database. Each test
 * builds its own GuiSession on a fresh copy of the fixture, so one test's writes do not reach
 * another; the About tests need no database and open the box directly. The platform stands between
 * program and desktop: tests set its answers before the action and read its records afterwards.
 * Focus and visibility are polled with the QTRY macros, as they may change only after events are
 * processed.
 */
#include "GuiSession.h"
#include "db/Database.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

using namespace corvane;
using namespace corvane::guitest;

namespace {

// Keeps the box's own order and its duplicates, which the count of ID fields below depends on.
QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) {
        out << box->itemText(i);
    }
    return out;
}

// A small database: the fixture's tables replaced by ones whose names come near the skipped
// prefixes, and two tables that share a field name.
void makeListsDatabase(const QString& path) {
    auto database = db::Database::open(path.toStdString());
    for (const db::TableDef& table : database->tableDefs()) {
        // System tables stay; the engine's own tables are not this fixture's to replace.
        if (!table.isSystem()) {
            database->execute("DROP TABLE [" + table.name() + "];");
        }
    }
    // Of these, tFieldNotes, tHistoric, tCtrlX and tChanges are expected to be left out of the
    // lists, the rest offered. TCtrl2 beside tCtrlX shows that case counts in the match, tAd is
    // too short to match where the fixture's tAddress does, and MSy and msysLower show that
    // resembling a system name is not enough to be hidden.
    for (const char* statement :
         {"CREATE TABLE [msysLower] (ID LONG, Note TEXT(20))",
          "CREATE TABLE [tFieldNotes] (A LONG)", "CREATE TABLE [tHistoric] (B LONG)",
          "CREATE TABLE [tCtrlX] (C LONG)", "CREATE TABLE [tChanges] (D LONG)",
          "CREATE TABLE [TCtrl2] (E LONG)", "CREATE TABLE [tAd] (F LONG)",
          "CREATE TABLE [MSy] (G LONG)", "CREATE TABLE [Both] (ID LONG, Name TEXT(10))"}) {
        database->execute(statement);
    }
}

// Gives null when the window has no combo box of that name, so a renamed control shows up as a
// crash or a failed check in the caller.
QComboBox* list(QWidget* setup, const char* name) {
    return setup->findChild<QComboBox*>(QString::fromLatin1(name));
}

} // namespace

// Table Names: what its lists offer, Enter as Tab, the refusals of its OK, its menu and the
// About box it opens.
class TableNamesTest : public QObject {
    Q_OBJECT
private slots:
    void listsOfferUserTablesButNotSystemOrWorkTables() {
        GuiSession s("lists");
        const QString path = s.copyGenerated("compare-basic.mdb");
        // The tables must be in place before the program opens the file and fills its lists from
        // it.
        makeListsDatabase(path);
        QWidget* setup = s.startToTableNames(path);
        QVERIFY(setup != nullptr);
        const QStringList tables = items(list(setup, "tTable1"));
        QCOMPARE(items(list(setup, "tTable2")), tables);
        // The engine's order; the work tables were created by Database Selection's OK.
        QStringList sorted = tables;
        // Sorting a copy without regard to case keeps the test independent of the order in which
        // the engine lists tables. Under this sort MSy comes before msysLower, being its
        // beginning, and tAd before TCtrl2.
        sorted.sort(Qt::CaseInsensitive);
        QCOMPARE(sorted, (QStringList{"Both", "MSy", "msysLower", "tAd", "TCtrl2"}));
        QStringList fields = items(list(setup, "tIndexF"));
        QCOMPARE(fields.count(QStringLiteral("ID")), 2); // msysLower's and Both's
        // Seven entries: the two ID fields, then Note, Name, G, F and E once each. A field shared
        // by two tables is listed once per table, not merged.
        QCOMPARE(fields.size(), 2 + 1 + 1 + 1 + 1 + 1);
        for (const char* name : {"tTable1", "tTable2", "tIndexF"}) {
            // Nothing is preselected, so OK without typing meets empty names.
            QVERIFY(list(setup, name)->currentText().isEmpty());
        }

        // On the fixture: its decoy tAddress is left out, its msysNotes offered.
        GuiSession f("lists-fixture");
        f.copyGenerated("compare-basic.mdb");
        QWidget* other = f.startToTableNames(f.databasePath);
        QVERIFY(other != nullptr);
        const QStringList offered = items(list(other, "tTable1"));
        QVERIFY(offered.contains(QStringLiteral("msysNotes")));
        QVERIFY(!offered.contains(QStringLiteral("tAddress")));
        QCOMPARE(offered.size(), 7);
    }

    void enterMovesTheFocusLikeTab() {
        GuiSession s("enter");
        s.copyGenerated("compare-basic.mdb");
        QWidget* setup = s.startToTableNames(s.databasePath);
        QVERIFY(setup != nullptr);
        QComboBox* t1 = list(setup, "tTable1");
        QTRY_COMPARE(QApplication::focusWidget(), t1); // the window opens with it
        // An unfinished name is typed on purpose. An editable QComboBox by default adds unknown
        // text to its list on Return, so the unchanged count of 7 further down proves that the key
        // was taken before the box saw it.
        QTest::keyClicks(t1, QStringLiteral("Cust"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(QApplication::focusWidget(), list(setup, "tTable2"));
        QCOMPARE(t1->currentText(), QStringLiteral("Cust")); // the list never saw the key
        QCOMPARE(t1->count(), 7);
        // Key_Enter is the keypad's key, Key_Return the main one; both have to move the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        auto* ok = setup->findChild<QPushButton*>(QStringLiteral("cmdOK"));
        QTRY_COMPARE(QApplication::focusWidget(), ok);
        QVERIFY(s.platform.messages.empty()); // Enter pressed no button
        // The real Tab key walks the rest of the chain, which runs tTable1, tTable2, cmdOK,
        // cmdCancel, tIndexF and back to tTable1. On the buttons Tab is used because the point
        // there is the order, not the translation of Enter.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(),
                     setup->findChild<QPushButton*>(QStringLiteral("cmdCancel")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), list(setup, "tIndexF"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(QApplication::focusWidget(), t1);
        // Three Enter presses were turned into tabs: on tTable1, tTable2 and tIndexF. The two real
        // Tab presses do not count.
        QCOMPARE(s.platform.tabs, 3);
    }

    void okRefusesEmptyNamesInOrderAndWritesNothing() {
        GuiSession s("refusals");
        s.copyGenerated("compare-basic.mdb");
        QWidget* setup = s.startToTableNames(s.databasePath);
        QVERIFY(setup != nullptr);
        auto* ok = setup->findChild<QPushButton*>(QStringLiteral("cmdOK"));
        // One press of OK. The fills add up from step to step, so each step leaves just one more
        // name in place than the step before.
        struct Step {
            const char* fill;  // the list filled before OK
            const char* text;  // what is typed into it
            const char* focus; // where the focus goes after the message
            QString message;
        };
        // The order of the rows is the order of the checks. In the first row all three names are
        // empty, yet only table 1 is reported; in the last both tables are filled and only the
        // index field is missing.
        const Step steps[] = {
            {nullptr, "", "tTable1", QStringLiteral("You must enter the table 1 name")},
            {"tTable1", "CustomersNew", "tTable2",
             QStringLiteral("You must enter the table 2 name")},
            {"tTable2", "CustomersOld", "tIndexF",
             QStringLiteral("You must enter the Primary Index Field name")},
        };
        for (const Step& step : steps) {
            if (step.fill != nullptr) {
                type(list(setup, step.fill), QString::fromLatin1(step.text));
            }
            // Without this the exact comparison below would also see the messages of earlier
            // steps.
            s.platform.messages.clear();
            click(ok);
            QCOMPARE(s.platform.messageTexts(), QStringList{step.message});
            const auto& m = s.platform.messages[0].message;
            QVERIFY(m.icon == app::Platform::Icon::None);
            QVERIFY(m.buttons == app::Platform::Buttons::Ok);
            QCOMPARE(m.title, QStringLiteral("Corvane"));
            QTRY_COMPARE(QApplication::focusWidget(), list(setup, step.focus));
            // Checked after every refusal, so a control record written before the names were
            // validated would be caught at the step that wrote it.
            QCOMPARE(readTable(s.databasePath, "tCtrl").rows.size(), std::size_t{0});
        }
        QVERIFY(s.window(QStringLiteral("fSetup")) == setup);
        QVERIFY(s.window(QStringLiteral("fData")) != nullptr); // no OK got through yet
        auto old = db::Database::open(s.databasePath.toStdString())->tableDef("CustomersOld");
        // An index of -1 means the field is absent. An accepted OK appends Altered to the second
        // table, as the next test shows, so its absence proves the refusals stopped before that.
        QCOMPARE(old.findField("Altered"), -1);
    }

    void blankNamesPassAndTheMissingTableIsReported() {
        GuiSession s("blanks");
        s.copyGenerated("compare-basic.mdb");
        QWidget* setup = s.startToTableNames(s.databasePath);
        QVERIFY(setup != nullptr);
        // A single space is not an empty name, so it gets past the refusals of the previous test
        // and fails only when the table is looked up.
        type(list(setup, "tTable1"), QStringLiteral(" "));
        type(list(setup, "tTable2"), QStringLiteral("CustomersOld"));
        type(list(setup, "tIndexF"), QStringLiteral(" "));
        click(setup->findChild<QPushButton*>(QStringLiteral("cmdOK")));
        // The order shows that the second table is altered before the first is found missing: the
        // failed OK still leaves the Altered field behind.
        QCOMPARE(
            s.platform.messageTexts(),
            (QStringList{QStringLiteral("Field Altered has been appended to the Secondary Table"),
                         QStringLiteral("Table 1 ( ) not defined in database.")}));
        QVERIFY(s.platform.messages[1].message.icon == app::Platform::Icon::Critical);
        settle();
        QVERIFY(s.window(QStringLiteral("fSetup")) == setup); // stays for another try
        // Database Selection closes even though this OK ends in an error; after a mere refusal it
        // stays open.
        QVERIFY(s.window(QStringLiteral("fData")) == nullptr);
        QCOMPARE(list(setup, "tTable1")->currentText(), QStringLiteral(" "));

        // A second OK with the names corrected replaces the control record.
        QComboBox* t1 = list(setup, "tTable1");
        t1->setFocus();
        // Removes the one space typed earlier; otherwise the new name would be appended to it and
        // the lookup would fail again.
        QTest::keyClick(t1, Qt::Key_Backspace);
        QTest::keyClicks(t1, QStringLiteral("CustomersNew"));
        QComboBox* key = list(setup, "tIndexF");
        key->setFocus();
        QTest::keyClick(key, Qt::Key_Backspace);
        QTest::keyClicks(key, QStringLiteral("CustID"));
        click(setup->findChild<QPushButton*>(QStringLiteral("cmdOK")));
        settle();
        QVERIFY(s.window(QStringLiteral("fField2")) != nullptr);
        QVERIFY(s.window(QStringLiteral("fSetup")) == nullptr);
        // One row after two presses of OK: records are not piled up.
        QCOMPARE(readTable(s.databasePath, "tCtrl").rows.size(), std::size_t{1});
    }

    void menuShowsHelpAndAbout() {
        GuiSession s("menu");
        s.copyGenerated("compare-basic.mdb");
        QWidget* setup = s.startToTableNames(s.databasePath);
        QVERIFY(setup != nullptr);
        auto* bar = setup->findChild<QMenuBar*>();
        auto* menu = setup->findChild<QMenu*>(QStringLiteral("mnuMenu"));
        QVERIFY(bar != nullptr && menu != nullptr);
        QCOMPARE(menu->title(), QStringLiteral("&Menu"));
        // Clicks at the centres of the drawn items, as a user would, rather than triggering the
        // action. The menu must be visible before its item is clicked and gone before the caller
        // goes on. A failed check leaves only this lambda, not the test.
        auto choose = [&](const char* name) {
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                              bar->actionGeometry(menu->menuAction()).center());
            QTRY_VERIFY(menu->isVisible());
            QAction* action = menu->findChild<QAction*>(QString::fromLatin1(name));
            QVERIFY(action != nullptr);
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                              menu->actionGeometry(action).center());
            QTRY_VERIFY(!menu->isVisible());
        };
        QStringList texts;
        for (QAction* a : menu->actions()) {
            texts << a->text();
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("&Help"), QStringLiteral("&About")}));
        choose("mnuHelp");
        // The comparison is exact, so opening the menu itself must not have produced a message.
        QCOMPARE(s.platform.messageTexts(), QStringList{QStringLiteral("Yeah, right")});
        QCOMPARE(s.platform.messages[0].message.title, QStringLiteral("Corvane"));

        choose("mnuAbout");
        QWidget* about = s.window(QStringLiteral("fAbout"));
        QVERIFY(about != nullptr);
        QVERIFY(s.window(QStringLiteral("fSetup")) != nullptr); // modeless: both are open
        QCOMPARE(about->windowTitle(), QStringLiteral("Corvane"));
        auto label = [&](const char* name) {
            return about->findChild<QLabel*>(QString::fromLatin1(name))->text();
        };
        QCOMPARE(label("lblTitle"), QStringLiteral("Corvane"));
        QCOMPARE(label("lblVersion"), QStringLiteral("Version 1"));
        QCOMPARE(label("lblDescription"),
                 QStringLiteral("A tool to allow you to compare 2 tables in a MS Access Database. "
                                "Check for Changed records, Deleted records or Added records"));
        QVERIFY(label("lblDisclaimer").isEmpty());
        QVERIFY(!about->findChild<QLabel*>(QStringLiteral("picIcon"))->pixmap().isNull());
    }

    void systemInfoStartsTheFirstProgramFoundOrSaysItIsUnavailable() {
        // Inputs are onPath, the programs the lookup finds, and starts, what the platform reports
        // when one is launched. Expected results are started, the paths it was asked to launch,
        // and message, whether the user is told that nothing is available.
        struct Case {
            const char* name;
            QStringList onPath;
            bool starts;
            QStringList started;
            bool message;
        };
        // Both kinfocenter and hardinfo win over gnome-system-monitor, whichever is listed first
        // in onPath, so the program's own order decides. In the last case the launch is attempted
        // and recorded but fails, and no other program is tried, so the message appears although a
        // program was found.
        const Case cases[] = {
            {"none", {}, true, {}, true},
            {"kinfocenter and gnome",
             {"kinfocenter", "gnome-system-monitor"},
             true,
             {"/usr/bin/kinfocenter"},
             false},
            {"hardinfo first",
             {"gnome-system-monitor", "hardinfo"},
             true,
             {"/usr/bin/hardinfo"},
             false},
            {"will not start", {"hardinfo2"}, false, {"/usr/bin/hardinfo2"}, true},
        };
        for (const Case& c : cases) {
            GuiSession s(std::string("sysinfo-") + c.name);
            // An empty string stands for not found. Holding c by reference is fine because the
            // session ends within the same pass of the loop.
            s.platform.programOnPath = [&](const QString& name) {
                return c.onPath.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
            };
            s.platform.programsStart = c.starts;
            s.program->showAbout();
            QWidget* about = s.window(QStringLiteral("fAbout"));
            QVERIFY(about != nullptr);
            click(about->findChild<QPushButton*>(QStringLiteral("cmdSysInfo")));
            QCOMPARE(s.platform.startedPrograms, c.started);
            QCOMPARE(s.platform.messageTexts(),
                     c.message ? QStringList{QStringLiteral(
                                     "System Information Is Unavailable At This Time")}
                               : QStringList{});
            if (c.message) {
                QCOMPARE(s.platform.messages[0].message.title, QStringLiteral("Corvane"));
            }
            QVERIFY(s.window(QStringLiteral("fAbout")) == about); // the box stays open
        }
    }

    void aboutClosesOnEscAndEnterUnlessSystemInfoHasTheFocus() {
        for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
            // A new session for each key, since the first key closes the box.
            GuiSession s("about-keys");
            s.program->showAbout();
            QWidget* about = s.window(QStringLiteral("fAbout"));
            QVERIFY(about != nullptr);
            // Qt reports a focus widget only for the active window, so activation has to be waited
            // for before the focus is checked.
            about->activateWindow();
            QTRY_VERIFY(about->isActiveWindow());
            QTRY_COMPARE(QApplication::focusWidget(),
                         about->findChild<QPushButton*>(QStringLiteral("cmdOK")));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
            QVERIFY(s.window(QStringLiteral("fAbout")) == nullptr);
        }
        GuiSession s("about-sysinfo-focus");
        s.program->showAbout();
        QWidget* about = s.window(QStringLiteral("fAbout"));
        about->activateWindow();
        QTRY_VERIFY(about->isActiveWindow());
        auto* sysInfo = about->findChild<QPushButton*>(QStringLiteral("cmdSysInfo"));
        // With the focus here Return must press this button and not the default OK. The message
        // and the box still being open together tell the two apart.
        sysInfo->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), sysInfo);
        QTest::keyClick(sysInfo, Qt::Key_Return);
        QVERIFY(s.window(QStringLiteral("fAbout")) == about);
        // This session sets up no program lookup, and the expected outcome is the same message as
        // in the case named none above.
        QCOMPARE(s.platform.messageTexts(),
                 QStringList{QStringLiteral("System Information Is Unavailable At This Time")});
    }
};

QTEST_MAIN(TableNamesTest)
#include "TableNamesTest.moc"
