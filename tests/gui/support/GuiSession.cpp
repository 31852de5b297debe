#include "GuiSession.h"

#include "TestPaths.h"
#include "app/frmSplash.h"
#include "db/Database.h"

#include <QComboBox>
#include <QLabel>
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
