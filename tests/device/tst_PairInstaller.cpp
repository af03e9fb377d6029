/*
 * Tests the install of a course database on a handheld: golf.db is staged as golf.db.new, read
 * back and put in place, and golf.inf with its digest is written after it. Rig wires the installer
 * to a MemoryDevice, which holds the files, logs the calls and can be told to fail. A test goes in
 * through Rig::install(), which copies a file from the PC, or through beginCourseDatabase(),
 * write() and finish() for bytes that arrive in pieces. Failures are checked by the outcome
 * returned and by what the device still holds. One more table tests the checksum alone.
 */
#include "device/ContentChecksum.h"
#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/InfoFile.h"
#include "device/PairInstaller.h"
#include "support/MemoryDevice.h"
#include "support/MemoryStore.h"
#include "support/WindowView.h"
#include "update/UpdateSteps.h"
#include "workspace/TempFolder.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace device;

// The copies of an install of the pair, as the course-database step makes them:
// golf.db staged and then golf.inf, in blocks of 64 KiB, each made durable and
// read back; and what the owner is shown when the device refuses one.

namespace {

const QByteArray kSerial = "CR-0042\r\n"_ba;
// Rig hands this date to the installer, so golf.inf can be compared byte for byte on whatever day
// the test runs.
const QDate kToday(2008, 12, 5);

// Hashes just what it is given. For a golf.inf the caller appends kSerial to the database first,
// since the digest covers both.
QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

class RecordingProgress : public base::Progress {
public:
    void start(base::ProgressStep, qint64 total) override
    {
        started.push_back(total);
        // Back to zero for each file, so an empty one that is never advanced reaches 0 and not the
        // count of the file before it.
        last = 0;
    }
    void advance(qint64 done) override { last = done; }
    void finish() override
    {
        // Noted on finish and not on advance, so a file has one entry here however many blocks it
        // took.
        reached.push_back(last);
        ++finished;
    }
    // The total of every start, and how far each got before it finished.
    std::vector<qint64> started;
    std::vector<qint64> reached;
    qint64 last = 0;
    int finished = 0;
};

// Members are built in the order they stand in: view takes session and progress, files takes the
// view's sink, the installer takes files and connection, and steps takes store, view and
// installer. One moved above what it uses would be given an object not built yet.
struct Rig {
    explicit Rig(WindowsCE &device)
        : files(device, base::Turn(), view.sink)
    {
        // The installer is built by now, but its lambda asks for the staging path only when
        // called, so it sees this folder. The lambda holds the address of this Rig, which
        // therefore must stay where it was built.
        session.strTempFolder = temp.path() + u'/';
        installer.setToday([] { return kToday; });
    }
    // A second call with the same name replaces the file's bytes. The file is closed when the
    // function returns, before the caller uses the path.
    QString local(const QString &name, const QByteArray &bytes)
    {
        const QString path = temp.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    }
    // The course-database step as a run takes it, shown as the window shows it.
    InstallOutcome install(const QString &source) { return *steps.writeCourseDatabase(source, handheld).install; }

    QTemporaryDir temp;
    base::Session session;
    base::HandheldIdentity handheld{kSerial, u"\\DUVIRA\\"_s, u"\\DUVIRA\\DB\\"_s};
    RecordingProgress progress;
    WindowView view{session, &progress};
    DeviceFiles files;
    DeviceConnection connection{files};
    PairInstaller installer{files, connection, [this] { return workspace::stagingFilePath(session); }};
    basRegistry::MemoryStore store;
    update::UpdateSteps steps{{store, base::Turn(), &view.sink, {}, &installer}};
};

// As 7 is odd, all 256 byte values come up before the pattern starts again: 3, 10, 17 and so on.
// Zeros and line breaks are among them, and a copy must pass them on unchanged.
QByteArray bytesOf(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) % 256);
    return bytes;
}

// The backslash before the file name is doubled because the handheld's folder already ends in one
// and the name is joined with another.
const QString kDb = u"\\DUVIRA\\DB\\\\golf.db"_s;
const QString kInf = u"\\DUVIRA\\DB\\\\golf.inf"_s;
// The name golf.db has while it is staged. If it is gone and golf.db holds its old bytes, nothing
// of a failed install has stayed.
const QString kDbNew = u"\\DUVIRA\\DB\\\\golf.db.new"_s;

} // namespace

// Lets InstallStep be a column of a data table. The macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(device::InstallStep)

class tst_PairInstaller : public QObject {
    Q_OBJECT

private slots:
    void copyBlocks_data();
    void copyBlocks();
    void copyRefusedAtCreate_data();
    void copyRefusedAtCreate();
    void copyStopsOnAFailedWrite_data();
    void copyStopsOnAFailedWrite();
    void installOfAMissingSourceCreatesNothing();
    void copyCreatesTheFolderSilently();

    void checksumOfAStreamInPieces_data();
    void checksumOfAStreamInPieces();

    void streamedInstall_data();
    void streamedInstall();
    void streamDroppedUnfinishedLeavesTheOldPair();
};

// The copy of a file to the device, as the course-database step makes it: golf.db
// staged and then golf.inf, each in blocks of 64 KiB.
void tst_PairInstaller::copyBlocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<std::vector<quint32>>("blocks");
    // An empty database takes no write at all, yet golf.db must exist afterwards.
    QTest::newRow("empty") << 0 << std::vector<quint32>{};
    QTest::newRow("one byte") << 1 << std::vector<quint32>{1};
    QTest::newRow("one block") << 65536 << std::vector<quint32>{65536};
    QTest::newRow("one block and a byte") << 65537 << std::vector<quint32>{65536, 1};
    QTest::newRow("two blocks") << 131072 << std::vector<quint32>{65536, 65536};
    // Three blocks make 196608 bytes, which leaves 3392 for the last one.
    QTest::newRow("three blocks and some") << 200000 << std::vector<quint32>{65536, 65536, 65536, 3392};
}

void tst_PairInstaller::copyBlocks()
{
    QFETCH(int, size);
    QFETCH(std::vector<quint32>, blocks);
    MemoryDevice device;
    device.addFolder(u"\\DUVIRA\\DB"_s);
    Rig rig(device);
    const QByteArray bytes = bytesOf(size);
    const QByteArray info = InfoFile::of(kToday, md5Hex(bytes + kSerial)).content();
    const InstallOutcome result = rig.install(rig.local(u"source"_s, bytes));
    // golf.inf is written after golf.db and in one piece, so its size stands last in the list.
    std::vector<quint32> expectedWrites = blocks;
    expectedWrites.push_back(quint32(info.size()));
    QCOMPARE(device.writeSizes, expectedWrites);
    // Each file made durable before it counts as copied.
    QCOMPARE(device.log.filter(u"CeFlushFileBuffers"_s).size(), 2);
    QCOMPARE(device.file(kDb), std::optional<QByteArray>(bytes));
    QCOMPARE(device.file(kInf), std::optional<QByteArray>(info));
    QVERIFY(rig.view.messages.shown.isEmpty());
    // One start for golf.db and one for golf.inf, each reaching its full size. Reading back is not
    // reported as a step of its own.
    QCOMPARE(rig.progress.started, (std::vector<qint64>{qint64(size), qint64(info.size())}));
    QCOMPARE(rig.progress.reached, (std::vector<qint64>{qint64(size), qint64(info.size())}));
    QCOMPARE(device.openHandles(), 0);

    QVERIFY(result.written);
    QCOMPARE(result.pairState, std::optional<InstalledPair::State>(InstalledPair::State::Whole));
    QCOMPARE(result.info.content(), info);
    QVERIFY(!result.failure);
    QVERIFY(rig.view.messages.shown.isEmpty());
}

// 80, 87 and 112 have texts of their own, and 5 stands for the numbers that have none. The texts
// are compared letter for letter, so a change of wording in the program has to be made here too.
void tst_PairInstaller::copyRefusedAtCreate_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("file exists") << 80 << u"A file already exists with the specified name."_s;
    QTest::newRow("invalid parameter") << 87 << u"A parameter was invalid."_s;
    QTest::newRow("device full") << 112 << u"Disk if Full."_s;
    QTest::newRow("other") << 5 << u"An unknown error occurred."_s;
}

void tst_PairInstaller::copyRefusedAtCreate()
{
    QFETCH(int, fault);
    QFETCH(QString, message);
    MemoryDevice device;
    // The digest fits the old database, so the pair is whole beforehand and can be reported as
    // Whole after the refusal.
    const QByteArray oldInfo = InfoFile::of(QDate(2008, 12, 5), md5Hex("old database" + kSerial)).content();
    device.addFile(kDb, "old database");
    device.addFile(kInf, oldInfo);
    if (fault == 112)
        device.capacity = device.usedBytes(); // a full device, not a refused create
    else
        device.createError = quint32(fault);
    Rig rig(device);
    const InstallOutcome result = rig.install(rig.local(u"source"_s, bytesOf(5000)));
    QCOMPARE(rig.view.shown(), QStringList{message});
    QCOMPARE(rig.view.messages.shown.first().title, u"Corvane Ride Rizeza"_s);
    QCOMPARE(rig.view.messages.shown.first().icon, base::MessageIcon::None);
    QCOMPARE(device.file(kDb), std::optional<QByteArray>("old database"));
    QCOMPARE(device.file(kInf), std::optional<QByteArray>(oldInfo));
    QVERIFY(!device.exists(kDbNew));
    // The full device too is noticed at create, before any write is tried.
    QVERIFY(device.writeSizes.empty());

    QVERIFY(!result.written);
    QVERIFY(result.failure);
    QCOMPARE(result.failure->number(), fault);
    QCOMPARE(result.failedStep, InstallStep::Create);
    // The old pair is what the device holds.
    QCOMPARE(result.pairState, std::optional<InstalledPair::State>(InstalledPair::State::Whole));
    // The outcome of a failed install carries no golf.inf, although the device still holds the old
    // one.
    QVERIFY(result.info.digest.isEmpty());
}

// The source has 100000 bytes, one block of 65536 and one of 34464. The column writes counts
// attempts: three faults end the copy at the first, and the device that goes away takes the first
// block and fails at the second.
void tst_PairInstaller::copyStopsOnAFailedWrite_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("writes");
    QTest::newRow("write refused") << u"refuse"_s
                                   << u"Error while trying to copy file to Corvane Ride. \r\n"
                                      u"29 : The system cannot write to the specified device."_s
                                   << 1;
    QTest::newRow("write cut short") << u"short"_s
                                     << u"Error while trying to copy file to Corvane Ride. \r\n"
                                        u"29 : The system cannot write to the specified device."_s
                                     << 1;
    // The first block of 64 KiB is taken in part: the device is full.
    QTest::newRow("device fills up") << u"full"_s
                                     << u"Error while trying to copy file to Corvane Ride. \r\n"
                                        u"112 : There is not enough space on the disk."_s
                                     << 1;
    QTest::newRow("device gone") << u"gone"_s
                                 << u"Error while trying to copy file to Corvane Ride. \r\n"
                                    u"1167 : The device is not connected."_s
                                 << 2;
}

void tst_PairInstaller::copyStopsOnAFailedWrite()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(int, writes);
    const QByteArray bytes = bytesOf(100000);
    MemoryDevice device;
    device.addFolder(u"\\DUVIRA\\DB"_s);
    if (fault == u"refuse") {
        device.refuseWrites = true;
    } else if (fault == u"short") {
        device.writeLimit = 100;
    } else if (fault == u"full") {
        device.capacity = 5000;
    } else {
        // Gone right after the first block: as many operations as a whole install
        // makes up to its first write.
        MemoryDevice rehearsal;
        rehearsal.addFolder(u"\\DUVIRA\\DB"_s);
        Rig rehearsalRig(rehearsal);
        rehearsalRig.install(rehearsalRig.local(u"source"_s, bytes));
        // The pattern has to match a whole log entry, hence the .* after the name. If none
        // matches, the index is -1 and the check below fails.
        const qsizetype firstWrite = rehearsal.log.indexOf(QRegularExpression(u"CeWriteFile .*"_s));
        QVERIFY(firstWrite > 0);
        // The index is the number of operations before the first write, and one more lets that
        // write through. With an index of 6, seven operations would work and the eighth would find
        // no device.
        device.goneAfter = firstWrite + 1;
    }
    Rig rig(device);
    const InstallOutcome result = rig.install(rig.local(u"source"_s, bytes));
    QCOMPARE(rig.view.shown(), QStringList{message});
    QCOMPARE(int(device.writeSizes.size()), writes);
    QVERIFY(!result.written);
    QVERIFY(result.failure);
    // section() takes what follows the first line break of the message, such as "29 : The system
    // cannot write to the specified device.", so the failure returned and the text shown must
    // agree.
    QCOMPARE(u"%1 : %2"_s.arg(result.failure->number()).arg(result.failure->description()),
             message.section(u"\r\n"_s, 1));
    QCOMPARE(result.failedStep, InstallStep::Copy);
    // A device gone cannot say what it holds; one that answers holds no pair.
    QCOMPARE(result.pairState,
             fault == u"gone" ? std::optional<InstalledPair::State>()
                              : std::optional<InstalledPair::State>(InstalledPair::State::Absent));
    // The device is attached again before its files are looked at. Its staged copy could not be
    // deleted while it was away, so the check for golf.db.new leaves that case out.
    device.reattach();
    if (fault != u"gone")
        QVERIFY(!device.exists(kDbNew)); // no torn copy left behind
    QVERIFY(!device.exists(kDb));
    QCOMPARE(device.openHandles(), 0);
    // Only the copy of golf.db was begun, and it was also finished when it failed. golf.inf must
    // not follow a database that did not arrive.
    QCOMPARE(rig.progress.finished, 1);
}

// The file is missing on the PC, so the install has to fail before anything is staged. This
// message has the critical icon, while a create refused by the device is shown without one.
void tst_PairInstaller::installOfAMissingSourceCreatesNothing()
{
    MemoryDevice device;
    device.addFolder(u"\\DUVIRA\\DB"_s);
    Rig rig(device);
    const InstallOutcome result = rig.install(rig.temp.filePath(u"missing"_s));
    QCOMPARE(rig.view.shown(), QStringList{u"53 File not found"_s});
    QCOMPARE(rig.view.messages.shown.first().icon, base::MessageIcon::Critical);
    QVERIFY(device.writeSizes.empty());
    QVERIFY(!device.exists(kDbNew));
    QVERIFY(!result.written);
    // Gives 0 if there is no failure, so the comparison fails instead of reading an empty
    // optional.
    QCOMPARE(result.failure ? result.failure->number() : 0, 53);
}

// With \DUVIRA in place the missing DB folder is made without a message. The second install finds
// the folder and the pair there and replaces the files.
void tst_PairInstaller::copyCreatesTheFolderSilently()
{
    MemoryDevice device;
    device.addFolder(u"\\DUVIRA"_s);
    Rig rig(device);
    QVERIFY(rig.install(rig.local(u"source"_s, "abc")).written);
    QCOMPARE(device.file(kDb), std::optional<QByteArray>("abc"));
    QVERIFY(rig.install(rig.local(u"source"_s, "def")).written);
    QCOMPARE(device.file(kDb), std::optional<QByteArray>("def"));
    QVERIFY(rig.view.messages.shown.isEmpty());

    // A folder that cannot be made ends the copy with one message, the folder's.
    MemoryDevice bare;
    // This device has no \DUVIRA either, so the parent of the DB folder is missing and making it
    // fails with error 3.
    Rig bareRig(bare);
    const InstallOutcome result = bareRig.install(bareRig.local(u"source"_s, "abc"));
    const QString message = u"Error while trying to create folder on Corvane Ride. \r\n3 : The system cannot find "
                            u"the path specified."_s;
    QCOMPARE(bareRig.view.shown(), QStringList{message});
    QVERIFY(bare.writeSizes.empty());
    QVERIFY(!bare.exists(kDbNew));
    QVERIFY(!result.written);
    QCOMPARE(result.failedStep, InstallStep::Folder);
    // The device still answers, so the state is known to be Absent, unlike that of a device gone,
    // which has no value.
    QCOMPARE(result.pairState, std::optional<InstalledPair::State>(InstalledPair::State::Absent));
}

// The check of a staged golf.db compares checksums of the same bytes read in
// pieces of different sizes (64 bytes, 64 KiB, what the device returns).
void tst_PairInstaller::checksumOfAStreamInPieces_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("piece");

    // The pattern repeats after 256 bytes, so bytes 200 places apart differ. The exchange of two
    // blocks of 200 bytes in the test depends on that.
    QByteArray mixed(1000, Qt::Uninitialized);
    for (int i = 0; i < mixed.size(); ++i)
        mixed[i] = char((i * 37 + 11) % 256);
    // The loop adds no piece here, while the other checksum is given an empty array. Both must
    // have the same value.
    QTest::newRow("empty, whole") << QByteArray() << 1;
    QTest::newRow("7 bytes one at a time") << "abcdefg"_ba << 1;
    QTest::newRow("1000 bytes in 3s") << mixed << 3;
    QTest::newRow("1000 bytes in 64s") << mixed << 64;
    // 22 pieces make 968 bytes and the last one has 32. As 44 is no multiple of 8, a checksum that
    // works in words of that size has to carry the rest of a piece over to the next.
    QTest::newRow("1000 bytes in 44s, each piece ending inside a word") << mixed << 44;
    QTest::newRow("1000 bytes in 999 and 1") << mixed << 999;
}

void tst_PairInstaller::checksumOfAStreamInPieces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, piece);
    ContentChecksum whole;
    whole.add(bytes);
    ContentChecksum pieces;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        pieces.add(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(piece, bytes.size() - at)));
    QCOMPARE(pieces.value(), whole.value());

    // Any byte changed, a zero byte added or the last byte taken away gives another value.
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        // Flips the lowest bit of one byte in each round, so the copy differs from bytes in
        // exactly that place.
        QByteArray changed = bytes;
        changed[at] = char(changed[at] ^ 0x01);
        ContentChecksum other;
        other.add(changed);
        QVERIFY2(other.value() != whole.value(), qPrintable(u"byte %1"_s.arg(at)));
    }
    // Two blocks that change places, as a copy that wrote them out of order.
    if (bytes.size() >= 400) {
        // Bytes 200 to 399 come first, then 0 to 199, then the rest. A plain sum would be the same
        // for both, so the checksum has to depend on the order.
        const QByteArray swapped = bytes.sliced(200, 200) + bytes.first(200) + bytes.sliced(400);
        QVERIFY(swapped != bytes);
        ContentChecksum reordered;
        reordered.add(swapped);
        QVERIFY(reordered.value() != whole.value());
    }
    ContentChecksum longer;
    // If the last word is filled up with zeros, seven bytes look the same with and without a zero
    // after them, so the length has to count as well.
    longer.add(bytes + QByteArray(1, '\0'));
    QVERIFY(longer.value() != whole.value());
    if (!bytes.isEmpty()) {
        ContentChecksum shorter;
        shorter.add(QByteArrayView(bytes).chopped(1));
        QVERIFY(shorter.value() != whole.value());
    }
}

// golf.db that arrives in pieces: staged as it comes, digested in the same pass,
// read back once; a device that refuses, fails, damages the bytes or has no room
// keeps its old pair and nothing staged.
void tst_PairInstaller::streamedInstall_data()
{
    // length is what the install is told beforehand, -1 if it is not known; 300000 bytes are sent
    // whichever it is, until a failure. number is compared only in rows with a fault.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("number");
    QTest::addColumn<InstallStep>("step");
    const qint64 size = 300000;
    QTest::newRow("whole, length known") << u"none"_s << size << 0 << InstallStep::None;
    QTest::newRow("whole, length unknown") << u"none"_s << qint64(-1) << 0 << InstallStep::None;
    QTest::newRow("create refused") << u"create"_s << size << int(CeError::FileExists) << InstallStep::Create;
    QTest::newRow("writes refused") << u"refuse"_s << size << int(CeError::WriteFault) << InstallStep::Copy;
    QTest::newRow("read back differs") << u"corrupt"_s << size << 23 << InstallStep::Copy;
    QTest::newRow("no room for it") << u"room"_s << size << int(CeError::DiskFull) << InstallStep::Copy;
    QTest::newRow("no room, length unknown: the writes find out")
        << u"room"_s << qint64(-1) << int(CeError::DiskFull) << InstallStep::Copy;
}

void tst_PairInstaller::streamedInstall()
{
    QFETCH(QString, fault);
    QFETCH(qint64, length);
    QFETCH(int, number);
    QFETCH(InstallStep, step);
    const QByteArray oldDb = "old course database\r\n"_ba;
    // The date is not kToday, so the old golf.inf cannot pass for a new one.
    const QByteArray oldInfo = InfoFile::of(QDate(2008, 1, 1), md5Hex(oldDb + kSerial)).content();
    const QByteArray bytes = bytesOf(300000);
    MemoryDevice device;
    device.addFile(kDb, oldDb);
    device.addFile(kInf, oldInfo);
    if (fault == u"create")
        device.createError = CeError::FileExists;
    else if (fault == u"refuse")
        device.refuseWrites = true;
    else if (fault == u"corrupt")
        device.corruptWrites = true;
    else if (fault == u"room") {
        // Leaves room for 150000 of the 300000 bytes. If the length is not known, two blocks of
        // 65536 fit and the third does not.
        device.capacity = device.usedBytes() + bytes.size() / 2;
        device.tellsFreeSpace = true;
    }
    Rig rig(device);

    // A failure on the way is not thrown but seen through failed(), which ends the loop below.
    // finish() is called in that case too, as it gives the outcome.
    const std::unique_ptr<PairInstaller::StreamedInstall> install
        = rig.installer.beginCourseDatabase(rig.handheld, length);
    // Pieces of uneven sizes, as a download hands them over.
    for (qsizetype at = 0; at < bytes.size() && !install->failed(); at += 4093)
        install->write(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(4093, bytes.size() - at)));
    const InstallOutcome result = install->finish();

    QCOMPARE(result.written, fault == u"none"_s);
    QCOMPARE(result.failedStep, step);
    if (fault == u"none"_s) {
        QVERIFY(!result.failure);
        const QByteArray info = InfoFile::of(kToday, md5Hex(bytes + kSerial)).content();
        QCOMPARE(result.info.content(), info);
        QCOMPARE(device.file(kDb), std::optional<QByteArray>(bytes));
        QCOMPARE(device.file(kInf), std::optional<QByteArray>(info));
        // Written in blocks of the copy, each one call.
        QCOMPARE(device.writeSizes.front(), quint32(64 * 1024));
    } else {
        QVERIFY(result.failure);
        QCOMPARE(result.failure->number(), number);
        QCOMPARE(device.file(kDb), std::optional<QByteArray>(oldDb));
        QCOMPARE(device.file(kInf), std::optional<QByteArray>(oldInfo));
    }
    // A database known not to fit is refused before the device is asked to create it.
    if (fault == u"room"_s && length >= 0)
        QCOMPARE(device.log.filter(u"CeCreateFile"_s).filter(u"golf.db.new"_s), QStringList());
    QVERIFY(!device.exists(kDbNew));
    // Listing the folder also brings to light a leftover under a name this test does not look for.
    QCOMPARE(device.names(u"\\DUVIRA\\DB"_s), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    QCOMPARE(device.openHandles(), 0);
}

// A download that breaks off drops its install: the staged golf.db.new goes, the
// old pair stays, no handle is left open.
void tst_PairInstaller::streamDroppedUnfinishedLeavesTheOldPair()
{
    const QByteArray oldDb = "old course database\r\n"_ba;
    MemoryDevice device;
    device.addFile(kDb, oldDb);
    Rig rig(device);
    {
        // The inner block ends the life of the install without finish(), so its destructor has to
        // close the handle and delete golf.db.new.
        const std::unique_ptr<PairInstaller::StreamedInstall> install
            = rig.installer.beginCourseDatabase(rig.handheld, -1);
        const QByteArray bytes = bytesOf(200000);
        install->write(bytes);
        // The install must still be good at this point, or the old golf.db would have stayed
        // because of a failure and not because of the drop.
        QVERIFY(!install->failed());
    }
    QVERIFY(!device.exists(kDbNew));
    QCOMPARE(device.file(kDb), std::optional<QByteArray>(oldDb));
    QCOMPARE(device.openHandles(), 0);
}

QTEST_GUILESS_MAIN(tst_PairInstaller)
#include "tst_PairInstaller.moc"
