// What corvane-update holds in memory whatever a handheld sends: a golf.inf that
// never ends (a hostile handheld on its cable), a golf.db of gigabytes (a card in a
// reader, and a handheld on its cable). Each command runs as a process of its own,
// and its peak resident memory, as the kernel counts it when the process has ended,
// stays under 64 MB.
#include "E2eExpected.h"
#include "support/CourseServerProcess.h"
#include "support/HandheldOnCable.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace linktest;

namespace {

const QByteArray kSerial = "CR-HOSTILE"_ba;
const QString kStableName = u"usb:Hostile"_s;
const QString kInfoPath = u"\\DUVIRA\\DB\\golf.inf"_s;
// 64 MB, in the kibibytes the kernel counts resident memory in.
constexpr long kBoundKiB = 64'000'000 / 1024;
constexpr qint64 kMiB = 1024 * 1024;

struct Measured {
    int code = -1;
    QString out;
    long peakKiB = 0;
};

// Runs the program with the arguments and the environment, standard output into
// outPath, and answers its exit status and the peak of its resident memory.
Measured runMeasured(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                     const QString &outPath)
{
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> environmentBytes;
    for (const QString &entry : environment.toStringList())
        environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (QByteArray &bytes : environmentBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = QFile::encodeName(outPath);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Measured measured;
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return measured;
    // Bounds against a hang only.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kHangBoundMs);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > giveUp)
            ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    measured.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    measured.peakKiB = usage.ru_maxrss;
    measured.out = QString::fromLocal8Bit(readFile(outPath));
    return measured;
}

// golf.db of `size` zero bytes, written as a hole (the disk keeps nothing of it), and
// a golf.inf that vouches for it, or one that does not.
void putLargePair(const QString &dbFolder, qint64 size, bool honest)
{
    QVERIFY(QDir().mkpath(dbFolder));
    QFile database(dbFolder + u"/golf.db"_s);
    QVERIFY(database.open(QIODevice::WriteOnly));
    QVERIFY(database.resize(size));
    database.close();
    QByteArray digest(32, '0');
    if (honest) {
        QCryptographicHash hash(QCryptographicHash::Md5);
        const QByteArray zeros(kMiB, '\0');
        for (qint64 done = 0; done < size; done += zeros.size())
            hash.addData(QByteArrayView(zeros).first(std::min<qint64>(zeros.size(), size - done)));
        hash.addData(kSerial);
        digest = hash.result().toHex();
    }
    QVERIFY(writeFile(dbFolder + u"/golf.inf"_s, "version     1.26.1.1\r\nmd5sum      "_ba + digest + "\r\n"_ba));
}

} // namespace

class TestCliMemory : public QObject {
    Q_OBJECT

private:
    QTemporaryDir serverFolder_;
    CourseServerProcess server_;

private slots:
    void initTestCase()
    {
        QVERIFY(serverFolder_.isValid());
        QVERIFY(server_.start(serverFolder_.path()));
    }

    void peakMemory_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("onCable");
        QTest::addColumn<qint64>("databaseBytes");
        QTest::addColumn<bool>("honest");
        QTest::addColumn<bool>("endlessInfo");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");

        const qint64 threeGiB = 3 * 1024 * kMiB;
        const qint64 large = 256 * kMiB;
        QTest::newRow("verify, a card with a 3 GiB golf.db")
            << u"verify"_s << false << threeGiB << false << false << 1 << u"  broken"_s;
        QTest::newRow("devices, a card with a whole pair of 256 MiB")
            << u"devices"_s << false << large << true << false << 0 << u"  whole"_s;
        QTest::newRow("update, a card whose whole pair of 256 MiB is kept first")
            << u"update"_s << false << large << true << false << 0 << u"  updated  "_s;
        QTest::newRow("verify, a handheld whose golf.inf never ends")
            << u"verify"_s << true << qint64(1000) << false << true << 1 << u"  broken"_s;
        QTest::newRow("devices, a handheld whose golf.inf never ends")
            << u"devices"_s << true << qint64(1000) << false << true << 0 << u"  broken"_s;
        QTest::newRow("update, a handheld whose golf.inf never ends")
            << u"update"_s << true << qint64(1000) << false << true << 0 << u"  updated  "_s;
        QTest::newRow("update, a handheld whose whole pair of 256 MiB is kept first")
            << u"update"_s << true << large << true << false << 0 << u"  updated  "_s;
    }

    void peakMemory()
    {
        QFETCH(QString, command);
        QFETCH(bool, onCable);
        QFETCH(qint64, databaseBytes);
        QFETCH(bool, honest);
        QFETCH(bool, endlessInfo);
        QFETCH(int, code);
        QFETCH(QString, said);

        QTemporaryDir home;
        const QString handheld = home.filePath(u"handheld"_s);
        QVERIFY(writeFile(handheld + u"/DUVIRA/serial.inf"_s, kSerial));
        putLargePair(handheld + u"/DUVIRA/DB"_s, databaseBytes, honest);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"CORVANE_DEVICE_ROOT"_s);
        // In the sanitizer build, AddressSanitizer holds freed blocks back (256 MB of
        // them by default) to catch their use after free: that memory is the
        // sanitizer's, not the program's, and is kept small here.
        const QString sanitizer = environment.value(u"ASAN_OPTIONS"_s);
        environment.insert(u"ASAN_OPTIONS"_s,
                           (sanitizer.isEmpty() ? QString() : sanitizer + u':') + u"quarantine_size_mb=1"_s);
        for (const char *folder : {"CONFIG", "CACHE", "DATA"})
            environment.insert(u"XDG_%1_HOME"_s.arg(QLatin1StringView(folder)),
                               home.filePath(QString::fromLatin1(folder).toLower()));
        QString device = handheld;
        std::unique_ptr<HandheldOnCable> cable;
        if (onCable) {
            emulator::DeviceFaults::Settings hostile;
            if (endlessInfo)
                hostile.endlessReads.append(kInfoPath);
            cable = std::make_unique<HandheldOnCable>(DeviceKind::Newer, u"Hostile"_s, QString(), handheld,
                                                      std::make_shared<emulator::DeviceFaults>(std::move(hostile)));
            QString error;
            QVERIFY2(cable->startOnly(&error), qPrintable(error));
            QVERIFY(cable->waitListed(kStableName));
            environment.insert(QString::fromLatin1(rapi::linkproto::kSocketVariable), cable->daemon().socketPath());
            device = kStableName;
        }

        const bool updates = command == u"update"_s;
        const QString program
            = updates ? QStringLiteral(UPDATER_AT_ENDPOINT_BINARY) : QStringLiteral(CORVANE_UPDATE_BINARY);
        QStringList arguments = {command, u"--device"_s, device};
        if (updates)
            arguments = QStringList{QString::fromUtf8(server_.endpointUrl()), command, u"--courses"_s, u"1293"_s}
                + arguments.mid(1);
        const Measured run = runMeasured(program, arguments, environment, home.filePath(u"out.txt"_s));

        QVERIFY2(run.out.contains(said), qPrintable(run.out));
        QCOMPARE(run.code, code);
        qInfo("%s: peak resident memory %ld KiB", qPrintable(command), run.peakKiB);
        QVERIFY(run.peakKiB > 0);
        QVERIFY2(run.peakKiB <= kBoundKiB, qPrintable(u"peak resident memory %1 KiB, above 64 MB"_s.arg(run.peakKiB)));
        if (updates && honest) {
            // The pair was kept before it was replaced: all of it, streamed to the copy.
            const QStringList copies
                = QDir(home.filePath(u"data/corvane-ride/backups/"_s + QString::fromLatin1(kSerial)))
                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            QCOMPARE(copies.size(), 1);
            QCOMPARE(QFileInfo(home.filePath(u"data/corvane-ride/backups/%1/%2/golf.db"_s.arg(
                                   QString::fromLatin1(kSerial), copies.first())))
                         .size(),
                     databaseBytes);
        }
    }
};

QTEST_GUILESS_MAIN(TestCliMemory)
#include "test_cli_memory.moc"
