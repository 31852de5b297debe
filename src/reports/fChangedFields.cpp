/*
 * Shows rows of the history table in one window that is reused while it stays loaded. A caller
 * first gets the window from load(), which sets the database path through Form_Load, and then
 * calls showRows() or showAllRows() to choose the records, fill the grid and bring the window up.
 */
#include "reports/fChangedFields.h"

#include "app/DataSource.h"
#include "app/Program.h"
#include "app/Twips.h"
#include "reports/RecordGrid.h"

#include <QApplication>
#include <QPushButton>

namespace corvane::reports {

using app::Twips;

fChangedFields::fChangedFields(app::Program& program) : app::Window(program) {
    setWindowTitle(QStringLiteral("History"));
    setObjectName(QStringLiteral("fChangedFields"));
    resize(Twips::size(4680, 6195));
    Data1 = new app::DataSource("Data1", this);
    MSFlexGrid1 = new RecordGrid(true, this);
    MSFlexGrid1->setObjectName(QStringLiteral("MSFlexGrid1"));
    Twips::place(MSFlexGrid1, 120, 240, 4335, 5295);
    cmdReturn = addButton(QStringLiteral("cmdReturn"), QStringLiteral("&Return"),
                          [this] { cmdReturn_Click(); });
    Twips::place(cmdReturn, 1560, 5640, 1575, 495);
}

fChangedFields* fChangedFields::load(app::Program& program) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // A window closed a moment ago waits to be destroyed; it is no longer loaded.
        auto* open = qobject_cast<fChangedFields*>(w);
        if (open != nullptr && &open->program() == &program && open->loaded_) {
            return open;
        }
    }
    auto* window = new fChangedFields(program);
    if (!program.load(window)) {
        return nullptr;
    }
    // Set only once loading has succeeded, so the search above cannot return a window that failed
    // to load.
    window->loaded_ = true;
    return window;
}

void fChangedFields::Form_Load() {
    Data1->setDatabaseName(program().state().databasePath);
}

void fChangedFields::showRows(const std::string& selection, const sql::Parameters& parameters) {
    Data1->setRecordSource(selection, parameters);
    refreshAndShow();
}

void fChangedFields::showAllRows() {
    Data1->setRecordSource("tHistory");
    refreshAndShow();
}

void fChangedFields::refreshAndShow() {
    MSFlexGrid1->records().setFailureHandler(
        [this](const std::exception& e) { program().fail(e); });
    MSFlexGrid1->records().setRecordset(Data1->open());
    // A reused window may still be scrolled to where the user left the previous rows.
    MSFlexGrid1->scrollToTop();
    showInFront();
}

void fChangedFields::Form_Unload() {
    // From here on load() passes this window over and creates a new one, even while this one still
    // waits to be destroyed.
    loaded_ = false;
}

void fChangedFields::cmdReturn_Click() {
    close();
}

} // namespace corvane::reports
