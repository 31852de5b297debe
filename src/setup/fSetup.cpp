#include "setup/fSetup.h"

#include "app/Fonts.h"
#include "app/Program.h"
#include "app/Twips.h"
#include "db/Database.h"
#include "setup/TableLists.h"
#include "setup/TableNamesCheck.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

namespace corvane::setup {

using app::Twips;

namespace {
constexpr double kClientWidth = 5400;
constexpr double kClientHeight = 3120;
} // namespace

fSetup::fSetup(app::Program& program) : app::Window(program) {
    setObjectName(QStringLiteral("fSetup"));
    setWindowTitle(QStringLiteral("Table Names"));
    setFont(app::Fonts::msSansSerif(8.25, false));

    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("menuBar"));
    mnuMenu = menuBar_->addMenu(QStringLiteral("&Menu"));
    mnuMenu->setObjectName(QStringLiteral("mnuMenu"));
    mnuHelp = mnuMenu->addAction(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuAbout = mnuMenu->addAction(QStringLiteral("&About"));
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
    connect(mnuHelp, &QAction::triggered, this, [this] { handle([this] { mnuHelp_Click(); }); });
    connect(mnuAbout, &QAction::triggered, this, [this] { handle([this] { mnuAbout_Click(); }); });

    // The controls lie in the client area below the menu bar.
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    const int menuHeight = menuBar_->sizeHint().height();
    const QSize clientSize = Twips::size(kClientWidth, kClientHeight);
    menuBar_->setGeometry(0, 0, clientSize.width(), menuHeight);
    client->setGeometry(0, menuHeight, clientSize.width(), clientSize.height());
    setFixedSize(clientSize.width(), menuHeight + clientSize.height());

    Label4 = addLabel(QStringLiteral("Label4"), QStringLiteral("Table names are case sensitive"),
                      Qt::AlignCenter, client);
    Label1 = addLabel(QStringLiteral("Label1"), QStringLiteral("Table 1"), Qt::AlignCenter, client);
    Label2 = addLabel(QStringLiteral("Label2"), QStringLiteral("Table 2"), Qt::AlignCenter, client);
    Label3 = addLabel(QStringLiteral("Label3"), QStringLiteral("Primary Index Field "),
                      Qt::AlignCenter, client);
    tTable1 = list(client, "tTable1");
    tTable2 = list(client, "tTable2");
    tIndexF = list(client, "tIndexF");
    // Enter presses a button that has the focus; neither is the default button.
    cmdOK = addButton(
        QStringLiteral("cmdOK"), QStringLiteral("OK"), [this] { cmdOK_Click(); }, client);
    cmdCancel = addButton(
        QStringLiteral("cmdCancel"), QStringLiteral("&Cancel"), [this] { cmdCancel_Click(); },
        client);

    Twips::place(Label4, 0, 120, kClientWidth, 255);
    Twips::place(Label1, 240, 480, 2280, 255);
    Twips::place(tTable1, 240, 780, 2280, 315);
    Twips::place(Label2, 2880, 480, 2280, 255);
    Twips::place(tTable2, 2880, 780, 2280, 315);
    Twips::place(Label3, 1560, 1320, 2280, 255);
    Twips::place(tIndexF, 1560, 1620, 2280, 315);
    Twips::place(cmdOK, 240, 2400, 1215, 495);
    Twips::place(cmdCancel, 3945, 2400, 1215, 495);

    setTabOrder(tTable1, tTable2);
    setTabOrder(tTable2, cmdOK);
    setTabOrder(cmdOK, cmdCancel);
    setTabOrder(cmdCancel, tIndexF);
    setTabOrder(tIndexF, tTable1);
    tTable1->setFocus();

    centreOnScreen();
}

QComboBox* fSetup::list(QWidget* client, const char* name) {
    auto* box = new QComboBox(client);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr); // the text stays as typed
    box->setDuplicatesEnabled(true);
    box->setMaxVisibleItems(12);
    box->installEventFilter(this);
    return box;
}

void fSetup::Form_Load() {
    for (QComboBox* box : {tTable1, tTable2, tIndexF}) {
        box->clear();
        box->setEditText(QString());
    }
    auto database = db::Database::open(program().state().databasePath);
    const TableLists lists = TableLists::of(database->tableDefs());
    for (const std::string& table : lists.tables) {
        tTable1->addItem(QString::fromStdString(table));
        tTable2->addItem(QString::fromStdString(table));
    }
    for (const std::string& field : lists.fields) {
        tIndexF->addItem(QString::fromStdString(field));
    }
    for (QComboBox* box : {tTable1, tTable2, tIndexF}) {
        box->setCurrentIndex(-1);
        box->setEditText(QString());
    }
}

bool fSetup::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return Window::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    int KeyAscii = 0;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        KeyAscii = 13;
    } else if (!key->text().isEmpty()) {
        KeyAscii = key->text().at(0).unicode();
    }
    if (KeyAscii == 0) {
        return Window::eventFilter(watched, event);
    }
    if (watched == tTable1) {
        handle([&] { tTable1_KeyPress(KeyAscii); });
    } else if (watched == tTable2) {
        handle([&] { tTable2_KeyPress(KeyAscii); });
    } else if (watched == tIndexF) {
        handle([&] { tIndexF_KeyPress(KeyAscii); });
    } else {
        return Window::eventFilter(watched, event);
    }
    // A key the handler has set to 0 never reaches the list.
    return KeyAscii == 0;
}

void fSetup::enterToTab(int& KeyAscii) {
    if (KeyAscii == 13) {
        KeyAscii = 0;
        program().platform().sendTab();
    }
}

void fSetup::tTable1_KeyPress(int& KeyAscii) {
    enterToTab(KeyAscii);
}
void fSetup::tTable2_KeyPress(int& KeyAscii) {
    enterToTab(KeyAscii);
}
void fSetup::tIndexF_KeyPress(int& KeyAscii) {
    enterToTab(KeyAscii);
}

void fSetup::cmdOK_Click() {
    const std::string table1 = tTable1->currentText().toStdString();
    const std::string table2 = tTable2->currentText().toStdString();
    const std::string keyField = tIndexF->currentText().toStdString();
    if (program().module().tableNamesOk(table1, table2, keyField)) {
        close();
        return;
    }
    switch (TableNamesCheck::firstMissing(table1, table2, keyField)) {
    case TableNamesCheck::Missing::Table1:
        tTable1->setFocus();
        break;
    case TableNamesCheck::Missing::Table2:
        tTable2->setFocus();
        break;
    case TableNamesCheck::Missing::KeyField:
        tIndexF->setFocus();
        break;
    case TableNamesCheck::Missing::None:
        break;
    }
}

void fSetup::cmdCancel_Click() {
    program().endNow();
}

void fSetup::mnuHelp_Click() {
    app::Platform::Message m;
    m.text = QStringLiteral("Yeah, right");
    program().platform().message(this, m);
}

void fSetup::mnuAbout_Click() {
    program().showAbout();
}

} // namespace corvane::setup
