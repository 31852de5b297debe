// corvane-bench-field_compare_gaps [ROWS] [SEED]: runs the benchmark's comparison (bench/,
// BenchData: ROWS records, 1% changed, 0.5% added and deleted) through Field Compare
// Selection's OK, offscreen, and reports the longest time the event loop had no turn while the
// run went on. The target is at most 100 ms.

#include "BenchData.h"
#include "app/Platform.h"
#include "app/Program.h"
#include "app/Window.h"
#include "app/frmSplash.h"
#include "db/Database.h"
#include "reports/Printer.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using corvane::app::Platform;

// Answers every dialog at once and keeps the run's turns of the event loop.
class BenchPlatform final : public Platform {
public:
    QString file;
    int messages = 0;

    Answer message(QWidget*, const Message& m) override {
        ++messages;
        std::printf("  message: %s\n", qPrintable(m.text));
        return Answer::Ok;
    }
    std::optional<QString> openFile(QWidget*, const OpenFile&) override { return file; }
    std::optional<QString> saveFile(QWidget*, const QString&, const QString&,
                                    const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> inputBox(QWidget*, const QString&, const QString&,
                                    const QString&) override {
        return std::nullopt;
    }
    void yield() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
    void setHourglass(bool on) override { hourglass_ = on; }
    bool hourglass() const override { return hourglass_; }
    void sendTab() override {}
    QString findProgram(const QString&) override { return {}; }
    bool startProgram(const QString&, const QStringList&) override { return false; }
    std::unique_ptr<corvane::reports::Printer> defaultPrinter() override { return nullptr; }
    void endNow(int code) override { std::printf("  the program ended (%d)\n", code); }

private:
    bool hourglass_ = false;
};

corvane::app::Window* openWindow(corvane::app::Program& program, const char* name) {
    for (corvane::app::Window* w : program.openWindows()) {
        if (w->objectName() == QLatin1String(name)) {
            return w;
        }
    }
    return nullptr;
}

corvane::app::Window* waitFor(corvane::app::Program& program, const char* name) {
    QElapsedTimer waited;
    waited.start();
    while (openWindow(program, name) == nullptr && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return openWindow(program, name);
}

long rowsOf(const QString& path, const char* table) {
    auto db =
        corvane::db::Database::open(path.toStdString(), corvane::db::Database::Mode::ReadOnly);
    auto rs = db->openRecordset(table, corvane::db::RecordsetType::Snapshot);
    if (rs.eof()) {
        return 0;
    }
    rs.moveLast();
    return rs.recordCount();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const std::string seed = argc > 2 ? argv[2] : "20240611";
    corvane::bench::BenchData data(rows, std::stoull(seed));

    const QString folder = QStringLiteral(CORVANE_BENCH_DATA_DIR);
    const QString made =
        folder + QStringLiteral("/ui-%1-%2.mdb").arg(rows).arg(QString::fromStdString(seed));
    if (!QFile::exists(made)) {
        std::printf("making %s\n", qPrintable(made));
        QProcess gen;
        gen.setProcessChannelMode(QProcess::ForwardedChannels);
        gen.start(QStringLiteral(CORVANE_BENCHGEN),
                  {QStringLiteral("--rows"), QString::number(rows), QStringLiteral("--seed"),
                   QString::fromStdString(seed), QStringLiteral("--format"), QStringLiteral("mdb"),
                   QStringLiteral("--out"), made});
        if (!gen.waitForFinished(-1) || gen.exitCode() != 0) {
            std::fprintf(stderr, "corvane-benchgen failed\n");
            return 1;
        }
    }
    const QString work = folder + QStringLiteral("/ui-run.mdb");
    QFile::remove(work);
    if (!QFile::copy(made, work)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(made));
        return 1;
    }
    QFile(work).setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    BenchPlatform platform;
    platform.file = work;
    corvane::app::Program program(platform);
    corvane::app::frmSplash::setIntervalForTests(1);
    program.start();
    corvane::app::Window* dataWindow = waitFor(program, "fData");
    if (dataWindow == nullptr) {
        std::fprintf(stderr, "Database Selection did not open\n");
        return 1;
    }
    QCoreApplication::processEvents();
    dataWindow->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
    corvane::app::Window* setup = waitFor(program, "fSetup");
    if (setup == nullptr) {
        std::fprintf(stderr, "Table Names did not open\n");
        return 1;
    }
    setup->findChild<QComboBox*>(QStringLiteral("tTable1"))
        ->setEditText(QStringLiteral("CustomersNew"));
    setup->findChild<QComboBox*>(QStringLiteral("tTable2"))
        ->setEditText(QStringLiteral("CustomersOld"));
    setup->findChild<QComboBox*>(QStringLiteral("tIndexF"))->setEditText(QStringLiteral("ID"));
    setup->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
    corvane::app::Window* field = waitFor(program, "fField2");
    if (field == nullptr) {
        std::fprintf(stderr, "Field Compare Selection did not open\n");
        return 1;
    }
    QCoreApplication::processEvents();

    // A timer of no interval fires at every turn of the event loop.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 turns = 0;
    QTimer everyTurn;
    everyTurn.setInterval(0);
    QObject::connect(&everyTurn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        if (qEnvironmentVariableIsSet("CORVANE_BENCH_TURNS")) {
            const auto* status = field->findChild<QLabel*>(QStringLiteral("lblProgress"));
            std::printf("  turn at %.1f ms, %.1f ms after the one before: %s\n",
                        static_cast<double>(now) / 1e6, static_cast<double>(now - last) / 1e6,
                        status != nullptr ? qPrintable(status->text()) : "");
        }
        last = now;
        ++turns;
    });
    everyTurn.start();
    clock.start();
    field->findChild<QPushButton*>(QStringLiteral("cmdOk"))->click();
    const qint64 end = clock.nsecsElapsed();
    longest = std::max(longest, end - last);
    everyTurn.stop();

    const long changed = rowsOf(work, "tChange");
    const long addDelete = rowsOf(work, "tAddDelete");
    const bool resultsOpen = program.results() != nullptr;
    std::printf("rows %ld: run through Field Compare Selection %.3f s, %lld turns of the event "
                "loop, longest gap %.1f ms (target <= 100 ms)\n",
                rows, static_cast<double>(end) / 1e9, static_cast<long long>(turns),
                static_cast<double>(longest) / 1e6);
    std::printf("tChange %ld rows (expected %ld), tAddDelete %ld (expected %ld), Results %s\n",
                changed, data.expectedChanged(), addDelete,
                data.expectedDeleted() + data.addedCount(), resultsOpen ? "open" : "missing");
    QFile::remove(work);
    const bool ok = changed == data.expectedChanged() &&
                    addDelete == data.expectedDeleted() + data.addedCount() && resultsOpen;
    return ok ? 0 : 1;
}
