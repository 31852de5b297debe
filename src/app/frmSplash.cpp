/*
 * Builds the teal window with its three labels and starts a timer in the constructor, so the wait
 * begins before the window is shown. The first tick stops the timer, opens the next window and
 * closes this one.
 */
#include "app/frmSplash.h"

#include "app/Fonts.h"
#include "app/Program.h"
#include "app/Twips.h"

#include <QLabel>
#include <QTimer>

namespace corvane::app {

namespace {
// Read once, in the constructor, so it has to be set before the splash is made; zero or less
// selects kInterval.
int testInterval = 0;
} // namespace

void frmSplash::setIntervalForTests(int ms) {
    testInterval = ms;
}

frmSplash::frmSplash(app::Program& program) : app::Window(program) {
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QStringLiteral("Corvane"));
    // A fixed tool window with a caption and no buttons; tool windows stay out of the task bar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(Twips::size(5040, 2520));
    setAutoFillBackground(true);
    QPalette teal = palette();
    teal.setColor(QPalette::Window, QColor(0, 64, 64));
    setPalette(teal);

    auto yellowLabel = [this](const char* name, const QString& text, const QFont& font) {
        QLabel* label = addLabel(QString::fromLatin1(name), text, Qt::AlignCenter);
        label->setFont(font);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setStyleSheet(QStringLiteral("color: rgb(255, 255, 0); background: transparent;"));
        return label;
    };
    Label1 = yellowLabel("Label1", QStringLiteral("Corvane"), Fonts::timesNewRoman(18, true));
    Label2 = yellowLabel("Label2", QStringLiteral("MS Access Database comparison tool"),
                         Fonts::msSansSerif(8.25, false));
    Label3 = yellowLabel("Label3", QStringLiteral("Loading"), Fonts::msSansSerif(8.25, false));
    Twips::place(Label1, 0, 480, 5040, 600);
    Twips::place(Label2, 0, 1260, 5040, 300);
    Twips::place(Label3, 0, 1740, 5040, 300);

    centreOnScreen();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Has to repeat: Qt stops a single-shot timer before it emits timeout, and Timer1_Timer would
    // then find it inactive and return without handing over.
    Timer1->setSingleShot(false);
    Timer1->setInterval(testInterval > 0 ? testInterval : kInterval);
    connect(Timer1, &QTimer::timeout, this, [this] { handle([this] { Timer1_Timer(); }); });
    Timer1->start();
}

void frmSplash::Timer1_Timer() {
    // The slot can also be called directly; once the hand-over has begun, a further call does
    // nothing.
    if (!Timer1->isActive()) {
        return;
    }
    // Stopped first, so that no further tick can arrive while the next window is being opened.
    Timer1->stop();
    program().showDatabaseSelection();
    close();
}

} // namespace corvane::app
