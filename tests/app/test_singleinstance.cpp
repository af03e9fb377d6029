#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Whether a process name is one the guard takes for the program: a leading part of
// its file name, without regard to letter case.
bool guardCounts(const QByteArray &name)
{
    return !name.isEmpty() && "CORVANEPLUSMOBILEGOLF.EXE"_ba.startsWith(name.toUpper());
}

// The processes of other users of this machine that the guard counts as copies of
// the program, as "pid name".
QStringList copiesRunningElsewhere(const QList<qint64> &ours)
{
    QStringList copies;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || ours.contains(pid))
            continue;
        QFile comm(u"/proc/"_s + entry + u"/comm"_s);
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        if (guardCounts(name))
            copies << entry + u' ' + QString::fromLatin1(name);
    }
    return copies;
}

} // namespace

// The real program, started as a user would start it, twice. Each start has a cache
// folder of its own: the temporary folder that the program makes there once the
// guard has let it start is the sign that it started.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home_;

    std::unique_ptr<QProcess> start(const QString &program, const QString &cacheName,
                                    const QString &runtimeName = u"runtime"_s)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, home_.path() + u"/config"_s);
        environment.insert(u"XDG_CACHE_HOME"_s, home_.path() + u'/' + cacheName);
        environment.insert(u"XDG_RUNTIME_DIR"_s, home_.path() + u'/' + runtimeName);
        environment.insert(u"CORVANE_DEVICE_ROOT"_s, home_.path() + u"/device"_s);
        process->setProcessEnvironment(environment);
        process->setProgram(program);
        process->start();
        return process;
    }

    bool startedWindow(const QString &cacheName) const
    {
        return QFileInfo::exists(home_.path() + u'/' + cacheName + u"/corvane-ride/Temp"_s);
    }

    // Waits for the sign of a started window; false when the process ended first.
    bool waitForWindow(QProcess &process, const QString &cacheName) const
    {
        return QTest::qWaitFor([&] { return startedWindow(cacheName) || process.state() == QProcess::NotRunning; },
                               120000)
            && startedWindow(cacheName) && process.state() == QProcess::Running;
    }

    // The guard counts every copy on the machine and the instance lock is one per
    // user: a copy that someone else runs beside this test decides the outcome.
    static QString copiesElsewhere(const QList<qint64> &ours)
    {
        const QStringList copies = copiesRunningElsewhere(ours);
        return copies.isEmpty() ? QString()
                                : u"another copy of the program runs on this machine: "_s + copies.join(u", "_s);
    }

    static void stop(QProcess &process)
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        for (const QString &runtime : {u"runtime"_s, u"desktop-runtime"_s, u"ssh-runtime"_s}) {
            QVERIFY(QDir().mkpath(home_.path() + u'/' + runtime));
            QFile::setPermissions(home_.path() + u'/' + runtime,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        QVERIFY(QDir().mkpath(home_.path() + u"/device/DUVIRA"_s));
    }

    void secondCopyEndsSilently()
    {
        if (const QString elsewhere = copiesElsewhere({qint64(::getpid())}); !elsewhere.isEmpty())
            QSKIP(qPrintable(elsewhere));
        auto first = start(QStringLiteral(PROGRAM_BINARY), u"first"_s);
        QVERIFY(first->waitForStarted(60000));
        QVERIFY(waitForWindow(*first, u"first"_s));

        auto second = start(QStringLiteral(PROGRAM_BINARY), u"second"_s);
        QVERIFY(second->waitForFinished(120000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(second->readAllStandardOutput().isEmpty());
        QVERIFY(!startedWindow(u"second"_s));
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    // A copy from the desktop and one from ssh, started at the same moment: their
    // environments differ (XDG_RUNTIME_DIR), the user and HOME are the same. A process
    // that carries the program's name stands beside them, as each copy stands in the
    // other's process list when both look at the same moment, so the process list
    // refuses both and the instance lock alone decides: exactly one starts.
    void copiesOfTwoSessionsStartedTogether()
    {
        const QString sleep = QStandardPaths::findExecutable(u"sleep"_s);
        QVERIFY(!sleep.isEmpty());
        const QString decoy = home_.path() + u"/decoy/CorvanePlusMobileGolf"_s;
        QVERIFY(QDir().mkpath(QFileInfo(decoy).absolutePath()));
        QFile::remove(decoy);
        QVERIFY(QFile::copy(sleep, decoy));
        QVERIFY(QFile::setPermissions(decoy, QFile::permissions(sleep)));
        if (const QString elsewhere = copiesElsewhere({qint64(::getpid())}); !elsewhere.isEmpty())
            QSKIP(qPrintable(elsewhere));
        QProcess standIn;
        standIn.start(decoy, {u"600"_s});
        QVERIFY(standIn.waitForStarted(60000));

        auto desktop = start(QStringLiteral(PROGRAM_BINARY), u"desktop"_s, u"desktop-runtime"_s);
        auto ssh = start(QStringLiteral(PROGRAM_BINARY), u"ssh"_s, u"ssh-runtime"_s);
        const auto settled = [&](QProcess &process, const QString &cacheName) {
            return process.state() == QProcess::NotRunning || startedWindow(cacheName);
        };
        const bool bothSettled
            = QTest::qWaitFor([&] { return settled(*desktop, u"desktop"_s) && settled(*ssh, u"ssh"_s); }, 120000);
        const bool desktopRuns = desktop->state() == QProcess::Running && startedWindow(u"desktop"_s);
        const bool sshRuns = ssh->state() == QProcess::Running && startedWindow(u"ssh"_s);
        stop(*desktop);
        stop(*ssh);
        stop(standIn);
        QVERIFY(bothSettled);
        QVERIFY2(desktopRuns != sshRuns, desktopRuns ? "both copies started" : "neither copy started");
        QProcess &refused = desktopRuns ? *ssh : *desktop;
        QCOMPARE(refused.exitStatus(), QProcess::NormalExit);
        QCOMPARE(refused.exitCode(), 0);
    }

    // A copy under another file name is not counted, so it starts beside the program
    // although the program holds the instance lock.
    void renamedCopyIsNeverRefused()
    {
        const QString renamed = home_.path() + u"/GolfUpdater"_s;
        QFile::remove(renamed);
        QVERIFY(QFile::copy(QStringLiteral(PROGRAM_BINARY), renamed));
        QVERIFY(QFile::setPermissions(renamed, QFile::permissions(QStringLiteral(PROGRAM_BINARY))));
        if (const QString elsewhere = copiesElsewhere({qint64(::getpid())}); !elsewhere.isEmpty())
            QSKIP(qPrintable(elsewhere));
        auto original = start(QStringLiteral(PROGRAM_BINARY), u"original"_s);
        QVERIFY(original->waitForStarted(60000));
        QVERIFY(waitForWindow(*original, u"original"_s));

        if (const QString elsewhere = copiesElsewhere({qint64(::getpid()), original->processId()});
            !elsewhere.isEmpty()) {
            stop(*original);
            QSKIP(qPrintable(elsewhere));
        }

        auto copy = start(renamed, u"copy"_s);
        QVERIFY(copy->waitForStarted(60000));
        QVERIFY(waitForWindow(*copy, u"copy"_s));
        QCOMPARE(original->state(), QProcess::Running);
        stop(*copy);
        stop(*original);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_singleinstance.moc"
