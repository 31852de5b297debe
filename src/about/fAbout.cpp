/*
 * Builds a small dialog of fixed size, laid out in twips, and answers its two buttons. Keys and
 * clicks share one path: the key handler presses a button, whose click runs its handler, and that
 * closes the window or looks for a system information program. Finding and starting that program,
 * and showing the failure message, go through the platform object.
 */
#include "about/fAbout.h"

#include "about/SysInfoPrograms.h"
#include "app/AppIcon.h"
#include "app/Fonts.h"
#include "app/Program.h"
#include "app/Twips.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace corvane::about {

using app::Twips;

namespace {
// The colour shows because auto-fill paints the palette's Window role; a frame without a shape
// draws nothing itself. The parent owns the frame.
QFrame* line(QWidget* parent, const char* name, const QColor& colour) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setAutoFillBackground(true);
    QPalette p = frame->palette();
    p.setColor(QPalette::Window, colour);
    frame->setPalette(p);
    return frame;
}
} // namespace

fAbout::fAbout(app::Program& program) : app::Window(program) {
    setObjectName(QStringLiteral("fAbout"));
    setWindowTitle(QStringLiteral("Corvane"));
    // CustomizeWindowHint turns off the default title bar hints, so only those named here apply,
    // and no minimise or maximise button is asked for.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(app::Fonts::msSansSerif(8.25, false));
    setFixedSize(Twips::size(5730, 3660));

    auto centredLabel = [this](const char* name, const QString& text) {
        QLabel* label = addLabel(QString::fromLatin1(name), text, Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
        return label;
    };

    picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    // Drawn at the pixel size of its 720-twip box, since a QLabel does not stretch a pixmap by
    // default.
    const int side = Twips::toPixelsX(720);
    picIcon->setPixmap(app::AppIcon::pixmap(side));
    Twips::place(picIcon, 240, 240, 720, 720);

    lblTitle = centredLabel("lblTitle", QStringLiteral("Corvane"));
    lblTitle->setFont(app::Fonts::msSansSerif(12, true));
    lblVersion = centredLabel("lblVersion", QStringLiteral("Version 1"));
    lblDescription = centredLabel(
        "lblDescription",
        QStringLiteral("A tool to allow you to compare 2 tables in a MS Access Database. Check "
                       "for Changed records, Deleted records or Added records"));
    lblDisclaimer = centredLabel("lblDisclaimer", QString());
    Twips::place(lblTitle, 1200, 240, 4290, 480);
    Twips::place(lblVersion, 1200, 780, 4290, 255);
    Twips::place(lblDescription, 1200, 1140, 4290, 1170);
    Twips::place(lblDisclaimer, 240, 2640, 3870, 825);

    // The etched separator: a grey line over a white one.
    Line1_0 = line(this, "Line1(0)", QColor(128, 128, 128));
    Line1_1 = line(this, "Line1(1)", QColor(255, 255, 255));
    // The height of 0 goes unused: each line is set to one pixel, the white one directly below the
    // grey.
    const QRect across = Twips::rect(120, 2460, 5490, 0);
    Line1_0->setGeometry(across.left(), across.top(), across.width(), 1);
    Line1_1->setGeometry(across.left(), across.top() + 1, across.width(), 1);

    cmdOK = addButton(QStringLiteral("cmdOK"), QStringLiteral("OK"), [this] { cmdOK_Click(); });
    cmdOK->setDefault(true);
    cmdSysInfo = addButton(QStringLiteral("cmdSysInfo"), QStringLiteral("&System Info..."),
                           [this] { cmdSysInfo_Click(); });
    Twips::place(cmdOK, 4320, 2640, 1260, 375);
    Twips::place(cmdSysInfo, 4320, 3120, 1260, 375);
    setTabOrder(cmdOK, cmdSysInfo);
    cmdOK->setFocus();

    centreOnScreen();
}

// OK is the default and the cancel button: Enter presses it (unless System Info has the focus,
// which Enter then presses), and so does Esc.
void fAbout::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        cmdOK->click();
        return;
    // Key_Return is the main Enter key and Key_Enter the keypad's, so both need a case.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (focusWidget() == cmdSysInfo) {
            cmdSysInfo->click();
        } else {
            cmdOK->click();
        }
        return;
    default:
        Window::keyPressEvent(event);
    }
}

void fAbout::cmdOK_Click() {
    close();
}

void fAbout::cmdSysInfo_Click() {
    StartSysInfo();
}

// The first name found ends the search, whether or not it starts. If hardinfo2 is missing and
// hardinfo is found but will not start, kinfocenter is not tried and the message is shown. The
// message also appears when no name is found.
void fAbout::StartSysInfo() {
    app::Platform& platform = program().platform();
    for (const std::string& name : SysInfoPrograms::names()) {
        const QString path = platform.findProgram(QString::fromStdString(name));
        if (path.isEmpty()) {
            continue;
        }
        if (platform.startProgram(path, {})) {
            return;
        }
        break; // the first one found will not start
    }
    app::Platform::Message m;
    m.text = QStringLiteral("System Information Is Unavailable At This Time");
    platform.message(this, m);
}

} // namespace corvane::about
