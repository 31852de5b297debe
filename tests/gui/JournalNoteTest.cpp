#include "GuiSession.h"
#include "db/Database.h"
#include "db/jet/JetDatabase.h"

#include <QtTest>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane::guitest;
namespace fs = std::filesystem;

namespace {

// A save in a child process that dies once the file holds every new page, leaving its journal.
bool killedSave(const std::string& file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            auto db = corvane::db::Database::open(file);
            db->jet().pager().setCommitHook([](corvane::jet::Pager::CommitStep s) {
                if (s == corvane::jet::Pager::CommitStep::FileSynced) {
                    ::_exit(42);
                }
            });
            db->beginTrans();
            db->execute("UPDATE CustomersOld SET City = 'Elsewhere'");
            db->commitTrans();
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 42;
}

} // namespace

// A journal left by an interrupted save that does not belong to the file now under its name is
// never played back: the desktop program tells the user in a message box where it went, and
// goes on with the file as it is.
class JournalNoteTest : public QObject {
    Q_OBJECT
private slots:
    void journalSetAsideIsToldAndTheProgramGoesOn() {
        GuiSession session("JournalNote");
        const QString path = session.copyGenerated("compare-basic.mdb");
        QVERIFY(killedSave(path.toStdString()));
        // The file is replaced by another database before the next open.
        fs::copy_file(fs::path(CORVANE_SHARED_DIR) / "fixtures" / "generated" / "unicode-keys.mdb",
                      path.toStdString(), fs::copy_options::overwrite_existing);
        fs::permissions(path.toStdString(), fs::perms::owner_read | fs::perms::owner_write);

        QWidget* tableNames = session.startToTableNames(path);
        QVERIFY(tableNames != nullptr);
        QVERIFY(!session.platform.ended);
        const QStringList texts = session.platform.messageTexts();
        QCOMPARE(texts.size(), 1);
        QVERIFY(texts.front().contains(QStringLiteral(".cvjournal.does-not-fit")));
        QVERIFY(session.platform.messages.front().message.icon ==
                corvane::app::Platform::Icon::Information);
        QVERIFY(fs::exists(path.toStdString() + ".cvjournal.does-not-fit"));
    }
};

QTEST_MAIN(JournalNoteTest)
#include "JournalNoteTest.moc"
