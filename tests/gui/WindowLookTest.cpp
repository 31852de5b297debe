#include "GuiSession.h"
#include "about/fAbout.h"
#include "app/Twips.h"
#include "app/fData.h"
#include "app/frmSplash.h"
#include "setup/fField2.h"
#include "setup/fSetup.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <cmath>

using namespace corvane;
using namespace corvane::guitest;

namespace {

struct Place {
    const char* control; // empty: the window's client area
    double left, top, width, height;
};

QRect pixels(const Place& p, double dpi) {
    auto px = [dpi](double twips) { return static_cast<int>(std::lround(twips * dpi / 1440.0)); };
    return {px(p.left), px(p.top), px(p.width), px(p.height)};
}

// Checks each control's place within its parent, and the client area's size.
void checkPlaces(QWidget* window, const std::vector<Place>& places, double dpi) {
    for (const Place& p : places) {
        const QRect want = pixels(p, dpi);
        if (p.control[0] == '\0') {
            QWidget* client = window->findChild<QWidget*>(QStringLiteral("client"));
            const QSize got = client != nullptr ? client->size() : window->size();
            QVERIFY2(got == want.size(), qPrintable(window->objectName() + " client"));
            continue;
        }
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(p.control));
        QVERIFY2(control != nullptr, p.control);
        QVERIFY2(control->geometry() == want,
                 qPrintable(QStringLiteral("%1.%2 at %3 dpi: %4,%5 %6x%7, want %8,%9 %10x%11")
                                .arg(window->objectName(), QString::fromLatin1(p.control))
                                .arg(dpi)
                                .arg(control->x())
                                .arg(control->y())
                                .arg(control->width())
                                .arg(control->height())
                                .arg(want.x())
                                .arg(want.y())
                                .arg(want.width())
                                .arg(want.height())));
    }
}

void save(QWidget* window, const QString& name) {
    const QString built = QStringLiteral(CORVANE_BINARY_DIR "/screenshots");
    const QString docs = QStringLiteral(CORVANE_SOURCE_DIR "/docs/screenshots");
    QDir().mkpath(built);
    QDir().mkpath(docs);
    const QPixmap shot = window->grab();
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(built + '/' + name + QStringLiteral(".png")));
    QFile::remove(docs + '/' + name + QStringLiteral(".png"));
    QVERIFY(QFile::copy(built + '/' + name + QStringLiteral(".png"),
                        docs + '/' + name + QStringLiteral(".png")));
}

} // namespace

// How the windows look: their sizes and places in twips at two screen densities, and a picture
// of each.
class WindowLookTest : public QObject {
    Q_OBJECT
private slots:
    void placesFollowTheTwipsAtEachDensity_data() {
        QTest::addColumn<double>("dpi");
        QTest::newRow("96 dpi") << 96.0;
        QTest::newRow("192 dpi") << 192.0;
    }
    void placesFollowTheTwipsAtEachDensity() {
        QFETCH(double, dpi);
        app::Twips::setDpiForTests(dpi);
        GuiSession s("geometry");
        checkPlaces(new app::frmSplash(*s.program),
                    {{"", 0, 0, 5040, 2520},
                     {"Label1", 0, 480, 5040, 600},
                     {"Label2", 0, 1260, 5040, 300},
                     {"Label3", 0, 1740, 5040, 300}},
                    dpi);
        checkPlaces(new app::fData(*s.program),
                    {{"", 0, 0, 4680, 1680},
                     {"lblData", 120, 240, 4440, 495},
                     {"cmdOK", 1733, 960, 1215, 375}},
                    dpi);
        checkPlaces(new setup::fSetup(*s.program),
                    {{"", 0, 0, 5400, 3120},
                     {"Label4", 0, 120, 5400, 255},
                     {"Label1", 240, 480, 2280, 255},
                     {"tTable1", 240, 780, 2280, 315},
                     {"Label2", 2880, 480, 2280, 255},
                     {"tTable2", 2880, 780, 2280, 315},
                     {"Label3", 1560, 1320, 2280, 255},
                     {"tIndexF", 1560, 1620, 2280, 315},
                     {"cmdOK", 240, 2400, 1215, 495},
                     {"cmdCancel", 3945, 2400, 1215, 495}},
                    dpi);
        checkPlaces(new setup::fField2(*s.program),
                    {{"DBGrid1", 600, 360, 10695, 7095},
                     {"KeyFld", 240, 5040, 2055, 315},
                     {"ChgFld", 240, 5400, 2055, 315},
                     {"cmdOk", 5520, 7560, 1215, 495},
                     {"Label1", 5040, 3360, 1335, 255}},
                    dpi);
        checkPlaces(new about::fAbout(*s.program),
                    {{"", 0, 0, 5730, 3660},
                     {"picIcon", 240, 240, 720, 720},
                     {"lblTitle", 1200, 240, 4290, 480},
                     {"lblVersion", 1200, 780, 4290, 255},
                     {"lblDescription", 1200, 1140, 4290, 1170},
                     {"lblDisclaimer", 240, 2640, 3870, 825},
                     {"cmdOK", 4320, 2640, 1260, 375},
                     {"cmdSysInfo", 4320, 3120, 1260, 375}},
                    dpi);
        app::Twips::setDpiForTests(0);
    }

    void picturesOfEveryWindow() {
        GuiSession s("screenshots");
        // A path of the same look on every machine, for Database Selection's label.
        const QString folder = QDir::tempPath() + QStringLiteral("/corvane-screenshots");
        QDir().mkpath(folder);
        const QString copy = s.copyGenerated("compare-basic.mdb");
        s.databasePath = folder + QStringLiteral("/compare-basic.mdb");
        QFile::remove(s.databasePath);
        QVERIFY(QFile::copy(copy, s.databasePath));
        QFile(s.databasePath).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        s.platform.openFileAnswers.push_back(s.databasePath);
        s.program->start();
        QWidget* splash = s.window(QStringLiteral("frmSplash"));
        QVERIFY(splash != nullptr);
        save(splash, QStringLiteral("frmSplash"));
        splash->findChild<QTimer*>(QStringLiteral("Timer1"))->setInterval(10);
        QTRY_VERIFY(s.window(QStringLiteral("fData")) != nullptr);
        QWidget* data = s.window(QStringLiteral("fData"));
        QTRY_COMPARE(data->findChild<QLabel*>(QStringLiteral("lblData"))->text(), s.databasePath);
        save(data, QStringLiteral("fData"));

        click(data->findChild<QPushButton*>(QStringLiteral("cmdOK")));
        QWidget* setup = s.window(QStringLiteral("fSetup"));
        QVERIFY(setup != nullptr);
        type(setup->findChild<QComboBox*>(QStringLiteral("tTable1")),
             QStringLiteral("CustomersNew"));
        type(setup->findChild<QComboBox*>(QStringLiteral("tTable2")),
             QStringLiteral("CustomersOld"));
        type(setup->findChild<QComboBox*>(QStringLiteral("tIndexF")), QStringLiteral("CustID"));
        save(setup, QStringLiteral("fSetup"));

        s.program->showAbout();
        save(s.window(QStringLiteral("fAbout")), QStringLiteral("fAbout"));
        s.window(QStringLiteral("fAbout"))->close();

        click(setup->findChild<QPushButton*>(QStringLiteral("cmdOK")));
        settle();
        QWidget* field = s.window(QStringLiteral("fField2"));
        QVERIFY(field != nullptr);
        auto* view = field->findChild<QTableView*>(QStringLiteral("DBGrid1"));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualRect(view->model()->index(2, 4)).center());
        save(field, QStringLiteral("fField2"));

        bool taken = false;
        s.platform.onYield = [&] {
            auto* status = field->findChild<QLabel*>(QStringLiteral("lblProgress"));
            if (!taken && s.window(QStringLiteral("fField2")) != nullptr &&
                status->text() == QStringLiteral("Writing the results")) {
                taken = true;
                save(field, QStringLiteral("fField2-running"));
            }
        };
        click(field->findChild<QPushButton*>(QStringLiteral("cmdOk")));
        s.platform.onYield = nullptr;
        QVERIFY(taken);
    }
};

QTEST_MAIN(WindowLookTest)
#include "WindowLookTest.moc"
