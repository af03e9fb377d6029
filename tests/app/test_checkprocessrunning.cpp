#include "CheckProcessRunning.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>
#include <sys/wait.h>

using namespace Qt::Literals::StringLiterals;

class CheckProcessRunningTest : public QObject {
    Q_OBJECT

private slots:
    void matchingRule_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("matches");
        QTest::newRow("program file name") << "CorvanePlusMobileGolf.exe"_ba << true;
        QTest::newRow("lower case") << "corvaneplusmobilegolf.exe"_ba << true;
        QTest::newRow("mixed case") << "cORVANEplusMOBILEgolf.EXE"_ba << true;
        QTest::newRow("kernel name cut to 15") << "CorvanePlusMobi"_ba << true;
        QTest::newRow("first seven letters") << "Corvane"_ba << true;
        QTest::newRow("without extension") << "CorvanePlusMobileGolf"_ba << true;
        QTest::newRow("full path ending in it") << "C:\\Program Files\\Corvane\\CorvanePlusMobileGolf.exe"_ba << true;
        QTest::newRow("longer name holding it") << "CorvanePlusMobileGolf.exe.old"_ba << true;
        QTest::newRow("up to its NUL") << QByteArray("Corv\0ignored", 12) << true;
        QTest::newRow("other program") << "bash"_ba << false;
        QTest::newRow("renamed copy") << "GolfUpdater.exe"_ba << false;
        QTest::newRow("short name not leading") << "Golf"_ba << false;
        QTest::newRow("leading part elsewhere") << "xCorvane"_ba << false;
        QTest::newRow("one letter off") << "CorvanePlusMobileGolf.ex_"_ba << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("empty before NUL") << QByteArray("\0Corvane", 8) << false;
    }

    void matchingRule()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, matches);
        QCOMPARE(CheckProcessRunning::matchesProgramName(name), matches);
    }

    void decision_data()
    {
        QTest::addColumn<QList<QByteArray>>("processes");
        QTest::addColumn<bool>("holdsLock");
        QTest::addColumn<bool>("mayStart");
        const QByteArray self = "CorvanePlusMobi"_ba;
        QTest::newRow("only itself") << QList<QByteArray>{"systemd"_ba, self, "bash"_ba} << false << true;
        QTest::newRow("another copy holds the lock") << QList<QByteArray>{self, "corvaneplusmobi"_ba} << false << false;
        QTest::newRow("two starting, this one won the lock") << QList<QByteArray>{self, self} << true << true;
        QTest::newRow("renamed copy beside it") << QList<QByteArray>{self, "GolfUpdater"_ba} << false << true;
        QTest::newRow("empty list") << QList<QByteArray>{} << false << true;
    }

    void decision()
    {
        QFETCH(QList<QByteArray>, processes);
        QFETCH(bool, holdsLock);
        QFETCH(bool, mayStart);
        QCOMPARE(CheckProcessRunning::mayStart(processes, holdsLock), mayStart);
    }

    void listsThisProcess()
    {
        const QList<QByteArray> names = CheckProcessRunning::runningProcessNames();
        QVERIFY(names.contains(QCoreApplication::applicationName().left(15).toLatin1()));
    }

    void onlyOneProcessHoldsTheLock()
    {
        QTemporaryDir dir;
        const QString lock = dir.path() + u"/sub/instance.lock"_s;
        QVERIFY(CheckProcessRunning::takeInstanceLock(lock));
        // flock locks belong to the open file: a child that opens the file anew is refused.
        const pid_t child = fork();
        if (child == 0)
            _exit(CheckProcessRunning::takeInstanceLock(lock) ? 1 : 0);
        int status = -1;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

QTEST_GUILESS_MAIN(CheckProcessRunningTest)
#include "test_checkprocessrunning.moc"
