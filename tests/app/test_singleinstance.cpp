#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

    std::unique_ptr<QProcess> start(const QString &program, const QString &cacheName)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, home_.path() + u"/config"_s);
        environment.insert(u"XDG_CACHE_HOME"_s, home_.path() + u'/' + cacheName);
        environment.insert(u"XDG_RUNTIME_DIR"_s, home_.path() + u"/runtime"_s);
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
        QVERIFY(QDir().mkpath(home_.path() + u"/runtime"_s));
        QFile::setPermissions(home_.path() + u"/runtime"_s,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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
