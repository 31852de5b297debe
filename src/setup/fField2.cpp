/*
 * Shows the rows of tField in a grid, lets the user switch each row's Compare mark and runs the
 * comparison. Form_Load binds the grid and copies two control values into hidden boxes, which
 * cmdOk_Click passes to the run. Mouse events reach the handlers through the event filter and cell
 * changes through the selection signal; both sides share one CompareToggle. While a run is going,
 * a listener feeds the progress bar, and running_ and closeRequested_ put off closing until the
 * run returns.
 */
#include "setup/fField2.h"

#include "app/DataSource.h"
#include "app/Fonts.h"
#include "app/Program.h"
#include "app/RecordsetModel.h"
#include "app/Twips.h"
#include "core/DbError.h"
#include "engine/CompareModule.h"
#include "setup/CompareButtonDelegate.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

namespace corvane::setup {

using app::Twips;

namespace {
// The order matters: Compare must stay at index 4, because CompareToggle::kCompareColumn addresses
// it by position for the delegate, the hit test and the edits. The column widths in the
// constructor follow the same order.
std::vector<app::RecordsetModel::Column> gridColumns() {
    return {
        {QStringLiteral("Field 1"), "field1"},        {QStringLiteral("Type 1"), "type1"},
        {QStringLiteral("Length 1"), "length1"},      {QStringLiteral("Description 1"), "desc1"},
        {QStringLiteral("Compare"), "compare", true}, {QStringLiteral("Field 2"), "field2"},
        {QStringLiteral("Type 2"), "type2"},          {QStringLiteral("Length 2"), "length2"},
        {QStringLiteral("Description 2"), "desc2"}};
}

QString stepText(const engine::RunProgress& p) {
    using Step = engine::RunProgress::Step;
    const QLocale locale;
    // With a known total the text reads like "Reading Table 1: 50 of 200"; with a total of zero
    // only the number done is shown. Numbers are written in the user's locale.
    auto counted = [&](const QString& what) {
        if (p.total > 0) {
            return QStringLiteral("%1: %2 of %3")
                .arg(what, locale.toString(static_cast<qlonglong>(p.done)),
                     locale.toString(static_cast<qlonglong>(p.total)));
        }
        return QStringLiteral("%1: %2").arg(what, locale.toString(static_cast<qlonglong>(p.done)));
    };
    switch (p.step) {
    case Step::Preparing:
        return QStringLiteral("Preparing");
    case Step::ReadingTable2:
        return counted(QStringLiteral("Reading Table 2"));
    case Step::ReadingTable1:
        return counted(QStringLiteral("Reading Table 1"));
    case Step::Listing:
        return counted(QStringLiteral("Listing the differences"));
    case Step::Writing:
        return QStringLiteral("Writing the results");
    case Step::Done:
        return QStringLiteral("Done");
    }
    return {};
}
} // namespace

fField2::fField2(app::Program& program) : app::Window(program) {
    setObjectName(QStringLiteral("fField2"));
    setWindowTitle(QStringLiteral("Field Compare Selection"));
    setFont(app::Fonts::msSansSerif(8.25, true));
    const QFont regular = app::Fonts::msSansSerif(8.25, false);

    Data1 = new app::DataSource("Data1",
                                "select field1, type1, length1, desc1, compare, field2, type2, "
                                "length2, desc2 from tField",
                                this);
    Data2 = new app::DataSource("Data2", "tCtrl", this);

    // Under the grid, which covers it.
    Label1 = addLabel(QStringLiteral("Label1"), QStringLiteral("Working ..."));
    Label1->setFont(regular);
    Twips::place(Label1, 5040, 3360, 1335, 255);

    // These two boxes stay hidden and only carry values: Form_Load fills them from tCtrl, and
    // cmdOk_Click reads them as the arguments of the run.
    KeyFld = new QComboBox(this);
    KeyFld->setObjectName(QStringLiteral("KeyFld"));
    KeyFld->setEditable(true);
    Twips::place(KeyFld, 240, 5040, 2055, 315);
    KeyFld->hide();
    ChgFld = new QComboBox(this);
    ChgFld->setObjectName(QStringLiteral("ChgFld"));
    ChgFld->setEditable(true);
    Twips::place(ChgFld, 240, 5400, 2055, 315);
    ChgFld->hide();

    model_ = new app::RecordsetModel(gridColumns(), this);
    // The constructor's parameter hides the member function program(), and the lambda does not
    // capture the parameter, so the call has to go through this->.
    model_->setFailureHandler([this](const std::exception& e) { this->program().fail(e); });
    // As a data source does, a refused edit is reported and the cell keeps its value.
    model_->setRefusedEdit([this](const DbError& refused) {
        app::Platform::Message m;
        m.text = QStringLiteral("Error %1: %2")
                     .arg(refused.number())
                     .arg(QString::fromStdString(refused.text()));
        m.icon = app::Platform::Icon::Critical;
        this->program().platform().message(this, m);
    });
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(model_);
    // A view does not take ownership of a column delegate. This one is deleted with the grid,
    // which its constructor makes its parent.
    DBGrid1->setItemDelegateForColumn(CompareToggle::kCompareColumn,
                                      new CompareButtonDelegate(DBGrid1));
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    DBGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
    DBGrid1->setWordWrap(false);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    DBGrid1->verticalHeader()->setVisible(true); // record selectors
    DBGrid1->verticalHeader()->setFixedWidth(Twips::toPixelsX(285));
    DBGrid1->verticalHeader()->setDefaultSectionSize(Twips::toPixelsY(255));
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Twips::place(DBGrid1, 600, 360, 10695, 7095);
    // Column widths in twips: names and descriptions wide, codes and lengths narrow.
    const double widths[] = {1400, 720, 840, 1500, 960, 1400, 720, 840, 1500};
    for (int c = 0; c < 9; ++c) {
        DBGrid1->setColumnWidth(c, Twips::toPixelsX(widths[c]));
    }
    // Mouse events over the cells go to the viewport, not to the table view itself. Their
    // positions are therefore already in the coordinates that indexAt, columnAt and visualRect
    // use.
    DBGrid1->viewport()->installEventFilter(this);
    // This must follow setModel, which gives the view a new selection model. The update redraws
    // the cells so that the "..." button leaves the old current cell and appears in the new one.
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex&, const QModelIndex& previous) {
                handle([&] { DBGrid1_RowColChange(previous.row(), previous.column()); });
                DBGrid1->viewport()->update();
            });

    cmdOk = addButton(QStringLiteral("cmdOk"), QStringLiteral("OK"), [this] { cmdOk_Click(); });
    cmdOk->setFont(regular);
    Twips::place(cmdOk, 5520, 7560, 1215, 495);

    // How far the run has got, beside the button.
    prgRun = new QProgressBar(this);
    prgRun->setObjectName(QStringLiteral("prgRun"));
    prgRun->setFont(regular);
    prgRun->setTextVisible(false);
    Twips::place(prgRun, 6960, 7620, 2280, 375);
    prgRun->hide();
    lblProgress = addLabel(QStringLiteral("lblProgress"), QString());
    lblProgress->setFont(regular);
    Twips::place(lblProgress, 9360, 7620, 3240, 375);
    lblProgress->hide();

    setTabOrder(DBGrid1, cmdOk);
    setWindowState(Qt::WindowMaximized);
}

// The listener set by cmdOk_Click captures this window, so it must not outlive it.
fField2::~fField2() {
    if (running_) {
        program().setProgressListener(nullptr);
    }
}

void fField2::Form_Load() {
    // Cleared before the grid gets its first current cell below, so that change cannot invert a
    // mark.
    toggle_.clear();
    Data1->setDatabaseName(program().state().databasePath);
    Data2->setDatabaseName(program().state().databasePath);
    model_->setRecordset(Data1->open(), app::RecordsetModel::Editing::WriteThrough);
    db::Recordset control = Data2->open(db::RecordsetType::Table);
    // A missing control row and a value that is not text both give an empty string, which
    // cmdOk_Click later passes on as no value.
    auto textOf = [&control](const char* field) {
        if (control.eof()) {
            return QString();
        }
        const Value& v = control.value(field);
        return v.isText() ? QString::fromStdString(v.asText()) : QString();
    };
    KeyFld->setEditText(textOf("KeyField"));
    ChgFld->setEditText(textOf("ChgField"));
    control.close();
    if (model_->rowCount() > 0) {
        DBGrid1->setCurrentIndex(model_->index(0, 0));
    }
}

// The cell must be the current one, since the delegate draws the button nowhere else. A press on
// another Compare cell thus goes to the grid, which makes that cell current; the next press there
// can hit the button.
bool fField2::onCompareButton(const QPoint& position) const {
    const QModelIndex index = DBGrid1->indexAt(position);
    return index.isValid() && index.column() == CompareToggle::kCompareColumn &&
           index == DBGrid1->currentIndex() &&
           CompareButtonDelegate::buttonRect(DBGrid1->visualRect(index)).contains(position);
}

// The grid's events as the handlers see them: a release of a mouse button anywhere over the
// grid's cells is MouseUp (X and Y in the cells' pixels); a press and release on the button of
// the current Compare cell is ButtonClick, and that cell stays as it is; a change of the
// current cell, by mouse or keys, is RowColChange (Qt makes the pressed cell current on the
// press, so it comes before the MouseUp of the same click).
bool fField2::eventFilter(QObject* watched, QEvent* event) {
    if (watched != DBGrid1->viewport()) {
        return Window::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt reports the second press of a quick pair as a double click, so both kinds count as a
    // press and fast clicking switches the mark each time.
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && onCompareButton(mouse->position().toPoint())) {
            buttonPressed_ = true;
            // Swallowing the press keeps the grid from acting on it, for example by starting an
            // edit on a double click.
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        // Left is 1, right is 2 and any other button 4. The modifiers below add up as bits: Shift
        // is 1, Ctrl 2 and Alt 4, so Shift with Ctrl gives 3.
        const int button = mouse->button() == Qt::LeftButton    ? 1
                           : mouse->button() == Qt::RightButton ? 2
                                                                : 4;
        const int shift = (mouse->modifiers() & Qt::ShiftModifier ? 1 : 0) |
                          (mouse->modifiers() & Qt::ControlModifier ? 2 : 0) |
                          (mouse->modifiers() & Qt::AltModifier ? 4 : 0);
        // MouseUp is delivered before ButtonClick, so a click on the cell button also arms the
        // toggle.
        handle([&] { DBGrid1_MouseUp(button, shift, at.x(), at.y()); });
        // A press that began on the button counts as a click only if it is released there too. The
        // release is swallowed either way, because the grid never saw the press.
        if (buttonPressed_) {
            buttonPressed_ = false;
            if (onCompareButton(at)) {
                handle([&] { DBGrid1_ButtonClick(CompareToggle::kCompareColumn); });
            }
            return true;
        }
        break;
    }
    default:
        break;
    }
    return Window::eventFilter(watched, event);
}

void fField2::setCompare(int row, bool value) {
    model_->setData(model_->index(row, CompareToggle::kCompareColumn), value);
}

void fField2::DBGrid1_ButtonClick(int ColIndex) {
    (void)ColIndex;
    // With no current cell the row is -1 and nothing is written. The new mark is derived from the
    // text the cell shows: "False" becomes "True", anything else "False".
    const int row = DBGrid1->currentIndex().row();
    if (row < 0) {
        return;
    }
    const std::string shown = model_->text(row, CompareToggle::kCompareColumn).toStdString();
    model_->setData(model_->index(row, CompareToggle::kCompareColumn),
                    QString::fromStdString(CompareToggle::buttonText(shown)));
}

void fField2::DBGrid1_MouseUp(int Button, int Shift, int X, int Y) {
    (void)Button;
    (void)Shift;
    (void)Y;
    // Only X is looked up, so a release below the last row still counts if it lies within the
    // Compare column's width. Past the last column columnAt gives -1, which does not arm the
    // toggle.
    toggle_.mouseUp(DBGrid1->columnAt(X));
}

void fField2::DBGrid1_RowColChange(int LastRow, int LastCol) {
    (void)LastRow;
    (void)LastCol;
    // Asking uses up the armed state, even if no row turns out to be current below.
    if (!toggle_.rowColChange()) {
        return;
    }
    // The row that has just become current is changed, not the one that was left: a release over
    // Compare in row 2 followed by a move to row 5 inverts row 5.
    const int row = DBGrid1->currentIndex().row();
    if (row < 0) {
        return;
    }
    const Value v = model_->value(row, CompareToggle::kCompareColumn);
    // A value that is not a Boolean counts as No, so inverting it stores Yes.
    const bool yes = v.type() == ValueType::Boolean && v.asBool();
    setCompare(row, CompareToggle::inverse(yes));
}

// Runs the comparison within the click and then takes one of three ways. No result means it
// stopped at a message, and the button stays disabled. A result with ran false restores the button
// for another try. Otherwise the window closes and Results opens. A close requested during the run
// closes the window in each case, without opening Results.
void fField2::cmdOk_Click() {
    app::Platform& platform = program().platform();
    platform.setHourglass(true);
    cmdOk->setText(QStringLiteral("Working ...."));
    QFont bold = cmdOk->font();
    bold.setBold(true);
    cmdOk->setFont(bold);
    // A disabled button cannot start a second run while this one is going.
    cmdOk->setEnabled(false);

    // An empty value counts as missing, like a Null.
    auto valueOf = [](const QComboBox* box) -> std::optional<std::string> {
        const QString text = box->currentText();
        if (text.isEmpty()) {
            return std::nullopt;
        }
        return text.toStdString();
    };
    prgRun->setRange(0, 1000);
    prgRun->setValue(0);
    prgRun->show();
    lblProgress->setText(QStringLiteral("Preparing"));
    lblProgress->show();
    // Draws the changed button and the progress controls at once, before the run begins.
    repaint();

    running_ = true;
    program().setProgressListener([this](const engine::RunProgress& p) { showProgress(p); });
    std::optional<engine::RunResult> result;
    // The flag and the listener must be reset on every way out. If running_ stayed true after a
    // failure, closeEvent would refuse each later attempt to close.
    try {
        result = program().module().fieldCompareOk(valueOf(KeyFld), valueOf(ChgFld));
    } catch (...) {
        running_ = false;
        program().setProgressListener(nullptr);
        throw;
    }
    running_ = false;
    program().setProgressListener(nullptr);

    if (!result) {
        // Stopped at a message: the button stays disabled, the hourglass stays up.
        prgRun->hide();
        lblProgress->hide();
        // closeEvent only noted the request while the run was going; running_ is false now, so
        // this close goes through.
        if (closeRequested_) {
            close();
        }
        return;
    }
    if (!result->ran && !closeRequested_) {
        // The run refused to start and has said why: the marks can be changed and OK pressed
        // again.
        platform.setHourglass(false);
        cmdOk->setText(QStringLiteral("OK"));
        cmdOk->setFont(app::Fonts::msSansSerif(8.25, false));
        cmdOk->setEnabled(true);
        prgRun->hide();
        lblProgress->hide();
        return;
    }
    const bool showResults = !closeRequested_;
    close();
    if (showResults) {
        program().showResults();
    }
}

// Each step owns a span of the bar, and done/total places the value within it. Reading Table 1
// with 50 of 200 done gives 0.4 + 0.4 * 0.25 = 0.5, so the bar stands at 500 of 1000.
void fField2::showProgress(const engine::RunProgress& p) {
    // One bar for the whole run: the two tables' reading take most of it.
    using Step = engine::RunProgress::Step;
    struct Span {
        double from, to;
    };
    Span span{0, 0};
    switch (p.step) {
    case Step::Preparing:
        span = {0, 0};
        break;
    case Step::ReadingTable2:
        span = {0, 0.4};
        break;
    case Step::ReadingTable1:
        span = {0.4, 0.8};
        break;
    case Step::Listing:
        span = {0.8, 0.9};
        break;
    case Step::Writing:
        // Writing and Done have spans of no width, so their counts do not move the bar: it stands
        // at 950 and then 1000.
        span = {0.95, 0.95};
        break;
    case Step::Done:
        span = {1, 1};
        break;
    }
    // Without a total the bar stays at the start of the step's span. The clamp keeps it inside the
    // span if done exceeds total.
    double part = 0;
    if (p.total > 0) {
        part = std::clamp(static_cast<double>(p.done) / static_cast<double>(p.total), 0.0, 1.0);
    }
    prgRun->setRange(0, 1000);
    prgRun->setValue(static_cast<int>(1000 * (span.from + (span.to - span.from) * part)));
    // After a close request the label keeps its closing message while the bar still moves.
    if (!closeRequested_) {
        lblProgress->setText(stepText(p));
    }
}

void fField2::closeEvent(QCloseEvent* event) {
    if (running_) {
        // What the run uses stays until it has finished; the window closes then.
        closeRequested_ = true;
        lblProgress->setText(QStringLiteral("Closing when the comparison has finished"));
        event->ignore();
        return;
    }
    Window::closeEvent(event);
}

void fField2::Form_Unload() {
    program().platform().yield();
    // cmdOk_Click leaves the hourglass up when it closes the window, so the arrow comes back here.
    program().platform().setHourglass(false);
}

} // namespace corvane::setup
