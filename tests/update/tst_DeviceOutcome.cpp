#include "../server/LoopbackServer.h"

#include "device/InfoFile.h"
#include "device/PairInstaller.h"
#include "i18n/ServerTexts.h"
#include "support/MemoryDevice.h"
#include "support/MemoryStore.h"
#include "support/WindowView.h"
#include "update/DownloadDriver.h"
#include "update/UpdateSteps.h"
#include "workspace/TempFolder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace device;

// The outcome of an Update's course-database step as the owner sees it, through
// the download driver, a loopback server and the install of the pair on a memory
// device with faults, shown as the window shows it.

namespace {

const QByteArray kSecret = "k7d2m9q4x1v8r3t6w0z5b2n7p4s9c1h6f3j"_ba;
const QString kFolder = u"\\DUVIRA\\DB\\"_s;
const QString kDb = kFolder + u"\\golf.db"_s;
const QString kInf = kFolder + u"\\golf.inf"_s;
const QByteArray kSerial = "CR-0042\r\n";
const QByteArray kOldDb = "old course database\r\n";
const QByteArray kResponse = "[course 12]\r\n\tdata line  \r\n";
const QByteArray kNewDb = "[course 12]\r\ndata line\r\n";
const QDate kNewDate(2010, 1, 1);

QByteArray infoFor(const QByteArray &database, const QDate &date)
{
    return InfoFile::of(date, QCryptographicHash::hash(database + kSerial, QCryptographicHash::Md5).toHex()).content();
}

void putOldPair(MemoryDevice &device)
{
    device.addFile(u"\\DUVIRA\\serial.inf"_s, kSerial);
    device.addFile(kDb, kOldDb);
    device.addFile(kInf, infoFor(kOldDb, QDate(2008, 12, 5)));
}

// The window's steps, with the copy of the country list kept as it is read, without
// ever waiting on what is there.
class DeviceSteps : public update::DownloadSteps {
public:
    explicit DeviceSteps(update::UpdateSteps &steps)
        : steps_(steps)
    {
    }
    catalogue::CountryListStore storeCountryList(const QString &copyPath) override
    {
        const int fd = ::open(QFile::encodeName(copyPath).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        QFile copy;
        if (fd >= 0 && copy.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            countyCopy = copy.readAll();
        else if (fd >= 0)
            ::close(fd);
        return {};
    }
    QList<catalogue::Course> fillCourseList(const QString &) override { return {}; }
    update::DatabaseWrite writeCourseDatabase(const QString &cleanedPath,
                                              const base::HandheldIdentity &handheld) override
    {
        return steps_.writeCourseDatabase(cleanedPath, handheld);
    }
    std::unique_ptr<update::CourseDatabaseStream> openCourseDatabase(const base::HandheldIdentity &handheld,
                                                                     qint64 length, const QString &cleanedPath) override
    {
        return steps_.openCourseDatabase(handheld, length, cleanedPath);
    }

    QByteArray countyCopy;

private:
    update::UpdateSteps &steps_;
};

// Opens the other end of a FIFO when a run has not ended within a generous bound,
// so that a run blocked on it ends and the test fails instead of hanging; what a
// writer sent through it is kept.
class HangBound {
public:
    explicit HangBound(const QString &fifo)
        : path_(QFile::encodeName(fifo))
        , thread_([this] { watch(); })
    {
    }
    ~HangBound() { end(); }
    HangBound(const HangBound &) = delete;
    HangBound &operator=(const HangBound &) = delete;

    void end()
    {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    bool fired = false;
    QByteArray passedThrough;

private:
    void watch()
    {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::seconds(60), [this] { return ended_; }))
                return;
        }
        fired = true;
        const int fd = ::open(path_.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        // Drained until nothing comes for a second; the close then ends a blocked read.
        pollfd watched{fd, POLLIN, 0};
        char buffer[4096];
        while (::poll(&watched, 1, 1000) > 0) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            passedThrough.append(buffer, got);
        }
        ::close(fd);
    }

    QByteArray path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false;
    std::thread thread_;
};

// A small file system in this process's own mount namespace, to be filled up.
class SmallFileSystem {
public:
    SmallFileSystem()
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            whyNot = u"no mount namespace of its own: "_s + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        if (::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            whyNot = u"a size-limited tmpfs cannot be mounted here: "_s + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    void fill()
    {
        QFile filler(dir_.filePath(u"filler"_s));
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    bool isMounted() const { return mounted_; }
    QString folder() const { return dir_.path() + u'/'; }
    QString whyNot;

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

struct UpdateRig {
    explicit UpdateRig(MemoryDevice &device)
        : files(device, base::Turn(), view.sink)
    {
        session.strTempFolder = dir.path() + u'/';
        session.strCountyFile = u"County.mx"_s;
        handheld.strDeviceAppFolder = u"\\DUVIRA\\"_s;
        handheld.strDeviceDbFolder = kFolder;
        handheld.strSerialNumber = kSerial;
        installer.setToday([] { return kNewDate; });
        server.setPlan({LoopbackServer::httpReply(200, kResponse)});
        // What the status label said when each message box came up.
        view.messages.onShow = [this](const base::ShownMessage &) { captionsAtMessages.append(view.status.caption()); };
    }
    void runTypeThree() { run(3); }
    void run(int requestType)
    {
        update::DownloadDriver driver(update::DriverSeams{session, base::Turn([this] {
                                                              if (onTurn)
                                                                  onTurn();
                                                          }),
                                                          view.sink, steps},
                                      update::Endpoint{server.endpoint(), kSecret});
        if (bodyLimit > 0)
            driver.setBodyLimit(bodyLimit);
        result = driver.DownloadData({{server::RequestType(requestType), 0, "12,40"_ba}, handheld, [] { return 2; }});
    }
    QStringList shown() const { return view.shown(); }

    QTemporaryDir dir;
    LoopbackServer server;
    base::Session session;
    base::HandheldIdentity handheld;
    update::DownloadResult result;
    WindowView view{session};
    app::MemoryStatusLabel &status = view.status;
    QStringList captionsAtMessages;
    device::DeviceFiles files;
    device::DeviceConnection connection{files};
    device::PairInstaller installer{files, connection, [this] { return workspace::stagingFilePath(session); }};
    basRegistry::MemoryStore store;
    update::UpdateSteps windowSteps{{store, base::Turn(), &view.sink, {}, &installer}};
    DeviceSteps steps{windowSteps};
    std::function<void()> onTurn;
    // The longest answer taken; 0: the program's own bound.
    qint64 bodyLimit = 0;
};

QByteArray chunkedReply(const QList<QByteArray> &chunks)
{
    QByteArray reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"_ba;
    for (const QByteArray &chunk : chunks)
        reply += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    return reply + "0\r\n\r\n"_ba;
}

// A first line that tells an error response only at its end.
const QByteArray kLongErrorLine = QByteArray(3000, 'x') + " ***";

bool isRegularFile(const QString &path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// The operation after which the device goes away: right after golf.db.new has
// been staged and checked, when the copy of golf.inf.new is about to make sure of
// its folder.
qint64 operationsBeforeTheInfoCopy()
{
    MemoryDevice dryRun;
    putOldPair(dryRun);
    UpdateRig rig(dryRun);
    rig.runTypeThree();
    const QStringList folderSteps = dryRun.log.filter(u"CeCreateDirectory"_s);
    if (folderSteps.size() != 2)
        return -1;
    return dryRun.log.lastIndexOf(folderSteps.last());
}

} // namespace

class tst_DeviceOutcome : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void outcome_data();
    void outcome();
    void fifoAtATemporaryFile_data();
    void fifoAtATemporaryFile();
    void streamedDatabase_data();
    void streamedDatabase();
};

void tst_DeviceOutcome::initTestCase()
{
    // A run that wrongly writes into a FIFO after its reader went must fail, not die.
    std::signal(SIGPIPE, SIG_IGN);
}

void tst_DeviceOutcome::outcome_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("done");

    const QString copyError = u"Error while trying to copy file to Corvane Ride. \r\n"_s;
    QTest::newRow("device answers throughout") << u"none"_s << QStringList() << true;
    QTest::newRow("device gone at the step")
        << u"gone at the step"_s << QStringList{copyError + u"1167 : The device is not connected."_s} << false;
    QTest::newRow("device gone between golf.db and golf.inf")
        << u"gone between"_s << QStringList{copyError + u"1167 : The device is not connected."_s} << false;
    QTest::newRow("golf.db held open") << u"held"_s << QStringList{copyError + u"32 : The file is in use."_s} << false;
    QTest::newRow("staging file on a full disk") << u"full"_s << QStringList{u"61 Disk full"_s} << false;
}

void tst_DeviceOutcome::outcome()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, messages);
    QFETCH(bool, done);

    MemoryDevice device;
    putOldPair(device);
    UpdateRig rig(device);
    if (fault == u"gone at the step") {
        device.goneAfter = 0;
    } else if (fault == u"gone between") {
        const qint64 survive = operationsBeforeTheInfoCopy();
        QVERIFY(survive > 0);
        device.goneAfter = survive;
    } else if (fault == u"held") {
        device.heldOpen = QStringList{kDb};
    }
    std::optional<SmallFileSystem> disk;
    bool filled = false;
    if (fault == u"full") {
        disk.emplace();
        if (!disk->isMounted())
            QSKIP(qPrintable(disk->whyNot));
        // The course database goes onto the handheld without a file on this PC; the
        // disk is full from the start, and the staging file of golf.inf finds no room.
        rig.session.strTempFolder = disk->folder();
        rig.onTurn = [&] {
            if (!filled) {
                disk->fill();
                filled = true;
            }
        };
    }

    rig.runTypeThree();
    device.reattach();

    QCOMPARE(rig.shown(), messages);
    const QString disconnected = i18n::pick(i18n::kDeviceDisconnected, 0);
    if (done) {
        QCOMPARE(rig.status.caption(), i18n::coursesDownloadedStatus(0));
        QVERIFY(rig.result.endsWithClose());
        QCOMPARE(device.file(kDb), std::optional<QByteArray>(kNewDb));
        QCOMPARE(device.file(kInf), std::optional<QByteArray>(infoFor(kNewDb, kNewDate)));
    } else {
        QCOMPARE(rig.status.caption(), disconnected);
        QCOMPARE(rig.result.outcome, update::DownloadOutcome::DeviceDisconnected);
        // The message comes before the outcome.
        for (const QString &caption : rig.captionsAtMessages)
            QVERIFY(caption != disconnected);
        QCOMPARE(device.file(kDb), std::optional<QByteArray>(kOldDb));
        QCOMPARE(device.file(kInf), std::optional<QByteArray>(infoFor(kOldDb, QDate(2008, 12, 5))));
    }
    QCOMPARE(device.openHandles(), 0);
}

// A FIFO at the name of one of the program's temporary files, left there before
// the run or put in place of the file once the run has made it, never holds the
// run and never carries its bytes: a writer that clears the name first goes on, a
// file that cannot be opened is named to the owner.
void tst_DeviceOutcome::fifoAtATemporaryFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("onceMade");
    QTest::addColumn<int>("requestType");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("outcome");

    const QStringList accessError{u"75 Path/File access error"_s};
    QTest::newRow("raw response left before") << u"tempcorvmg.mx"_s << false << 3 << QStringList() << u"installed"_s;
    // A course database leaves no response file on this PC; a course list does.
    QTest::newRow("raw response once written")
        << u"tempcorvmg.mx"_s << true << 2 << accessError << u"download failed"_s;
    QTest::newRow("cleaned response left before")
        << u"tempcorvmgz.mx"_s << false << 3 << QStringList() << u"installed"_s;
    QTest::newRow("cleaned response once written")
        << u"tempcorvmgz.mx"_s << true << 2 << accessError << u"download failed"_s;
    QTest::newRow("country list copy left before") << u"County.mx"_s << false << 1 << QStringList() << u"listed"_s;
    QTest::newRow("staging file left before")
        << u"mxCorvanePlus.dat"_s << false << 3 << accessError << u"disconnected"_s;
}

void tst_DeviceOutcome::fifoAtATemporaryFile()
{
    QFETCH(QString, name);
    QFETCH(bool, onceMade);
    QFETCH(int, requestType);
    QFETCH(QStringList, messages);
    QFETCH(QString, outcome);

    MemoryDevice device;
    putOldPair(device);
    UpdateRig rig(device);
    rig.server.setPlan({LoopbackServer::httpReply(200, requestType == 1 ? "1,England\r\n"_ba : kResponse)});
    const QString path = rig.dir.filePath(name);
    bool swapped = false;
    if (onceMade) {
        rig.onTurn = [&] {
            if (!swapped && isRegularFile(path)) {
                swapped = QFile::remove(path) && makeFifo(path);
                QVERIFY(swapped);
            }
        };
    } else {
        QVERIFY(makeFifo(path));
    }

    HangBound bound(path);
    rig.run(requestType);
    bound.end();

    QVERIFY2(!bound.fired, "the run blocked on the FIFO");
    QCOMPARE(bound.passedThrough, QByteArray());
    QCOMPARE(rig.shown(), messages);
    if (!messages.isEmpty())
        QCOMPARE(rig.view.messages.shown.first().title, u"Corvane Ride Golf Error"_s);
    const bool installed = outcome == u"installed"_s;
    QCOMPARE(device.file(kDb), std::optional<QByteArray>(installed ? kNewDb : kOldDb));
    if (outcome == u"installed"_s)
        QCOMPARE(rig.status.caption(), i18n::coursesDownloadedStatus(0));
    else if (outcome == u"download failed"_s)
        QCOMPARE(rig.status.caption(), i18n::pick(i18n::kDownloadFailed, 0));
    else if (outcome == u"disconnected"_s)
        QCOMPARE(rig.status.caption(), i18n::pick(i18n::kDeviceDisconnected, 0));
    QCOMPARE(rig.steps.countyCopy, outcome == u"listed"_s ? "1,England\r\n"_ba : QByteArray());
    QVERIFY(!isRegularFile(rig.dir.filePath(u"County.mx"_s)));
    QCOMPARE(device.openHandles(), 0);
}

// The course database on its one way to the handheld: its first line judged before
// anything reaches the device, a download that breaks off or passes the bound
// leaving the old pair and nothing staged, and a database that finds no room
// refused before its first byte.
void tst_DeviceOutcome::streamedDatabase_data()
{
    QTest::addColumn<int>("requestType");
    QTest::addColumn<LoopbackServer::Plan>("plan");
    QTest::addColumn<qint64>("bodyLimit");
    QTest::addColumn<QString>("room");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("outcome");
    // Whether the handheld may have been asked to create golf.db.new at all.
    QTest::addColumn<bool>("staged");

    using Behaviour = LoopbackServer::Behaviour;
    const QString copyError = u"Error while trying to copy file to Corvane Ride. \r\n"_s;
    const QString urlFailure = u"521 "_s + i18n::pick(i18n::kUrlFailure, 0);
    QTest::newRow("error response whose marker ends a long first line, one byte at a time")
        << 3
        << LoopbackServer::Plan{LoopbackServer::httpReply(200, kLongErrorLine + "\r\nTry again\r\n"), Behaviour::Drip,
                                0, 0}
        << qint64(0) << u"enough"_s << QStringList() << u"error response"_s << false;
    const QByteArray cutReply = LoopbackServer::httpReply(200, kResponse + QByteArray(5000, 'y') + "\r\n");
    QTest::newRow("body cut after its first line")
        << 3 << LoopbackServer::Plan{cutReply, Behaviour::CloseAfterCut, cutReply.indexOf("\r\n\r\n") + 4 + 40}
        << qint64(0) << u"enough"_s << QStringList{urlFailure} << u"download failed"_s << true;
    QTest::newRow("body longer than the bound by its length")
        << 3 << LoopbackServer::Plan{LoopbackServer::httpReply(200, kResponse)} << qint64(kResponse.size() - 1)
        << u"enough"_s << QStringList{u"6 "_s + i18n::bodyTooLargeText(kResponse.size() - 1)} << u"download failed"_s
        << false;
    QTest::newRow("chunked body that passes the bound")
        << 3 << LoopbackServer::Plan{chunkedReply({kResponse, QByteArray(400, 'z'), QByteArray(400, 'z')})}
        << qint64(600) << u"enough"_s << QStringList{u"6 "_s + i18n::bodyTooLargeText(600)} << u"download failed"_s
        << true;
    QTest::newRow("no room on the handheld")
        << 3 << LoopbackServer::Plan{LoopbackServer::httpReply(200, kResponse)} << qint64(0) << u"handheld full"_s
        << QStringList{copyError + u"112 : There is not enough space on the disk."_s} << u"disconnected"_s << false;
    QTest::newRow("no room on this PC for a course list")
        << 2 << LoopbackServer::Plan{LoopbackServer::httpReply(200, "1,Alpha Links\r\n" + QByteArray(200000, ' '))}
        << qint64(0) << u"PC full"_s << QStringList{u"61 Disk full"_s} << u"download failed"_s << false;
}

void tst_DeviceOutcome::streamedDatabase()
{
    QFETCH(int, requestType);
    QFETCH(LoopbackServer::Plan, plan);
    QFETCH(qint64, bodyLimit);
    QFETCH(QString, room);
    QFETCH(QStringList, messages);
    QFETCH(QString, outcome);
    QFETCH(bool, staged);

    MemoryDevice device;
    putOldPair(device);
    UpdateRig rig(device);
    rig.server.setPlan(plan);
    rig.bodyLimit = bodyLimit;
    std::optional<SmallFileSystem> disk;
    if (room == u"handheld full"_s) {
        device.capacity = device.usedBytes() + kNewDb.size() / 2;
        device.tellsFreeSpace = true;
    } else if (room == u"PC full"_s) {
        disk.emplace();
        if (!disk->isMounted())
            QSKIP(qPrintable(disk->whyNot));
        rig.session.strTempFolder = disk->folder();
    }

    rig.run(requestType);

    QCOMPARE(rig.shown(), messages);
    if (outcome == u"error response"_s) {
        QCOMPARE(rig.result.outcome, update::DownloadOutcome::ErrorResponse);
        QCOMPARE(rig.result.errorLines, (QStringList{QString::fromLatin1(kLongErrorLine), u"Try again"_s}));
        // The lines shown are those of the cleaned response, which stays.
        QFile cleaned(workspace::cleanedResponsePath(rig.session));
        QVERIFY(cleaned.open(QIODevice::ReadOnly));
        QCOMPARE(cleaned.readAll(), kLongErrorLine + "\r\nTry again\r\n");
    } else if (outcome == u"download failed"_s) {
        QCOMPARE(rig.status.caption(), i18n::pick(i18n::kDownloadFailed, 0));
    } else {
        QCOMPARE(rig.status.caption(), i18n::pick(i18n::kDeviceDisconnected, 0));
        QCOMPARE(rig.result.database->install->failedStep, InstallStep::Copy);
    }
    if (!staged)
        QCOMPARE(device.log.filter(u"golf.db.new"_s).filter(u"CeCreateFile"_s), QStringList());
    QCOMPARE(device.file(kDb), std::optional<QByteArray>(kOldDb));
    QCOMPARE(device.file(kInf), std::optional<QByteArray>(infoFor(kOldDb, QDate(2008, 12, 5))));
    QCOMPARE(device.names(kFolder), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    QCOMPARE(device.openHandles(), 0);
    // A course database leaves no response file on this PC, nor does a body refused.
    QVERIFY(!QFile::exists(workspace::rawResponsePath(rig.session)));
    if (outcome != u"error response"_s)
        QVERIFY(!QFile::exists(workspace::cleanedResponsePath(rig.session)));
    QCOMPARE(rig.server.requestHeads().size(), 1);
}

QTEST_GUILESS_MAIN(tst_DeviceOutcome)
#include "tst_DeviceOutcome.moc"
