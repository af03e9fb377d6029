// Two writers on one handheld, each a program of its own: the real main window in
// this process and corvane-update as a process, over a folder and over the USB link
// (corvane-linkd as a process, the emulated handheld in this process). The first
// writer is held in the middle of its swap, at a rename, until the second has been
// turned away: one of them writes, the other says who holds the handheld, and the
// handheld ends with a whole pair.
#include "device/DeviceDiscovery.h"
#include "device/ForwardingDevice.h"
#include "E2eExpected.h"
#include "E2eSession.h"
#include "i18n/DeviceTexts.h"
#include "ProgramTurn.h"
#include "support/CourseServerProcess.h"
#include "support/HandheldOnCable.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace linktest;

namespace {

const QByteArray kSecret = QByteArrayLiteral(CORVANE_REQUEST_SECRET);
const QString kUpdater = QStringLiteral(CORVANE_UPDATE_BINARY);
const QString kStableName = u"usb:Fairway"_s;
const QByteArray kSerial = "CRZ-004217"_ba;
const QByteArray kOldDatabase = "C,1291,Old Course\r\nH,1,4,1,350\r\n"_ba;
// The pair corvane-update puts back from its backups: a writer that needs no server.
const QByteArray kKeptDatabase = "C,1301,Kept Course\r\nH,1,3,1,150\r\n"_ba;
const QDate kKeptDate(2026, 1, 1);

QString thisProgram()
{
    QFile comm(u"/proc/self/comm"_s);
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
}

QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), it.fileInfo().isDir() ? "<folder>"_ba : readFile(path));
    }
    return tree;
}

void putOldPair(const E2ePc &pc)
{
    QVERIFY(writeFile(pc.dbFolder() + u"/golf.db"_s, kOldDatabase));
    QVERIFY(writeFile(pc.dbFolder() + u"/golf.inf"_s, infoFile(QDate(2008, 12, 5), kOldDatabase, kSerial)));
}

struct Finished {
    int code = -1;
    QString out;
};

// corvane-update's own home, with a pair of the handheld kept in its backups, so that
// `corvane-update restore` writes to the handheld without the course server.
struct UpdaterHome {
    UpdaterHome()
    {
        const QString copy
            = temp.path() + u"/data/corvane-ride/backups/"_s + QString::fromLatin1(kSerial) + u"/20260101T000000000Z"_s;
        writeFile(copy + u"/golf.db"_s, kKeptDatabase);
        writeFile(copy + u"/golf.inf"_s, infoFile(kKeptDate, kKeptDatabase, kSerial));
    }

    void start(QProcess &process, const QString &device) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"CORVANE_DEVICE_ROOT"_s);
        for (const char *folder : {"CONFIG", "CACHE", "DATA"})
            environment.insert(u"XDG_%1_HOME"_s.arg(QLatin1StringView(folder)),
                               temp.path() + u'/' + QString::fromLatin1(folder).toLower());
        process.setProcessEnvironment(environment);
        process.setProgram(kUpdater);
        // The kept copy by its id: each restore keeps the pair it replaces, which a
        // plain restore would put back the second time.
        process.setArguments({u"restore"_s, u"--device"_s, device, u"--backup"_s, u"20260101T000000000Z"_s});
        process.start();
    }

    Finished finish(QProcess &process) const
    {
        if (!process.waitForFinished(kHangBoundMs))
            process.kill();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardOutput())};
    }

    Finished run(const QString &device) const
    {
        QProcess process;
        start(process, device);
        return finish(process);
    }

    QTemporaryDir temp;
};

// A folder device whose second rename (golf.inf set aside, golf.db not yet) waits
// while the test acts.
class HeldFolder : public device::ForwardingDevice {
public:
    HeldFolder(const QString &root, std::function<void()> whileHeld)
        : folder_(root, [](int) {})
        , whileHeld_(std::move(whileHeld))
    {
    }
    qint32 CeMoveFile(const QString &from, const QString &to) override
    {
        if (++renames_ == 2)
            whileHeld_();
        return folder_.CeMoveFile(from, to);
    }

private:
    WindowsCE *route(const device::CeCallInfo &) override { return &folder_; }
    device::FolderDevice folder_;
    int renames_ = 0;
    std::function<void()> whileHeld_;
};

// The emulated handheld's renames: when armed, the next one waits until released.
class RenameGate {
public:
    void arm()
    {
        std::lock_guard lock(mutex_);
        armed_ = true;
        released_ = false;
    }
    // Called on the handheld's session thread.
    void beforeMove()
    {
        std::unique_lock lock(mutex_);
        if (!armed_)
            return;
        armed_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(kHangBoundMs), [this] { return released_; });
        held_ = false;
    }
    bool waitHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kHangBoundMs), [this] { return held_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool held_ = false;
    bool released_ = false;
};

QString busyLine(const QString &program, qint64 pid)
{
    return u"another program is writing to the handheld: "_s
        + i18n::writerHolderText(program, pid, device::userNameOf(::getuid()))
        + u"; nothing was written, try again once it has finished"_s;
}

} // namespace

class E2eWritersTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir serverFolder_;
    CourseServerProcess server_;

private slots:
    void initTestCase()
    {
        QVERIFY(serverFolder_.isValid());
        QVERIFY(server_.start(serverFolder_.path()));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        qunsetenv("CORVANE_DEVICE_ROOT");
        qunsetenv(rapi::linkproto::kSocketVariable);
    }

    // Over a folder: the window's Update is in its swap when corvane-update comes to
    // the same handheld. corvane-update waits, then gives up and names the window's
    // process; it touches nothing, and the window's Update ends with its new pair.
    void windowHoldsTheFolderAgainstCorvaneUpdate()
    {
        E2ePc pc;
        putOldPair(pc);
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        const UpdaterHome home;
        std::optional<Finished> other;
        QMap<QString, QByteArray> during;
        QMap<QString, QByteArray> after;
        E2eRun run(pc, server_.endpointUrl(), kSecret, [&](app::Operations &) {
            return std::make_unique<HeldFolder>(pc.deviceRoot(), [&] {
                during = treeOf(pc.deviceRoot());
                other = home.run(pc.deviceRoot());
                after = treeOf(pc.deviceRoot());
            });
        });
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        connectDevice(run);
        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);

        QVERIFY(other);
        QCOMPARE(other->code, 1);
        QVERIFY2(other->out.contains(u"  FAILED  ("_s + busyLine(thisProgram(), ::getpid()) + u')'),
                 qPrintable(other->out));
        QVERIFY(!other->out.contains(u"restored"_s));
        QCOMPARE(after, during);
        QVERIFY(during.contains(u"DUVIRA/DB/golf.inf.old"_s));

        QVERIFY2(run.messages.shown.isEmpty(), qPrintable(run.messages.shown.value(0).text));
        QCOMPARE(w.lblStatus->text(), u"Courses Downloaded, \r\nDisconnect Corvane Ride and exit program"_s);
        const QByteArray database = fetchDirectly(
            server_.endpointUrl(), {server::RequestType::CourseDatabase, 0, "1293"_ba}, kSerial, kSecret);
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), database);
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.inf"_s), infoFile(QDate::currentDate(), database, kSerial));
        QCOMPARE(QDir(pc.dbFolder()).entryList(QDir::Files | QDir::Hidden), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    }

    // Over the link: corvane-update is in its swap when the window's Update comes, and
    // then a second corvane-update. Each is refused by the link service with the first
    // one's process; the handheld is left as the first has it, which then ends well.
    void corvaneUpdateHoldsTheLink()
    {
        E2ePc pc;
        putOldPair(pc);
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        RenameGate gate;
        emulator::DeviceFaults::Settings settings;
        settings.beforeMove = [&gate](const QString &, const QString &) { gate.beforeMove(); };
        auto faults = std::make_shared<emulator::DeviceFaults>(std::move(settings));
        HandheldOnCable cable(DeviceKind::Newer, u"Fairway"_s, QString(), pc.deviceRoot(), faults);
        QString error;
        QVERIFY2(cable.start(&error), qPrintable(error));
        QVERIFY(cable.waitListed(kStableName));
        const UpdaterHome home;
        const QByteArray keptInfo = infoFile(kKeptDate, kKeptDatabase, kSerial);

        // The window against corvane-update.
        {
            const auto releaseGate = qScopeGuard([&gate] { gate.release(); });
            gate.arm();
            QProcess first;
            home.start(first, kStableName);
            QVERIFY(gate.waitHeld());
            const QMap<QString, QByteArray> during = treeOf(pc.deviceRoot());
            E2eRun run(pc, server_.endpointUrl(), kSecret, [](app::Operations &operations) {
                device::LinkSeams seams;
                seams.turn = app::makeProgramTurn(operations);
                return device::createPlatformDevice(seams);
            });
            QVERIFY(run.window->Load());
            frmMain &w = *run.window;
            connectDevice(run);
            QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
            QCOMPARE(run.messages.shown.size(), 1);
            QCOMPARE(run.messages.shown.first().text,
                     i18n::handheldBusyMessage(i18n::writerHolderText(u"corvane-update"_s, first.processId(),
                                                                      device::userNameOf(::getuid()))));
            QCOMPARE(w.lblStatus->text(), i18n::pick(i18n::kHandheldBusyStatus, 0));
            QCOMPARE(treeOf(pc.deviceRoot()), during);

            gate.release();
            const Finished done = home.finish(first);
            QCOMPARE(done.code, 0);
            QVERIFY2(done.out.contains(u"CRZ-004217  restored from "_s), qPrintable(done.out));
            QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), kKeptDatabase);
            QCOMPARE(readFile(pc.dbFolder() + u"/golf.inf"_s), keptInfo);
        }

        // Two corvane-updates.
        {
            const auto releaseGate = qScopeGuard([&gate] { gate.release(); });
            gate.arm();
            QProcess first;
            home.start(first, kStableName);
            QVERIFY(gate.waitHeld());
            const QMap<QString, QByteArray> during = treeOf(pc.deviceRoot());
            const Finished second = home.run(kStableName);
            QCOMPARE(second.code, 1);
            QVERIFY2(second.out.contains(u"  FAILED  ("_s + busyLine(u"corvane-update"_s, first.processId()) + u')'),
                     qPrintable(second.out));
            QCOMPARE(treeOf(pc.deviceRoot()), during);

            gate.release();
            const Finished done = home.finish(first);
            QCOMPARE(done.code, 0);
            QVERIFY2(done.out.contains(u"restored from "_s), qPrintable(done.out));
        }
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), kKeptDatabase);
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.inf"_s), keptInfo);
        QCOMPARE(QDir(pc.dbFolder()).entryList(QDir::Files | QDir::Hidden), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    }
};

QTEST_MAIN(E2eWritersTest)
#include "test_e2e_writers.moc"
