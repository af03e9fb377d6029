#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

// The real program, started as a user would start it, twice.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home_;

    std::unique_ptr<QProcess> start(const QString &program)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, home_.path() + u"/config"_s);
        environment.insert(u"XDG_CACHE_HOME"_s, home_.path() + u"/cache"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, home_.path() + u"/runtime"_s);
        environment.insert(u"CORVANE_DEVICE_ROOT"_s, home_.path() + u"/device"_s);
        process->setProcessEnvironment(environment);
        process->setProgram(program);
        process->start();
        return process;
    }

    static void stop(QProcess &process)
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        QVERIFY(QDir().mkpath(home_.path() + u"/runtime"_s));
        QFile::setPermissions(home_.path() + u"/runtime"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                 | QFileDevice::ExeOwner);
        QVERIFY(QDir().mkpath(home_.path() + u"/device/DUVIRA"_s));
    }

    void secondCopyEndsSilently()
    {
        auto first = start(QStringLiteral(PROGRAM_BINARY));
        QVERIFY(first->waitForStarted());
        QVERIFY(!first->waitForFinished(1500));

        auto second = start(QStringLiteral(PROGRAM_BINARY));
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(second->readAllStandardOutput().isEmpty());
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    void renamedCopyIsNeverRefused()
    {
        const QString renamed = home_.path() + u"/GolfUpdater"_s;
        QFile::remove(renamed);
        QVERIFY(QFile::copy(QStringLiteral(PROGRAM_BINARY), renamed));
        QVERIFY(QFile::setPermissions(renamed, QFile::permissions(QStringLiteral(PROGRAM_BINARY))));
        auto original = start(QStringLiteral(PROGRAM_BINARY));
        QVERIFY(original->waitForStarted());
        QVERIFY(!original->waitForFinished(1000));
        auto copy = start(renamed);
        QVERIFY(copy->waitForStarted());
        QVERIFY(!copy->waitForFinished(2000));
        QCOMPARE(original->state(), QProcess::Running);
        stop(*copy);
        stop(*original);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_singleinstance.moc"
