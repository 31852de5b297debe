/*
 * Fills three buttons with record counts and turns each click into opening another window. Loading
 * counts the rows behind each list and sets the matching button's caption and enabled state from
 * the result. The list buttons raise the hourglass and hand over to a new window. The History
 * button leaves this window open, asks for a date and fills the history window with the matching
 * rows, or with all rows when none match.
 */
#include "reports/fResults.h"

#include "app/Program.h"
#include "app/Twips.h"
#include "db/Database.h"
#include "db/Recordset.h"
#include "db/sql/Parameters.h"
#include "engine/HistoryLookup.h"
#include "reports/CountCaption.h"
#include "reports/fAdded.h"
#include "reports/fChanged.h"
#include "reports/fChangedFields.h"
#include "reports/fDeleted.h"

#include <QPushButton>

namespace corvane::reports {

using app::Platform;
using app::Twips;

fResults::fResults(app::Program& program) : app::Window(program) {
    setWindowTitle(QStringLiteral("Results"));
    setObjectName(QStringLiteral("fResults"));
    resize(Twips::size(4680, 3570));
    // The buttons share left edge, width and height, so only the top is passed: 240 to 2640 twips
    // in steps of 600.
    auto button = [this](const char* name, const QString& caption, double top,
                         std::function<void()> handler) {
        QPushButton* b = addButton(QString::fromLatin1(name), caption, std::move(handler));
        Twips::place(b, 600, top, 3375, 495);
        return b;
    };
    ChgCmd = button("ChgCmd", QStringLiteral("Changed Records"), 240, [this] { ChgCmd_Click(); });
    cmdDeleted = button("cmdDeleted", QStringLiteral("Deleted Records"), 840,
                        [this] { cmdDeleted_Click(); });
    cmdAdd = button("cmdAdd", QStringLiteral("Added Records"), 1440, [this] { cmdAdd_Click(); });
    cmdHistory =
        button("cmdHistory", QStringLiteral("&History"), 2040, [this] { cmdHistory_Click(); });
    cmdExit = button("cmdExit", QStringLiteral("E&xit"), 2640, [this] { cmdExit_Click(); });
    centreOnScreen();
}

void fResults::Form_Load() {
    // A connection of the window's own; the result sets and it are released at the end.
    auto db = db::Database::open(program().state().databasePath);
    // An empty result answers 0 before moveLast, which therefore runs only when there is a row to
    // move to. The count is read after the last row has been reached.
    auto count = [&db](const std::string& source) -> long long {
        db::Recordset rows = db->openRecordset(source, db::RecordsetType::Snapshot);
        if (rows.eof()) {
            return 0;
        }
        rows.moveLast();
        return rows.recordCount();
    };
    auto show = [](QPushButton* button, const CountCaption& caption) {
        button->setText(QString::fromStdString(caption.text));
        button->setEnabled(caption.enabled);
    };
    // Changed records have a table of their own. The other two counts split tAddDelete by its
    // Deleted flag, using the queries declared in the header.
    show(ChgCmd, CountCaption::of(count("tChange"), " &Changed Records", "No records changed"));
    show(cmdDeleted,
         CountCaption::of(count(kDeletedSource), " &Deleted Records", "No deleted records"));
    show(cmdAdd, CountCaption::of(count(kAddedSource), " &Added Records", "No added records"));
}

void fResults::Form_Unload() {
    program().platform().setHourglass(false);
}

void fResults::ChgCmd_Click() {
    // The hourglass stays up while the list loads; closing this window puts the arrow back.
    program().platform().setHourglass(true);
    // A null result leaves Results open. The two handlers below work the other way round and close
    // this window before their list is made.
    if (program().showNew<fChanged>() != nullptr) {
        close();
    }
}

void fResults::cmdDeleted_Click() {
    // The program reference is taken first because the window closes before the list opens;
    // nothing after close() goes through this object.
    app::Program& p = program();
    p.platform().setHourglass(true);
    close();
    p.showNew<fDeleted>();
}

void fResults::cmdAdd_Click() {
    app::Program& p = program();
    p.platform().setHourglass(true);
    close();
    p.showNew<fAdded>();
}

void fResults::noLookup(const QString& text) {
    Platform::Message m;
    m.text = text;
    m.icon = Platform::Icon::Information;
    program().platform().message(this, m);
}

void fResults::cmdHistory_Click() {
    app::Program& p = program();
    // The history window is loaded before the date is asked for, and a null result ends the lookup
    // without a message.
    fChangedFields* history = fChangedFields::load(p);
    if (history == nullptr) {
        return;
    }
    const std::optional<QString> answer = p.platform().inputBox(
        this, QStringLiteral("Enter date of History file"), QStringLiteral("Find Site"), {});
    // No answer at all and an answer of blanks are treated alike.
    if (!answer || answer->trimmed().isEmpty()) {
        noLookup(QStringLiteral("No date was entered, so no history is shown."));
        return;
    }
    const std::optional<double> day = engine::HistoryLookup::parseDate(answer->toStdString());
    if (!day) {
        noLookup(QStringLiteral("\"%1\" is not a date. Enter the date of the history as "
                                "month/day/year, for example 3/14/2024.")
                     .arg(*answer));
        return;
    }
    // This is a reference to the program's shared connection, so one opened here stays in the
    // program's state after the lookup.
    auto& current = p.state().currentDatabase;
    if (current == nullptr || !current->isOpen()) {
        current = db::Database::open(p.state().databasePath);
    }
    // The date goes to the engine as a typed parameter, never as query text.
    const sql::Parameters byDay = sql::Parameters().set("d", Value::date(*day));
    // This query only finds out whether any row matches. The inner block releases its result set
    // before showRows is given the same selection and parameter.
    bool found = false;
    {
        db::Recordset chosen = current->openRecordset(engine::HistoryLookup::kSelection, byDay,
                                                      db::RecordsetType::Snapshot);
        found = !chosen.eof();
    }
    if (found) {
        history->showRows(engine::HistoryLookup::kSelection, byDay);
    } else {
        Platform::Message m;
        m.text = QStringLiteral("No matching records found. Displaying all records.");
        p.platform().message(this, m);
        history->showAllRows();
    }
}

void fResults::cmdExit_Click() {
    program().endProgram();
}

} // namespace corvane::reports
