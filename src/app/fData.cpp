/*
 * Asks for the database file in Form_Load, keeps the answer in fileName_ and copies it to the
 * label whenever the window becomes active. OK hands the label's text, not fileName_, to the
 * module, so the path used is the one on view.
 */
#include "app/fData.h"

#include "app/Fonts.h"
#include "app/Program.h"
#include "app/Twips.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

namespace corvane::app {

fData::fData(app::Program& program) : app::Window(program) {
    setObjectName(QStringLiteral("fData"));
    setWindowTitle(QStringLiteral("Database Selection"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(Fonts::msSansSerif(8.25, false));
    setFixedSize(Twips::size(4680, 1680));

    // This text stands only until the first activation, which replaces it with fileName_, empty if
    // the file dialog failed.
    lblData = addLabel(QStringLiteral("lblData"), QStringLiteral("corvane.mdb"), Qt::AlignCenter);
    lblData->setWordWrap(true);
    Twips::place(lblData, 120, 240, 4440, 495);

    cmdOK = addButton(QStringLiteral("cmdOK"), QStringLiteral("&OK"), [this] { cmdOK_Click(); });
    // Centred: 1733 plus half of 1215 is about 2340, half the window's width of 4680.
    Twips::place(cmdOK, 1733, 960, 1215, 375);

    centreOnScreen();
}

void fData::Form_Load() {
    // The dialog's set-up and display: a cancel ends the program; any other failure is passed
    // over and the window opens with whatever file name there is.
    Platform::OpenFile request;
    request.title = QStringLiteral("Select Database");
    request.filter = QStringLiteral("Database (*.mdb)");
    request.startFile = program().suggestedFile();
    std::optional<QString> chosen;
    try {
        chosen = program().platform().openFile(this, request);
    } catch (const std::exception&) {
        return;
    }
    if (!chosen) {
        program().endNow();
        return;
    }
    fileName_ = *chosen;
}

void fData::changeEvent(QEvent* event) {
    Window::changeEvent(event);
    // Qt sends ActivationChange on losing activation as well as on gaining it; the second test
    // keeps only the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        handle([this] { Form_Activate(); });
    }
}

void fData::Form_Activate() {
    lblData->setText(fileName_);
}

void fData::cmdOK_Click() {
    program().module().databaseSelectionOk(lblData->text().toStdString());
}

} // namespace corvane::app
