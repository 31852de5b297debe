#include "TestPlatform.h"
#include "app/Program.h"
#include "core/DbError.h"

#include <QtTest>

using corvane::app::Program;
using corvane::guitest::TestPlatform;

// The program-wide error path: an engine failure a handler does not handle shows its number
// and text, then ends the program at once; nothing runs after it.
class ProgramTest : public QObject {
    Q_OBJECT
private slots:
    void failureShowsNumberAndTextThenEnds() {
        TestPlatform platform;
        Program program(platform);
        bool after = false;
        program.guarded([] { throw corvane::DbError(3024, "Could not find file 'x.mdb'."); });
        program.guarded([&] { after = true; });
        QCOMPARE(platform.messages.size(), std::size_t{1});
        QCOMPARE(platform.messages[0].message.text,
                 QStringLiteral("Error 3024: Could not find file 'x.mdb'."));
        QVERIFY(platform.messages[0].message.icon == corvane::app::Platform::Icon::Critical);
        QVERIFY(platform.ended);
        QCOMPARE(platform.exitCode, 1);
        QVERIFY(!after);
    }
};

QTEST_MAIN(ProgramTest)
#include "ProgramTest.moc"
