/*
 * Shows every field of one record in a table, either side by side from both compared tables or
 * from the one table that has it. open() is the way in: it creates the window, runs Form_Load and
 * only then shows it. Form_Load looks the record up by key and result list, and fill() turns the
 * answer into headings, a summary line and rows. The result list decides the number of columns and
 * which table's values appear.
 */
#include "reports/fRecordDetails.h"

#include "app/Program.h"
#include "app/Twips.h"
#include "db/Database.h"
#include "engine/DetailText.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace corvane::reports {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A cell of the grid: the value as the user knows it, whole in a tooltip when cut short. A
// Null is greyed so that it reads apart from a text.
QTableWidgetItem* valueItem(const Value& v) {
    auto* item = new QTableWidgetItem(q(engine::DetailText::cell(v)));
    if (engine::DetailText::shortened(v)) {
        item->setToolTip(q(engine::DetailText::full(v)));
    }
    if (v.isNull()) {
        item->setForeground(QBrush(Qt::gray));
    }
    return item;
}

} // namespace

// Only builds the widgets and keeps the key and the list; the record is not read until Form_Load,
// so the table has no rows or columns yet.
fRecordDetails::fRecordDetails(app::Program& program, std::string key, engine::ResultList list)
    : app::Window(program), key_(std::move(key)), list_(list) {
    setWindowTitle(QStringLiteral("Record Details"));
    resize(app::Twips::size(8400, 5400));
    lblRecord = new QLabel(this);
    lblRecord->setObjectName(QStringLiteral("lblRecord"));
    Grid1 = new QTableWidget(this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid1->verticalHeader()->setVisible(false);
    Grid1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    Grid1->horizontalHeader()->setStretchLastSection(true);
    Grid1->setWordWrap(false);
    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    onClick(cmdClose, [this] { cmdClose_Click(); });

    auto* bar = new QHBoxLayout;
    bar->addStretch();
    bar->addWidget(cmdClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblRecord);
    layout->addWidget(Grid1, 1);
    layout->addLayout(bar);
}

fRecordDetails* fRecordDetails::open(app::Program& program, const std::string& key,
                                     engine::ResultList list) {
    if (program.ended()) {
        return nullptr;
    }
    auto* window = new fRecordDetails(program, key, list);
    // Loading comes before show(), so the window appears already filled. If the program ended
    // during the load, the window was never shown and is deleted directly.
    program.guarded([window] { window->Form_Load(); });
    if (program.ended()) {
        delete window;
        return nullptr;
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void fRecordDetails::Form_Load() {
    // The details object lives only for this call. That is enough because fill() copies the texts
    // it needs into the widgets.
    engine::RecordDetails details(db::Database::open(program().state().databasePath));
    fill(details, details.of(key_, list_));
}

// Fills an empty table once. The headings are set before the check for a missing record, so that
// case shows a message above a table with headings and no rows.
void fRecordDetails::fill(const engine::RecordDetails& details, const engine::RecordDetail& d) {
    using engine::ResultList;
    const QString t1 = QStringLiteral("Table 1 (%1)").arg(q(details.table1()));
    const QString t2 = QStringLiteral("Table 2 (%1)").arg(q(details.table2()));
    const QString key = q(details.keyField()) + QStringLiteral(" = ") + q(key_);
    // Changed records need three columns: the field and its value in each table. Added and deleted
    // ones need two, as only one table has the record.
    const bool changed = list_ == ResultList::Changed;
    if (changed) {
        Grid1->setColumnCount(3);
        Grid1->setHorizontalHeaderLabels({QStringLiteral("Field"), t1, t2});
    } else {
        Grid1->setColumnCount(2);
        Grid1->setHorizontalHeaderLabels(
            {QStringLiteral("Field"), list_ == ResultList::Added ? t1 : t2});
    }
    if (!d.found) {
        // A Null key has no text in the lists: such a record cannot be looked up by its key.
        lblRecord->setText(key_.empty() ? QStringLiteral("The key of this record is Null, so it "
                                                         "cannot be looked up by its key.")
                                        : key + QStringLiteral(": the record is no longer where "
                                                               "the comparison found it."));
        return;
    }
    if (changed) {
        const auto differing = d.differences().size();
        lblRecord->setText(QStringLiteral("Changed record %1: %2 of %3 compared fields differ "
                                          "(marked)")
                               .arg(key)
                               .arg(differing)
                               .arg(d.fields.size()));
    } else {
        lblRecord->setText(list_ == ResultList::Added
                               ? QStringLiteral("Added record %1, only in Table 1").arg(key)
                               : QStringLiteral("Deleted record %1, only in Table 2").arg(key));
    }
    // The rows must exist before the loop, because setItem() cannot place an item outside the
    // table's current size.
    Grid1->setRowCount(static_cast<int>(d.fields.size()));
    const QBrush marked(QColor(255, 236, 179));
    for (int r = 0; r < Grid1->rowCount(); ++r) {
        const engine::DetailField& f = d.fields[static_cast<std::size_t>(r)];
        auto* name = new QTableWidgetItem(q(f.name));
        // Keeps the result of the comparison as data on the name cell, apart from the text, which
        // is altered below for a differing field.
        name->setData(Qt::UserRole, f.differs);
        Grid1->setItem(r, 0, name);
        if (changed) {
            Grid1->setItem(r, 1, valueItem(f.table1));
            Grid1->setItem(r, 2, valueItem(f.table2));
        } else {
            // An added record has its values in Table 1 and a deleted one in Table 2, matching the
            // heading chosen above.
            Grid1->setItem(r, 1, valueItem(list_ == ResultList::Added ? f.table1 : f.table2));
        }
        if (f.differs) {
            QFont bold = name->font();
            bold.setBold(true);
            // Each column of the row was given an item just above, so item(r, c) is not null here.
            // A new column would have to get its item before this loop.
            for (int c = 0; c < Grid1->columnCount(); ++c) {
                Grid1->item(r, c)->setBackground(marked);
                Grid1->item(r, c)->setFont(bold);
            }
            // A differing field is thus marked by colour, by bold type and by a sign after its
            // name, so a field called City reads "City  ≠".
            name->setText(q(f.name) + QStringLiteral("  \u2260"));
        }
    }
    // Without a current cell, no row looks chosen when the window opens.
    Grid1->setCurrentItem(nullptr);
    Grid1->resizeColumnsToContents();
    for (int c = 0; c < Grid1->columnCount(); ++c) {
        // The cap has to follow the fitting to contents, which would otherwise undo it. 3600 twips
        // are 2.5 inches, or 240 pixels at 96 dots per inch: a column fitted to 500 pixels is cut
        // to 240, and one of 90 stays. The last column still stretches over the space that is
        // left.
        Grid1->setColumnWidth(c, std::min(Grid1->columnWidth(c), app::Twips::toPixelsX(3600)));
    }
}

void fRecordDetails::keyPressEvent(QKeyEvent* event) {
    // A plain widget, unlike a dialog, does not close on Escape by itself. Other keys go on to the
    // base class.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    app::Window::keyPressEvent(event);
}

} // namespace corvane::reports
