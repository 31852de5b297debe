#include "Access97Pairs.h"
#include "GuiSession.h"
#include "TestPaths.h"
#include "app/frmSplash.h"
#include "core/DateSerial.h"
#include "engine/KeyText.h"
#include "reports/RecordGrid.h"
#include "reports/fAdded.h"
#include "reports/fChanged.h"
#include "reports/fChangedFields.h"
#include "reports/fDeleted.h"
#include "reports/fResults.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <fstream>

using namespace corvane;
using namespace corvane::guitest;

namespace {

std::string text(const Value& v) {
    return v.isText() ? v.asText() : std::string("<not text>");
}
bool yes(const Value& v) {
    return v.type() == ValueType::Boolean && v.asBool();
}

} // namespace

// The whole chain through the windows, by clicks and keys, and the ways it ends.
class ChainTest : public QObject {
    Q_OBJECT
private slots:
    void splashHandsOverOnceAfterFiveSeconds() {
        QCOMPARE(app::frmSplash::kInterval, 5000);
        GuiSession s("splash");
        s.copyGenerated("compare-basic.mdb");
        s.platform.openFileAnswers.push_back(s.databasePath);
        s.program->start();
        QWidget* splash = s.window(QStringLiteral("frmSplash"));
        QVERIFY(splash != nullptr);
        auto* timer = splash->findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer != nullptr);
        QCOMPARE(timer->interval(), 5000);
        QVERIFY(timer->isActive());
        QCOMPARE(splash->windowTitle(), QStringLiteral("Corvane"));
        QVERIFY(!(splash->windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(splash->windowFlags() & Qt::WindowMinMaxButtonsHint));
        QCOMPARE(splash->palette().color(QPalette::Window), QColor(0, 64, 64));
        auto* title = splash->findChild<QLabel*>(QStringLiteral("Label1"));
        QCOMPARE(title->text(), QStringLiteral("Corvane"));
        QCOMPARE(title->font().family(), QStringLiteral("Liberation Serif"));
        QCOMPARE(title->font().pointSizeF(), 18.0);
        QVERIFY(title->font().bold());
        QVERIFY(s.platform.openFileRequests.empty());

        // The hand-over, sooner: exactly one dialog, then the splash is gone.
        timer->setInterval(10);
        QTRY_VERIFY(s.window(QStringLiteral("fData")) != nullptr);
        QVERIFY(s.window(QStringLiteral("frmSplash")) == nullptr);
        QTest::qWait(50);
        QCOMPARE(s.platform.openFileRequests.size(), std::size_t{1});
        const auto& request = s.platform.openFileRequests.front();
        QCOMPARE(request.title, QStringLiteral("Select Database"));
        QCOMPARE(request.filter, QStringLiteral("Database (*.mdb)"));
        QVERIFY(request.startFile.isEmpty());
        auto* label = s.child<QLabel>(QStringLiteral("fData"), QStringLiteral("lblData"));
        QTRY_COMPARE(label->text(), s.databasePath);
    }

    void dialogStartsOnTheFileGivenOnTheCommandLine() {
        GuiSession s("suggested");
        s.copyGenerated("compare-basic.mdb");
        s.program->setSuggestedFile(s.databasePath);
        QVERIFY(s.startToDatabaseSelection(s.databasePath) != nullptr);
        QCOMPARE(s.platform.openFileRequests.front().startFile, s.databasePath);
    }

    // Each pair in the generated file, and the same pairs made by our writer inside an
    // Access 97 file.
    void eachPairOfTheFixtureEndsInTheExpectedWorkTables_data() {
        QTest::addColumn<int>("pair");
        QTest::addColumn<bool>("access97");
        for (bool access97 : {false, true}) {
            for (int i = 0; i < 3; ++i) {
                const QJsonObject p = expectedPairs()[i].toObject();
                const QString row = p["table1"].toString() +
                                    (access97 ? QStringLiteral(" in Access 97") : QString());
                QTest::newRow(qPrintable(row)) << i << access97;
            }
        }
    }
    void eachPairOfTheFixtureEndsInTheExpectedWorkTables() {
        QFETCH(int, pair);
        QFETCH(bool, access97);
        const QJsonObject p = expectedPairs()[pair].toObject();
        GuiSession s("chain" + std::to_string(pair) + (access97 ? "-97" : ""));
        if (access97) {
            s.databasePath = s.scratchFile("compare-basic97.mdb");
            test::makeAccess97Pairs(s.databasePath.toStdString());
        } else {
            s.copyGenerated("compare-basic.mdb");
        }
        QWidget* field = s.startToFieldCompare(s.databasePath, p["table1"].toString(),
                                               p["table2"].toString(), p["key1"].toString());
        QVERIFY(field != nullptr);
        QVERIFY(s.window(QStringLiteral("fSetup")) == nullptr);
        QVERIFY(s.window(QStringLiteral("fData")) == nullptr);
        QCOMPARE(
            s.platform.messageTexts(),
            QStringList{QStringLiteral("Field Altered has been appended to the Secondary Table")});
        QCOMPARE(s.platform.messages[0].message.title, QString());

        click(field->findChild<QPushButton*>(QStringLiteral("cmdOk")));
        settle();
        QVERIFY(!s.program->ended());
        QVERIFY(s.window(QStringLiteral("fField2")) == nullptr);
        QVERIFY(s.program->results() != nullptr);
        QVERIFY(!s.platform.hourglass());
        QCOMPARE(s.platform.messages.size(), std::size_t{1});

        std::set<std::pair<std::string, std::string>> changes;
        for (const QJsonValue& c : p["changed"].toArray()) {
            changes.insert({expectedKey(c.toObject()["key"]).toStdString(),
                            c.toObject()["field"].toString().toStdString()});
        }
        std::set<std::pair<std::string, bool>> addDelete;
        for (const QJsonValue& k : p["added"].toArray()) {
            addDelete.insert({expectedKey(k).toStdString(), false});
        }
        for (const QJsonValue& k : p["deleted"].toArray()) {
            addDelete.insert({expectedKey(k).toStdString(), true});
        }

        const TableRows change = readTable(s.databasePath, "tChange");
        std::set<std::string> changedKeys;
        for (std::size_t r = 0; r < change.rows.size(); ++r) {
            changedKeys.insert(text(change.at(r, "KeyValue")));
            QVERIFY(yes(change.at(r, "Changed")));
            QVERIFY(!yes(change.at(r, "ChangeFlag")));
        }
        std::set<std::string> expectedKeys;
        for (const auto& c : changes) {
            expectedKeys.insert(c.first);
        }
        QCOMPARE(change.rows.size(), changes.size());
        QVERIFY(changedKeys == expectedKeys);

        const TableRows changeField = readTable(s.databasePath, "tChangeField");
        std::set<std::pair<std::string, std::string>> gotChanges;
        for (std::size_t r = 0; r < changeField.rows.size(); ++r) {
            gotChanges.insert(
                {text(changeField.at(r, "KeyValue")), text(changeField.at(r, "FieldName"))});
        }
        QCOMPARE(changeField.rows.size(), changes.size());
        QVERIFY(gotChanges == changes);

        const TableRows history = readTable(s.databasePath, "tHistory");
        QCOMPARE(history.rows.size(), changes.size());
        std::set<std::pair<std::string, std::string>> historyRows;
        for (std::size_t r = 0; r < history.rows.size(); ++r) {
            historyRows.insert({text(history.at(r, "KeyValue")), text(history.at(r, "FieldName"))});
            QCOMPARE(history.at(r, "hDate").asDouble(), DateSerial::today());
        }
        QVERIFY(historyRows == changes);

        const TableRows addDel = readTable(s.databasePath, "tAddDelete");
        std::set<std::pair<std::string, bool>> gotAddDelete;
        for (std::size_t r = 0; r < addDel.rows.size(); ++r) {
            gotAddDelete.insert({text(addDel.at(r, "KeyValue")), yes(addDel.at(r, "Deleted"))});
        }
        QCOMPARE(addDel.rows.size(), addDelete.size());
        QVERIFY(gotAddDelete == addDelete);

        const TableRows ctrl = readTable(s.databasePath, "tCtrl");
        QCOMPARE(ctrl.rows.size(), std::size_t{1});
        QCOMPARE(text(ctrl.at(0, "Table1Name")), p["table1"].toString().toStdString());
        QCOMPARE(text(ctrl.at(0, "Table2Name")), p["table2"].toString().toStdString());
        QCOMPARE(text(ctrl.at(0, "KeyField")), p["key1"].toString().toStdString());
        QCOMPARE(text(ctrl.at(0, "ChgField")), std::string("Altered"));
    }

    // From the splash to Field Compare Selection's OK, Results with the counts, each list and
    // back by Return, History of the day of the run, then Exit: only tHistory is left.
    void theWholeChainFromTheSplashToExit() {
        const QJsonObject p = expectedPairs()[1].toObject();
        GuiSession s("whole-chain");
        s.copyGenerated("compare-basic.mdb");
        QWidget* field = s.startToFieldCompare(s.databasePath, p["table1"].toString(),
                                               p["table2"].toString(), p["key1"].toString());
        QVERIFY(field != nullptr);
        click(field->findChild<QPushButton*>(QStringLiteral("cmdOk")));
        settle();
        QVERIFY(s.window(QStringLiteral("fField2")) == nullptr);
        reports::fResults* results = s.results();
        QVERIFY(results != nullptr && results->isVisible());
        const QJsonObject counts = p["counts"].toObject();
        QCOMPARE(results->ChgCmd->text(),
                 QString::number(counts["changed"].toInt()) + QStringLiteral(" &Changed Records"));
        QCOMPARE(results->cmdDeleted->text(),
                 QString::number(counts["deleted"].toInt()) + QStringLiteral(" &Deleted Records"));
        QCOMPARE(results->cmdAdd->text(),
                 QString::number(counts["added"].toInt()) + QStringLiteral(" &Added Records"));

        struct List {
            QPushButton* reports::fResults::*button;
            const char* className;
            const char* kind;
        };
        const List lists[] = {
            {&reports::fResults::ChgCmd, "corvane::reports::fChanged", "changed"},
            {&reports::fResults::cmdDeleted, "corvane::reports::fDeleted", "deleted"},
            {&reports::fResults::cmdAdd, "corvane::reports::fAdded", "added"}};
        for (const List& l : lists) {
            click(s.results()->*l.button);
            settle();
            QVERIFY2(s.results() == nullptr, l.kind); // Results closed for the list
            auto* list = s.open<reports::RecordList>();
            QVERIFY2(list != nullptr && list->inherits(l.className), l.kind);
            QCOMPARE(s.window(QString::fromLatin1(l.className).section(':', -1)), list);
            QCOMPARE(list->Grid1->model()->rowCount(), counts[l.kind].toInt());
            QVERIFY(!s.platform.hourglass());
            click(list->cmdReturn);
            settle();
            QVERIFY2(s.open<reports::RecordList>() == nullptr, l.kind);
            QVERIFY2(s.results() != nullptr && s.results()->isVisible(), l.kind);
        }

        // The run was dated today; History of today lists its rows beside Results.
        results = s.results();
        s.platform.inputAnswers = {
            QString::fromStdString(engine::KeyText::dateText(DateSerial::today()))};
        click(results->cmdHistory);
        auto* history = s.open<reports::fChangedFields>();
        QVERIFY(history != nullptr);
        QCOMPARE(history->MSFlexGrid1->model()->rowCount(), counts["changed"].toInt());
        QVERIFY(results->isVisible());
        click(history->cmdReturn);
        settle();
        QVERIFY(s.open<reports::fChangedFields>() == nullptr);
        QVERIFY(!s.program->ended());

        click(results->cmdExit);
        QVERIFY(s.program->ended());
        QCOMPARE(s.platform.exitCode, 0);
        QCOMPARE(s.workTables(), QStringList{QStringLiteral("tHistory")});
        QCOMPARE(readTable(s.databasePath, "tHistory").rows.size(),
                 static_cast<std::size_t>(counts["changed"].toInt()));
        QCOMPARE(
            s.platform.messageTexts(),
            QStringList{QStringLiteral("Field Altered has been appended to the Secondary Table")});
    }

    void cancellingTheDialogEndsBeforeAnythingIsOpened() {
        GuiSession s("cancel-dialog");
        s.copyGenerated("compare-basic.mdb");
        const auto before = tableNames(s.databasePath);
        QVERIFY(s.startToDatabaseSelection(std::nullopt) == nullptr);
        QVERIFY(s.program->ended());
        QCOMPARE(s.platform.exitCode, 0);
        QCOMPARE(s.platform.openFileRequests.size(), std::size_t{1});
        QVERIFY(tableNames(s.databasePath) == before);
    }

    void cancelInTableNamesLeavesTheSixWorkTablesWithTheControlTablesEmpty() {
        GuiSession s("cancel-names");
        s.copyGenerated("compare-basic.mdb");
        QWidget* setup = s.startToTableNames(s.databasePath);
        QVERIFY(setup != nullptr);
        click(setup->findChild<QPushButton*>(QStringLiteral("cmdCancel")));
        QVERIFY(s.program->ended());
        QCOMPARE(s.platform.exitCode, 0);
        QCOMPARE(s.workTables(), allWorkTables());
        QCOMPARE(readTable(s.databasePath, "tCtrl").rows.size(), std::size_t{0});
        QCOMPARE(readTable(s.databasePath, "tField").rows.size(), std::size_t{0});
    }

    void closingTheLastWindowEndsWithTheWorkTablesKept() {
        GuiSession s("close-box");
        s.copyGenerated("compare-basic.mdb");
        QWidget* field =
            s.startToFieldCompare(s.databasePath, QStringLiteral("PartsNew"),
                                  QStringLiteral("PartsOld"), QStringLiteral("PartNo"));
        QVERIFY(field != nullptr);
        s.platform.setHourglass(true);
        QVERIFY(field->close()); // what the close box does
        QVERIFY(s.program->ended());
        QCOMPARE(s.platform.exitCode, 0);
        QVERIFY(!s.platform.hourglass()); // Unload set the pointer back
        QCOMPARE(s.workTables(), allWorkTables());
        QCOMPARE(readTable(s.databasePath, "tCtrl").rows.size(), std::size_t{1});
        QCOMPARE(readTable(s.databasePath, "tChange").rows.size(), std::size_t{0});
    }

    void aFileThatIsNoDatabaseTakesTheErrorPath() {
        GuiSession s("not-a-database");
        const QString path = s.scratchFile("notes.mdb");
        {
            std::ofstream out(path.toStdString());
            out << "These are notes, not a database.\n";
        }
        QWidget* data = s.startToDatabaseSelection(path);
        QVERIFY(data != nullptr);
        click(data->findChild<QPushButton*>(QStringLiteral("cmdOK")));
        QVERIFY(s.program->ended());
        QCOMPARE(s.platform.exitCode, 1);
        QCOMPARE(s.platform.messages.size(), std::size_t{1});
        const auto& m = s.platform.messages[0].message;
        QVERIFY(m.icon == app::Platform::Icon::Critical);
        QVERIFY2(m.text.startsWith(QStringLiteral("Error 3")), qPrintable(m.text));
        QVERIFY(s.window(QStringLiteral("fSetup")) == nullptr);
        std::ifstream in(path.toStdString());
        std::string line;
        std::getline(in, line);
        QCOMPARE(line, std::string("These are notes, not a database."));
    }
};

QTEST_MAIN(ChainTest)
#include "ChainTest.moc"
