#include "GuiSession.h"

#include "TestPaths.h"
#include "app/Window.h"
#include "app/frmSplash.h"
#include "db/Database.h"
#include "engine/CompareModule.h"
#include "reports/fResults.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace corvane::guitest {

GuiSession::GuiSession(const std::string& name)
    : program(std::make_unique<app::Program>(platform)), testName(name) {
    scratch_ = test::scratchDir("gui-" + name).string();
}

GuiSession::~GuiSession() {
    app::frmSplash::setIntervalForTests(0);
    program.reset();
    settle();
}

QString GuiSession::copyGenerated(const std::string& fileName) {
    const std::filesystem::path from = test::fixturesDir() / "generated" / fileName;
    const std::filesystem::path to = std::filesystem::path(scratch_) / fileName;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    databasePath = QString::fromStdString(to.string());
    return databasePath;
}

QString GuiSession::scratchFile(const std::string& fileName) {
    return QString::fromStdString((std::filesystem::path(scratch_) / fileName).string());
}

bool GuiSession::runComparison(const std::string& table1, const std::string& table2,
                               const std::string& key, double day) {
    const std::string path = databasePath.toStdString();
    engine::CompareReporter quiet;
    engine::CompareModule module(quiet);
    module.today = [day] { return day; };
    module.databaseSelectionOk(path);
    if (!module.tableNamesOk(table1, table2, key)) {
        return false;
    }
    auto result = module.fieldCompareOk(key, "Altered");
    program->state().databasePath = path;
    program->state().currentDatabase = db::Database::open(path);
    return result && result->ran;
}

reports::fResults* GuiSession::showResults() {
    program->showResults();
    return results();
}

reports::fResults* GuiSession::results() const {
    return qobject_cast<reports::fResults*>(program->results());
}

void GuiSession::restart() {
    program.reset();
    settle();
    platform.ended = false;
    platform.exitCode = -1;
    program = std::make_unique<app::Program>(platform);
    if (!databasePath.isEmpty()) {
        const std::string path = databasePath.toStdString();
        program->state().databasePath = path;
        program->state().currentDatabase = db::Database::open(path);
    }
}

void GuiSession::execute(const std::string& sql) const {
    db::Database::open(databasePath.toStdString())->execute(sql);
}

QStringList GuiSession::workTables() const {
    QStringList found;
    for (const std::string& name : tableNames(databasePath)) {
        if (allWorkTables().contains(QString::fromStdString(name))) {
            found << QString::fromStdString(name);
        }
    }
    found.sort();
    return found;
}

const QStringList& allWorkTables() {
    static const QStringList work = {"tAddDelete", "tChange", "tChangeField",
                                     "tCtrl",      "tField",  "tHistory"};
    return work;
}

QJsonArray expectedPairs() {
    QFile file(QString::fromStdString(
        (test::fixturesDir() / "generated" / "compare-basic.expected.json").string()));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("compare-basic.expected.json is missing");
    }
    return QJsonDocument::fromJson(file.readAll()).object().value("pairs").toArray();
}

QString expectedKey(const QJsonValue& key) {
    return key.isDouble() ? QString::number(key.toInteger()) : key.toString();
}

const Value& TableRows::at(std::size_t row, const std::string& column) const {
    static const Value none;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == column && row < rows.size()) {
            return rows[row][i];
        }
    }
    QTest::qFail(("no column " + column).c_str(), __FILE__, __LINE__);
    return none;
}

QWidget* GuiSession::window(const QString& objectName) const {
    for (app::Window* w : program->openWindows()) {
        if (w->objectName() == objectName) {
            return w;
        }
    }
    return nullptr;
}

QWidget* GuiSession::startToDatabaseSelection(const std::optional<QString>& file) {
    app::frmSplash::setIntervalForTests(10);
    platform.openFileAnswers.push_back(file);
    program->start();
    (void)QTest::qWaitFor(
        [&] { return window(QStringLiteral("fData")) != nullptr || program->ended(); }, 5000);
    QWidget* data = window(QStringLiteral("fData"));
    if (data != nullptr) {
        (void)QTest::qWaitFor([&] { return data->isActiveWindow(); }, 2000);
    }
    return data;
}

QWidget* GuiSession::startToTableNames(const QString& file) {
    QWidget* data = startToDatabaseSelection(file);
    if (data == nullptr) {
        return nullptr;
    }
    click(data->findChild<QPushButton*>(QStringLiteral("cmdOK")));
    QWidget* setup = window(QStringLiteral("fSetup"));
    if (setup != nullptr) {
        setup->activateWindow();
        (void)QTest::qWaitFor([&] { return setup->isActiveWindow(); }, 2000);
    }
    return setup;
}

QWidget* GuiSession::startToFieldCompare(const QString& file, const QString& table1,
                                         const QString& table2, const QString& key) {
    QWidget* setup = startToTableNames(file);
    if (setup == nullptr) {
        return nullptr;
    }
    type(setup->findChild<QComboBox*>(QStringLiteral("tTable1")), table1);
    type(setup->findChild<QComboBox*>(QStringLiteral("tTable2")), table2);
    type(setup->findChild<QComboBox*>(QStringLiteral("tIndexF")), key);
    click(setup->findChild<QPushButton*>(QStringLiteral("cmdOK")));
    settle();
    return window(QStringLiteral("fField2"));
}

void click(QWidget* widget) {
    if (widget == nullptr) {
        QTest::qFail("no widget to click", __FILE__, __LINE__);
        return;
    }
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void type(QWidget* widget, const QString& text) {
    if (widget == nullptr) {
        QTest::qFail("no widget to type into", __FILE__, __LINE__);
        return;
    }
    widget->setFocus();
    QTest::keyClicks(widget, text);
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

QStringList modelRows(const QAbstractItemModel& model) {
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model.columnCount(); ++c) {
            cells << model.index(r, c).data().toString();
        }
        rows << cells.join('\t');
    }
    return rows;
}

QString screenshotFolder() {
    return QStringLiteral(CORVANE_BINARY_DIR "/screenshots");
}

void saveScreenshot(QWidget* window, const QString& name) {
    if (window == nullptr) {
        QTest::qFail("no window to take a picture of", __FILE__, __LINE__);
        return;
    }
    const QString built = screenshotFolder();
    const QString docs = QStringLiteral(CORVANE_SOURCE_DIR "/docs/screenshots");
    QDir().mkpath(built);
    QDir().mkpath(docs);
    QCoreApplication::processEvents();
    const QPixmap shot = window->grab();
    const QString file = name + QStringLiteral(".png");
    if (shot.isNull() || !shot.save(built + '/' + file)) {
        QTest::qFail(qPrintable(QStringLiteral("no picture of %1").arg(name)), __FILE__, __LINE__);
        return;
    }
    QFile::remove(docs + '/' + file);
    QFile::copy(built + '/' + file, docs + '/' + file);
}

TableRows readTable(const QString& path, const std::string& table) {
    TableRows out;
    auto database = db::Database::open(path.toStdString(), db::Database::Mode::ReadOnly);
    db::Recordset rs = database->openRecordset(table, db::RecordsetType::Snapshot);
    for (int i = 0; i < rs.fieldCount(); ++i) {
        out.columns.push_back(rs.fieldName(i));
    }
    for (; !rs.eof(); rs.moveNext()) {
        std::vector<Value> row;
        for (int i = 0; i < rs.fieldCount(); ++i) {
            row.push_back(rs.value(i));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

std::set<std::string> tableNames(const QString& path) {
    auto database = db::Database::open(path.toStdString(), db::Database::Mode::ReadOnly);
    std::set<std::string> names;
    for (const db::TableDef& t : database->tableDefs()) {
        names.insert(t.name());
    }
    return names;
}

} // namespace corvane::guitest
