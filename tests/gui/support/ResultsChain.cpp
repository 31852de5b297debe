#include "ResultsChain.h"

#include "TestPaths.h"
#include "engine/CompareModule.h"

#include <QAbstractItemModel>
#include <QApplication>

namespace corvane::guitest {

ResultsChain::ResultsChain(const std::string& name) {
    path =
        test::copyFixture(test::fixturesDir() / "generated" / "compare-basic.mdb", name).string();
}

bool ResultsChain::run(const std::string& table1, const std::string& table2, const std::string& key,
                       double day) {
    engine::CompareReporter quiet;
    engine::CompareModule module(quiet);
    module.today = [day] { return day; };
    module.databaseSelectionOk(path);
    if (!module.tableNamesOk(table1, table2, key)) {
        return false;
    }
    auto result = module.fieldCompareOk(key, "Altered");
    program.state().databasePath = path;
    program.state().currentDatabase = db::Database::open(path);
    return result && result->ran;
}

QWidget* ResultsChain::showResults() {
    program.showResults();
    return program.results();
}

void ResultsChain::execute(const std::string& sql) {
    db::Database::open(path)->execute(sql);
}

QStringList ResultsChain::workTables() const {
    static const QStringList work = {"tAddDelete", "tChange", "tChangeField",
                                     "tCtrl",      "tField",  "tHistory"};
    QStringList found;
    for (const auto& t : db::Database::open(path)->tableDefs()) {
        const QString name = QString::fromStdString(t.name());
        if (work.contains(name)) {
            found << name;
        }
    }
    found.sort();
    return found;
}

QWidget* openWindow(const char* className) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits(className) && w->isVisible()) {
            return w;
        }
    }
    return nullptr;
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

} // namespace corvane::guitest
