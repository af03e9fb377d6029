#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/FolderDevice.h"
#include "device/ForwardingDevice.h"
#include "device/InfoFile.h"
#include "device/PairBackups.h"
#include "device/PairInstaller.h"
#include "support/MemoryDevice.h"
#include "support/MemoryStore.h"
#include "support/SlowCardDevice.h"
#include "support/WindowView.h"
#include "update/HandheldSteps.h"
#include "update/UpdateSteps.h"
#include "workspace/TempFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace device;

namespace {

// The folder ends in a backslash and the names below begin with one, so full paths hold a doubled
// separator, as in \DUVIRA\DB\\golf.db. folderFiles() folds it back before it opens a local file.
const QString kFolder = u"\\DUVIRA\\DB\\"_s;
const QString kDb = kFolder + u"\\golf.db"_s;
const QString kInf = kFolder + u"\\golf.inf"_s;
const QString kStagedDb = kFolder + u"\\golf.db.new"_s;
const QString kStagedInf = kFolder + u"\\golf.inf.new"_s;
// The line ending is part of the serial: infoFor() hashes these bytes as they stand, and the
// session and serial.inf get the same ones. Trimming it in one place alone would change the digest
// and break the match.
const QByteArray kSerial = "CR-0042\r\n";
const QDate kOldDate(2008, 12, 5);
const QDate kNewDate(2010, 1, 1);

// Repeatable content without a fixture file. Since 13 is odd, the pattern runs through all 256
// byte values before it repeats, and two seeds below 256 differ at every index. With seed 1 the
// bytes start 1, 14, 27, and index 20 gives 261 % 256 = 5.
QByteArray bytesOf(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed) % 256);
    return bytes;
}

// The digest covers the database followed by the serial, so a golf.inf matches only one database
// on one device. The tests compare whole contents, so the date has to agree as well.
QByteArray infoFor(const QByteArray &database, const QDate &date)
{
    return InfoFile::of(date, QCryptographicHash::hash(database + kSerial, QCryptographicHash::Md5).toHex()).content();
}

// Forwards to another device and goes away after a number of operations, like a
// cable pulled in the middle of an Update.
class InterruptingDevice : public ForwardingDevice {
public:
    // Keeps a reference only, so the inner device has to outlive this one.
    explicit InterruptingDevice(WindowsCE &inner)
        : inner_(inner)
    {
    }
    // Number of operations that still succeed; without a value the device stays connected. With 3,
    // operations 1 to 3 are forwarded and the fourth finds the device gone.
    std::optional<qint64> goneAfter;
    qint64 operations = 0;

    // The local side of a listing or a handle is released even when the device is gone.
    qint32 CeFindClose(CeHandle listing) override
    {
        const qint32 result = inner_.CeFindClose(listing);
        return up() ? result : 0;
    }
    qint32 CeCloseHandle(CeHandle handle) override
    {
        const qint32 result = inner_.CeCloseHandle(handle);
        return up() ? result : 0;
    }
    quint32 CeGetLastError() override { return gone_ ? CeError::DeviceNotConnected : inner_.CeGetLastError(); }

private:
    WindowsCE *route(const CeCallInfo &) override { return up() ? &inner_ : nullptr; }
    bool up()
    {
        ++operations;
        gone_ = goneAfter && operations > *goneAfter;
        return !gone_;
    }
    WindowsCE &inner_;
    bool gone_ = false;
};

// The files of the pair folder, by device path; std::nullopt when absent.
using Files = std::function<std::optional<QByteArray>(const QString &)>;

// The two pairs a test accepts. Each info is computed from its database, so a golf.inf of one age
// beside a golf.db of the other matches neither pair.
struct Expected {
    QByteArray oldDb;
    QByteArray newDb;
    QByteArray oldInf() const { return infoFor(oldDb, kOldDate); }
    QByteArray newInf() const { return infoFor(newDb, kNewDate); }

    // "old", "new" or a description of what is wrong.
    QString committed(const Files &files) const
    {
        // An absent file is an empty optional, which compares unequal to any content, even an
        // empty one. A missing half therefore falls through to the description at the end.
        const std::optional<QByteArray> db = files(kDb);
        const std::optional<QByteArray> inf = files(kInf);
        if (db == oldDb && inf == oldInf())
            return u"old"_s;
        if (db == newDb && inf == newInf())
            return u"new"_s;
        return u"broken pair: golf.db %1, golf.inf %2"_s.arg(db ? QString::number(db->size()) : u"absent"_s,
                                                             inf ? QString::fromLatin1(*inf) : u"absent"_s);
    }

    // Before any recovery: a committed pair, or golf.inf absent with the new pair
    // complete under the staged names.
    QString raw(const Files &files) const
    {
        // While golf.inf exists it speaks for the golf.db beside it, so the two must already form
        // a whole pair, whatever else lies in the folder.
        if (files(kInf))
            return committed(files);
        const std::optional<QByteArray> stagedDb = files(kStagedDb);
        // With golf.inf gone, the new database may still be golf.db.new or may already have been
        // renamed to golf.db. If the staged name exists it alone is judged, because golf.db may
        // then still be the old one.
        const bool databaseReady = stagedDb ? *stagedDb == newDb : files(kDb) == newDb;
        if (databaseReady && files(kStagedInf) == newInf())
            return u"new, staged"_s;
        return u"no golf.inf and no complete staged pair"_s;
    }
};

bool isDeviceMessage(const QString &text)
{
    return text.startsWith(u"Error while trying to copy file to Corvane Ride. \r\n"_s)
        || text.startsWith(u"Error while trying to create folder on Corvane Ride. \r\n"_s)
        || text == u"A file already exists with the specified name."_s || text == u"A parameter was invalid."_s
        || text == u"Disk if Full."_s || text == u"An unknown error occurred."_s;
}

// For comparing folder listings where the order of the names is not part of what is tested.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// Files of the pair folder as "name=old" or "name=new"; golf.inf* get the info of
// the database of that age.
void putLeftFiles(MemoryDevice &device, const QStringList &files, const Expected &expected)
{
    for (const QString &file : files) {
        // An entry such as "golf.db.old=new" splits at the equals sign into the name golf.db.old
        // and the age new. The name says where the file lies and the age says what it holds, so
        // the two may disagree. An age other than "old" counts as new.
        const QString name = file.section(u'=', 0, 0);
        const bool old = file.section(u'=', 1) == u"old";
        const QByteArray database = old ? expected.oldDb : expected.newDb;
        const QByteArray bytes
            = name.startsWith(u"golf.inf"_s) ? infoFor(database, old ? kOldDate : kNewDate) : database;
        device.addFile(kFolder + u'\\' + name, bytes);
    }
}

// The folder counterpart of putOldPair(): the same three files, written below a local root for
// devices that are backed by a directory.
void putOldPairInFolder(const QString &root, const Expected &expected)
{
    QDir dir(root);
    QVERIFY(dir.mkpath(u"DUVIRA/DB"_s));
    auto put = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    };
    put(u"DUVIRA/serial.inf"_s, kSerial);
    put(u"DUVIRA/DB/golf.db"_s, expected.oldDb);
    put(u"DUVIRA/DB/golf.inf"_s, expected.oldInf());
}

Files folderFiles(const QString &root)
{
    // The root is captured by value, so the returned function may outlive the argument. Each call
    // reads the disk anew, which lets one Files object show the state before and after a recovery.
    return [root](const QString &devicePath) -> std::optional<QByteArray> {
        QString local = devicePath;
        // Doubled separators are folded first and then turned into slashes: \DUVIRA\DB\\golf.db
        // becomes /DUVIRA/DB/golf.db, which is appended to the root.
        local.replace(u"\\\\"_s, u"\\"_s).replace(u'\\', u'/');
        QFile file(root + local);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    };
}

QByteArray readLocal(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files of a folder device's DB folder, by name, with their bytes.
QMap<QString, QByteArray> dbFolderOf(const QString &root)
{
    QMap<QString, QByteArray> files;
    const QDir folder(root + u"/DUVIRA/DB"_s);
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile file(folder.filePath(name));
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

// Forwards to another device; before its n-th rename is carried out it lets the test
// act (as a second writer would, meeting a swap under way on a slow card).
class HeldRename : public ForwardingDevice {
public:
    HeldRename(WindowsCE &inner, int n, std::function<void()> whileHeld)
        : inner_(inner)
        , n_(n)
        , whileHeld_(std::move(whileHeld))
    {
    }
    qint32 CeMoveFile(const QString &from, const QString &to) override
    {
        if (++renames_ == n_)
            whileHeld_();
        return inner_.CeMoveFile(from, to);
    }

private:
    WindowsCE *route(const CeCallInfo &) override { return &inner_; }
    WindowsCE &inner_;
    int n_;
    int renames_ = 0;
    std::function<void()> whileHeld_;
};

struct Rig {
    explicit Rig(WindowsCE &device)
        : files(device, base::Turn([this] {
                    if (onTurn)
                        onTurn(++turns);
                }),
                view.sink)
    {
        session.strTempFolder = temp.path() + u'/';
        installer.setToday([] { return kNewDate; });
    }
    QString cleaned(const QByteArray &bytes)
    {
        const QString path = temp.filePath(u"tempcorvmgz.mx"_s);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    }
    // The course-database step as a run takes it, shown as the window shows it.
    InstallOutcome install(const QString &source, const QString &backupsRoot = {})
    {
        update::UpdateSteps steps({store, base::Turn(), &view.sink, {}, &installer, backupsRoot});
        last = *steps.writeCourseDatabase(source, handheld).install;
        return last;
    }
    QStringList shown() const { return view.shown(); }
    // What the window tells of an install's failure: one message, or none.
    static QStringList told(const InstallOutcome &install)
    {
        const std::optional<app::WindowMessage> message = app::installFailureMessage(install, 0);
        return message ? QStringList{message->text} : QStringList();
    }

    QTemporaryDir temp;
    base::Session session;
    base::HandheldIdentity handheld{kSerial, u"\\DUVIRA\\"_s, kFolder};
    int turns = 0;
    std::function<void(int)> onTurn;
    WindowView view{session};
    DeviceFiles files;
    DeviceConnection connection{files};
    PairInstaller installer{files, connection, [this] { return workspace::stagingFilePath(session); }};
    basRegistry::MemoryStore store;
    InstallOutcome last;
};

} // namespace

class tst_DevicePair : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void updateReplacesThePair();
    void interruptedAtEveryOperation();
    void copyThatReadsBackDifferentReplacesNothing();
    void databaseChangedAfterItsDigestReplacesNothing();
    void fullDeviceReplacesNothing();
    void withoutAnAppFolderNothingIsWritten();
    void theOldPairIsKeptFirst();
    void secondWriterLeavesALiveSwapAlone();
    void recoveryComesBeforeTheBackup();
    void aPairThatCannotBeKeptIsNotReplaced();
    void fileHeldOpenKeepsTheOldPair_data();
    void fileHeldOpenKeepsTheOldPair();
    void recoveryJudgesTheStagedInfo_data();
    void recoveryJudgesTheStagedInfo();
    void recoveryThatCannotReadDeletesNothing_data();
    void recoveryThatCannotReadDeletesNothing();
    void localFileFailureIsNamed_data();
    void localFileFailureIsNamed();
    void slowCardKeepsTheWindowTurning();
    void closeWhileTheCardWritesLeavesNoTornFile();

    void smallFileSystemFillsUp_data();
    void smallFileSystemFillsUp();
    void smallFileSystemInterruptedAtEveryOperation();

private:
    static void putOldPair(MemoryDevice &device, const Expected &expected);
    void resetMount(const Expected &expected);
    Files mountFiles() const;

    // Sizes and seeds both differ, so a mixed pair is recognised by its bytes and the description
    // of a broken pair tells by size which database was found.
    Expected expected_{bytesOf(3000, 1), bytesOf(5000, 2)};
    QTemporaryDir mountDir_;
    bool mounted_ = false;
    // Filled when the mount could not be made, and shown as the reason by the tests that skip for
    // it.
    QString whyNotMounted_;
};

// A refused mount does not fail the run: the reason is noted, and the tests on memory and folder
// devices still go ahead.
void tst_DevicePair::initTestCase()
{
    QVERIFY(mountDir_.isValid());
    // A mount namespace of this process alone: the small file system goes away with
    // the process, even when a test crashes.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        whyNotMounted_ = u"needs CAP_SYS_ADMIN (run as root) for a mount namespace of its own, in which it mounts "
                         u"a size-limited tmpfs; unshare(CLONE_NEWNS) failed: "_s
            + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // The 256k limit gives a real "disk full" from the kernel. The sizes in
    // smallFileSystemFillsUp_data() are chosen around it.
    if (::mount("tmpfs", QFile::encodeName(mountDir_.path()).constData(), "tmpfs", 0, "size=256k,mode=0700") == 0)
        mounted_ = true;
    else
        whyNotMounted_ = u"needs CAP_SYS_ADMIN (run as root) to mount a size-limited tmpfs; mount failed: "_s
            + QString::fromLocal8Bit(std::strerror(errno));
}

void tst_DevicePair::cleanupTestCase()
{
    // Detached before mountDir_ removes its folder, since a mount point cannot be removed while
    // something is mounted on it. MNT_DETACH works even if a file there is still open.
    if (mounted_)
        ::umount2(QFile::encodeName(mountDir_.path()).constData(), MNT_DETACH);
}

void tst_DevicePair::putOldPair(MemoryDevice &device, const Expected &expected)
{
    device.addFile(u"\\DUVIRA\\serial.inf"_s, kSerial);
    device.addFile(kDb, expected.oldDb);
    device.addFile(kInf, expected.oldInf());
}

void tst_DevicePair::updateReplacesThePair()
{
    MemoryDevice device;
    putOldPair(device, expected_);
    Rig rig(device);
    rig.install(rig.cleaned(expected_.newDb));
    QCOMPARE(expected_.committed([&](const QString &p) { return device.file(p); }), u"new"_s);
    QVERIFY(rig.view.messages.shown.isEmpty());
    QVERIFY(rig.last.written);
    QCOMPARE(device.names(kFolder), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    QVERIFY(!QFile::exists(rig.temp.filePath(u"mxCorvanePlus.dat"_s)));
    QCOMPARE(device.openHandles(), 0);
}

void tst_DevicePair::interruptedAtEveryOperation()
{
    qint64 interruptions = 0;
    qint64 afterCommit = 0;
    for (qint64 survive = 0;; ++survive) {
        MemoryDevice device;
        putOldPair(device, expected_);
        device.goneAfter = survive;
        Rig rig(device);
        const QString cleaned = rig.cleaned(expected_.newDb);
        const InstallOutcome result = rig.install(cleaned);
        const bool interrupted = device.operations() > survive;
        device.reattach();
        const Files files = [&](const QString &p) { return device.file(p); };
        const QByteArray where = "interrupted after operation " + QByteArray::number(survive);
        QCOMPARE(device.openHandles(), 0);

        if (!interrupted) {
            QCOMPARE(expected_.committed(files), u"new"_s);
            QVERIFY(rig.view.messages.shown.isEmpty());
            QVERIFY(rig.last.written);
            QVERIFY(result.written);
            QCOMPARE(result.pairState, std::optional<InstalledPair::State>(InstalledPair::State::Whole));
            break;
        }
        ++interruptions;
        const QString raw = expected_.raw(files);
        if (result.written) {
            // Gone after the commit: the update has gone through, and what is left
            // beside the new pair the next update removes.
            QCOMPARE(expected_.committed(files), u"new"_s);
            QVERIFY2(rig.view.messages.shown.isEmpty(), (where + ": " + rig.shown().join(u'|').toUtf8()).constData());
            QCOMPARE(result.pairState, std::optional<InstalledPair::State>(InstalledPair::State::Whole));
            QVERIFY(rig.last.written);
            ++afterCommit;
        } else {
            // What the step tells is what the owner was shown, and it never claims a
            // pair that a device gone cannot vouch for.
            QVERIFY2(!afterCommit, where.constData());
            QVERIFY2(result.failure, where.constData());
            QCOMPARE(rig.shown(), Rig::told(result));
            QVERIFY2(!result.pairState, where.constData());
            QVERIFY2(raw == u"old"_s || raw == u"new"_s || raw == u"new, staged"_s,
                     (where + ": " + raw.toUtf8()).constData());
            if (survive == 0) {
                // No device answered: nothing is touched, and the owner is told.
                QCOMPARE(raw, u"old"_s);
                QCOMPARE(rig.shown(),
                         QStringList{u"Error while trying to copy file to Corvane Ride. \r\n"
                                     u"1167 : The device is not connected."_s});
            }
            QVERIFY2(!rig.view.messages.shown.isEmpty(), where.constData());
            for (const QString &text : rig.shown())
                QVERIFY2(isDeviceMessage(text), qPrintable(text));
            QVERIFY2(rig.shown().last().contains(u"1167 : The device is not connected."_s)
                         || rig.shown().last() == u"An unknown error occurred."_s,
                     qPrintable(rig.shown().last()));
            QVERIFY(!rig.last.written);
        }

        // Reconnected: what the interruption left is completed or removed...
        Rig again(device);
        again.installer.recoverInterruptedUpdate(again.handheld);
        const QString recovered = expected_.committed(files);
        QVERIFY2(recovered == u"old"_s || recovered == u"new"_s, (where + ": " + recovered.toUtf8()).constData());
        QCOMPARE(recovered, raw == u"old"_s ? u"old"_s : u"new"_s);
        QCOMPARE(device.names(kFolder), (QStringList{u"golf.db"_s, u"golf.inf"_s}));

        // ...and the next Update goes through.
        again.install(again.cleaned(expected_.newDb));
        QCOMPARE(expected_.committed(files), u"new"_s);
        QVERIFY(again.view.messages.shown.isEmpty());
    }
    QVERIFY(interruptions > afterCommit);
    // The tidy-up after the commit has steps of its own (the old files removed).
    QVERIFY(afterCommit > 0);
    qInfo("device interruptions survived: %lld, %lld of them after the commit", interruptions, afterCommit);
}

void tst_DevicePair::copyThatReadsBackDifferentReplacesNothing()
{
    MemoryDevice device;
    putOldPair(device, expected_);
    device.corruptWrites = true;
    Rig rig(device);
    rig.install(rig.cleaned(expected_.newDb));
    QCOMPARE(rig.shown(),
             QStringList{u"Error while trying to copy file to Corvane Ride. \r\n"
                         u"23 : The data read back from the device differs from the data sent."_s});
    QVERIFY(!rig.last.written);
    QCOMPARE(expected_.committed([&](const QString &p) { return device.file(p); }), u"old"_s);
    QCOMPARE(device.names(kFolder), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
}

// The cleaned file changes after its digest has been taken (a turn comes between
// them): golf.db.new must match the digest that golf.inf would carry.
void tst_DevicePair::databaseChangedAfterItsDigestReplacesNothing()
{
    MemoryDevice device;
    putOldPair(device, expected_);
    Rig rig(device);
    const QString cleaned = rig.cleaned(expected_.newDb);
    // Every turn gives the file bytes it has never held, in place and at its size. How
    // many turns come before the digest depends on the machine's pace; the digest gives
    // a turn after its read, so whatever the copy reads next is not what was digested.
    int rewrites = 0;
    rig.onTurn = [&](int turn) {
        QByteArray bytes = bytesOf(expected_.newDb.size(), 3 + turn);
        const qint32 stamp = turn;
        bytes.replace(0, sizeof stamp, QByteArrayView(reinterpret_cast<const char *>(&stamp), sizeof stamp));
        QFile file(cleaned);
        if (file.open(QIODevice::ReadWrite) && file.write(bytes) == bytes.size())
            ++rewrites;
    };
    rig.install(cleaned);
    QVERIFY(rewrites >= 2);
    QCOMPARE(rig.shown(),
             QStringList{u"Error while trying to copy file to Corvane Ride. \r\n"
                         u"23 : The data read back from the device differs from the data sent."_s});
    QVERIFY(!rig.last.written);
    QCOMPARE(expected_.committed([&](const QString &p) { return device.file(p); }), u"old"_s);
    QCOMPARE(device.names(kFolder), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
}

void tst_DevicePair::fullDeviceReplacesNothing()
{
    MemoryDevice device;
    putOldPair(device, expected_);
    device.capacity = device.usedBytes() + 4000;
    Rig rig(device);
    rig.install(rig.cleaned(expected_.newDb));
    QCOMPARE(rig.shown(),
             QStringList{u"Error while trying to copy file to Corvane Ride. \r\n"
                         u"112 : There is not enough space on the disk."_s});
    QVERIFY(!rig.last.written);
    QCOMPARE(expected_.committed([&](const QString &p) { return device.file(p); }), u"old"_s);
    QCOMPARE(device.names(kFolder), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
}

void tst_DevicePair::withoutAnAppFolderNothingIsWritten()
{
    MemoryDevice device;
    Rig rig(device);
    rig.handheld.strDeviceDbFolder.clear();
    const InstallOutcome result = rig.install(rig.cleaned(expected_.newDb));
    QCOMPARE(device.names(u"\\"_s), QStringList());
    QVERIFY(!result.written);
    QCOMPARE(result.failure ? result.failure->number() : 0, int(CeError::PathNotFound));
    QVERIFY(!result.pairState);
    QVERIFY(!rig.last.written);
}

// The pair the device had is on the PC before the new one replaces it, and the
// install says where.
void tst_DevicePair::theOldPairIsKeptFirst()
{
    MemoryDevice device;
    putOldPair(device, expected_);
    Rig rig(device);
    QTemporaryDir backups;
    const QString backupsFolder = backups.path();
    const InstallOutcome result = rig.install(rig.cleaned(expected_.newDb), backupsFolder);
    QVERIFY(result.written);
    QCOMPARE(expected_.committed([&](const QString &p) { return device.file(p); }), u"new"_s);
    QVERIFY(!result.backupCopy.isEmpty());
    QCOMPARE(result.backupCopy, PairBackups(backups.path()).newest(kSerial));
    QFile keptDatabase(result.backupCopy + u"/golf.db"_s);
    QVERIFY(keptDatabase.open(QIODevice::ReadOnly));
    QCOMPARE(keptDatabase.readAll(), expected_.oldDb);
    QCOMPARE(result.info.content(), expected_.newInf());
}

// Two writers on one handheld, each with a device of its own on the same folder (two
// programs, or two runs of one): while the first is in the middle of its swap, golf.inf
// set aside, the folder looks like an interrupted update. The second is refused and
// told who writes; its recovery never runs, nothing of the folder changes, and the
// first ends with its whole pair: one update, not two half ones.
void tst_DevicePair::secondWriterLeavesALiveSwapAlone()
{
    QTemporaryDir dir;
    putOldPairInFolder(dir.path(), expected_);
    const QByteArray otherDb = bytesOf(4000, 3);
    FolderDevice first(dir.path(), [](int) {});
    FolderDevice second(dir.path(), [](int) {});
    std::optional<InstallOutcome> refused;
    std::optional<update::PairCheck> checked;
    QStringList told;
    QMap<QString, QByteArray> during;
    QMap<QString, QByteArray> after;
    // The second rename: golf.inf is aside, golf.db not yet.
    HeldRename held(first, 2, [&] {
        during = dbFolderOf(dir.path());
        Rig other(second);
        other.installer.setWriterWait(std::chrono::milliseconds(0));
        refused = other.install(other.cleaned(otherDb));
        told = other.shown();
        checked = update::checkPair(other.files, other.handheld);
        after = dbFolderOf(dir.path());
    });
    Rig rig(held);
    const InstallOutcome result = rig.install(rig.cleaned(expected_.newDb));

    QVERIFY(refused);
    QVERIFY(!refused->written);
    QCOMPARE(refused->failedStep, InstallStep::Busy);
    QVERIFY(refused->heldBy);
    QCOMPARE(refused->heldBy->pid, qint64(::getpid()));
    QFile comm(u"/proc/self/comm"_s);
    QVERIFY(comm.open(QIODevice::ReadOnly));
    QCOMPARE(refused->heldBy->program, QString::fromLocal8Bit(comm.readAll().trimmed()));
    QCOMPARE(refused->heldBy->user, userNameOf(::getuid()));
    QCOMPARE(told, Rig::told(*refused));
    QVERIFY2(told.value(0).startsWith(u"Another program is writing to the Corvane Ride: "_s),
             qPrintable(told.value(0)));
    QVERIFY(told.value(0).contains(u"(process %1, user "_s.arg(::getpid())));
    // A reader meanwhile is told who writes, not that an update was interrupted.
    QVERIFY(checked && checked->heldBy && !checked->state && !checked->interrupted);
    QVERIFY(during.contains(u"golf.inf.old"_s) && !during.contains(u"golf.inf"_s));
    QCOMPARE(after, during);

    QVERIFY(result.written);
    QVERIFY(rig.view.messages.shown.isEmpty());
    QCOMPARE(expected_.committed(folderFiles(dir.path())), u"new"_s);
    QCOMPARE(dbFolderOf(dir.path()).keys(), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    // Once the first has let go, the handheld is free for the next writer.
    Rig next(second);
    next.installer.setWriterWait(std::chrono::milliseconds(0));
    QVERIFY(next.install(next.cleaned(otherDb)).written);
}

// An update interrupted in its swap leaves the old pair under its old names; the next
// update puts it back before it keeps a copy, so the copy holds the courses the
// handheld had, not nothing.
void tst_DevicePair::recoveryComesBeforeTheBackup()
{
    MemoryDevice device;
    putOldPair(device, expected_);
    QTemporaryDir backups;
    {
        // Gone right after golf.inf and golf.db were set aside.
        InterruptingDevice cut(device);
        HeldRename stopAtThird(cut, 3, [&] { cut.goneAfter = cut.operations; });
        Rig rig(stopAtThird);
        QVERIFY(!rig.install(rig.cleaned(expected_.newDb)).written);
    }
    QVERIFY(!device.exists(kInf) && device.exists(kFolder + u"\\golf.inf.old"_s));
    // The staged golf.inf is made not to vouch for the new database: the old pair is kept.
    device.addFile(kStagedInf, "version     1.10.1.1\r\n"_ba);
    Rig again(device);
    const std::optional<InterruptedUpdate> interrupted = findInterruptedUpdate(again.files, again.handheld);
    QVERIFY(interrupted);
    QCOMPARE(interrupted->kept, InterruptedUpdate::Kept::OldPair);
    QCOMPARE(interrupted->version, "1.08.12.5"_ba);

    const InstallOutcome result = again.install(again.cleaned(expected_.newDb), backups.path());
    QVERIFY(result.written);
    QVERIFY(!result.backupCopy.isEmpty());
    QCOMPARE(readLocal(result.backupCopy + u"/golf.db"_s), expected_.oldDb);
    QCOMPARE(readLocal(result.backupCopy + u"/golf.inf"_s), expected_.oldInf());
}

void tst_DevicePair::aPairThatCannotBeKeptIsNotReplaced()
{
    MemoryDevice device;
    putOldPair(device, expected_);
    Rig rig(device);
    // A file where the backups folder should be: no copy can be written.
    QTemporaryDir temp;
    QFile blocker(temp.filePath(u"backups"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString backupsFolder = blocker.fileName() + u"/inner"_s;
    const InstallOutcome result = rig.install(rig.cleaned(expected_.newDb), backupsFolder);
    QVERIFY(!result.written);
    QVERIFY(!rig.last.written);
    QCOMPARE(expected_.committed([&](const QString &p) { return device.file(p); }), u"old"_s);
    QCOMPARE(device.names(kFolder), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    QCOMPARE(rig.shown().size(), 1);
    QVERIFY2(rig.shown().first().startsWith(u"The course database on the device could not be kept on this PC"_s),
             qPrintable(rig.shown().first()));
    QCOMPARE(rig.shown(), Rig::told(result));
    QVERIFY(result.failure);
    QVERIFY(result.backupCopy.isEmpty());
    QCOMPARE(result.pairState, std::optional<InstalledPair::State>(InstalledPair::State::Whole));
}

// The navigation software holds a file of the pair open: the device refuses to
// delete or rename it, and the old pair must stay whole.
void tst_DevicePair::fileHeldOpenKeepsTheOldPair_data()
{
    QTest::addColumn<QString>("held");
    QTest::newRow("golf.db") << kDb;
    QTest::newRow("golf.inf") << kInf;
}

void tst_DevicePair::fileHeldOpenKeepsTheOldPair()
{
    QFETCH(QString, held);
    MemoryDevice device;
    putOldPair(device, expected_);
    device.heldOpen = QStringList{held};
    Rig rig(device);
    rig.install(rig.cleaned(expected_.newDb));
    QCOMPARE(rig.shown(),
             QStringList{u"Error while trying to copy file to Corvane Ride. \r\n32 : The file is in use."_s});
    QVERIFY(!rig.last.written);
    QCOMPARE(expected_.committed([&](const QString &p) { return device.file(p); }), u"old"_s);
    QCOMPARE(sorted(device.names(kFolder)), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    QCOMPARE(device.openHandles(), 0);

    // Once the file is free the next Update goes through.
    device.heldOpen.clear();
    Rig again(device);
    again.install(again.cleaned(expected_.newDb));
    QCOMPARE(expected_.committed([&](const QString &p) { return device.file(p); }), u"new"_s);
}

// What an interrupted Update left, with golf.inf.new whole or damaged. Only a
// golf.inf.new that vouches for the new golf.db completes the new pair; otherwise
// the old pair comes back whole.
void tst_DevicePair::recoveryJudgesTheStagedInfo_data()
{
    QTest::addColumn<QStringList>("leftFiles");
    QTest::addColumn<QString>("stagedInfo");
    QTest::addColumn<QString>("pair");

    // Four successive points of the replacement: the new database staged, golf.inf set aside,
    // golf.db set aside, golf.db.new renamed to golf.db. Each is combined with four conditions of
    // golf.inf.new, which makes 16 rows.
    const QStringList states[] = {
        {u"golf.db=old"_s, u"golf.inf=old"_s, u"golf.db.new=new"_s},
        {u"golf.db=old"_s, u"golf.inf.old=old"_s, u"golf.db.new=new"_s},
        {u"golf.db.old=old"_s, u"golf.inf.old=old"_s, u"golf.db.new=new"_s},
        {u"golf.db.old=old"_s, u"golf.inf.old=old"_s, u"golf.db=new"_s},
    };
    const char *stateNames[]
        = {"beside the old pair", "golf.inf set aside", "golf.db set aside", "new golf.db in place"};
    for (int state = 0; state < 4; ++state) {
        // Only the first state still has golf.inf in place. There the old pair is in force, and
        // even a whole golf.inf.new does not replace it; in the other three a whole one completes
        // the new pair.
        const bool committedOld = state == 0;
        QTest::addRow("%s, whole", stateNames[state])
            << states[state] << u"whole"_s << (committedOld ? u"old"_s : u"new"_s);
        QTest::addRow("%s, truncated", stateNames[state]) << states[state] << u"truncated"_s << u"old"_s;
        QTest::addRow("%s, wrong digest", stateNames[state]) << states[state] << u"wrong digest"_s << u"old"_s;
        QTest::addRow("%s, absent", stateNames[state]) << states[state] << u"absent"_s << u"old"_s;
    }
}

void tst_DevicePair::recoveryJudgesTheStagedInfo()
{
    QFETCH(QStringList, leftFiles);
    QFETCH(QString, stagedInfo);
    QFETCH(QString, pair);
    MemoryDevice device;
    device.addFile(u"\\DUVIRA\\serial.inf"_s, kSerial);
    putLeftFiles(device, leftFiles, expected_);
    if (stagedInfo == u"whole")
        device.addFile(kStagedInf, expected_.newInf());
    else if (stagedInfo == u"truncated")
        device.addFile(kStagedInf, expected_.newInf().left(40));
    else if (stagedInfo == u"wrong digest")
        device.addFile(kStagedInf, infoFor(bytesOf(expected_.newDb.size(), 9), kNewDate));
    Rig rig(device);
    rig.installer.recoverInterruptedUpdate(rig.handheld);
    QCOMPARE(expected_.committed([&](const QString &p) { return device.file(p); }), pair);
    QCOMPARE(sorted(device.names(kFolder)), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    QVERIFY(rig.view.messages.shown.isEmpty());
    QCOMPARE(device.openHandles(), 0);
}

// A read that fails for any reason but a missing file proves nothing: the recovery
// stops, deletes nothing and the Update ends with the copy message.
void tst_DevicePair::recoveryThatCannotReadDeletesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("reads fail") << u"reads"_s
                                << u"Error while trying to copy file to Corvane Ride. \r\n"
                                   u"30 : The system cannot read from the specified device."_s;
    QTest::newRow("golf.inf.new held open") << u"held"_s
                                            << u"Error while trying to copy file to Corvane Ride. \r\n"
                                               u"32 : The file is in use."_s;
}

void tst_DevicePair::recoveryThatCannotReadDeletesNothing()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    MemoryDevice device;
    device.addFile(u"\\DUVIRA\\serial.inf"_s, kSerial);
    // golf.db set aside: golf.db.new is the only database under its own name.
    putLeftFiles(device, {u"golf.db.old=old"_s, u"golf.inf.old=old"_s, u"golf.db.new=new"_s}, expected_);
    device.addFile(kStagedInf, expected_.newInf());
    auto snapshot = [&] {
        QMap<QString, QByteArray> files;
        for (const QString &name : device.names(kFolder))
            files.insert(name, device.file(kFolder + u'\\' + name).value_or("<folder>"));
        return files;
    };
    const QMap<QString, QByteArray> before = snapshot();
    if (fault == u"reads")
        device.failReads = true;
    else
        device.heldOpen = QStringList{kStagedInf};
    Rig rig(device);
    rig.install(rig.cleaned(expected_.newDb));
    QCOMPARE(rig.shown(), QStringList{message});
    QVERIFY(!rig.last.written);
    QCOMPARE(snapshot(), before);
    QCOMPARE(device.openHandles(), 0);
}

// A file on this computer that fails is named as such, before the outcome, and the
// device keeps its old pair with nothing staged beside it.
void tst_DevicePair::localFileFailureIsNamed_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("staging file on a full disk") << u"full"_s << u"61 Disk full"_s;
    QTest::newRow("folder in the way of the staging file") << u"folder"_s << u"75 Path/File access error"_s;
    QTest::newRow("cleaned file gone") << u"cleaned"_s << u"53 File not found"_s;
}

void tst_DevicePair::localFileFailureIsNamed()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    MemoryDevice device;
    putOldPair(device, expected_);
    Rig rig(device);
    QString cleaned = rig.cleaned(expected_.newDb);
    QTemporaryDir fullDir;
    const QByteArray fullNative = QFile::encodeName(fullDir.path());
    const auto unmount = qScopeGuard([&] { ::umount2(fullNative.constData(), MNT_DETACH); });
    if (fault == u"full") {
        // The temporary folder on a small file system of this process's namespace,
        // filled up; the cleaned file stays outside it.
        if (!mounted_)
            QSKIP(qPrintable(whyNotMounted_));
        QVERIFY(::mount("tmpfs", fullNative.constData(), "tmpfs", 0, "size=64k,mode=0700") == 0);
        QFile filler(fullDir.filePath(u"filler"_s));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
        rig.session.strTempFolder = fullDir.path() + u'/';
    } else if (fault == u"folder") {
        QVERIFY(QDir(rig.temp.path()).mkdir(u"mxCorvanePlus.dat"_s));
    } else {
        QVERIFY(QFile::remove(cleaned));
    }
    rig.install(cleaned);
    QCOMPARE(rig.shown(), QStringList{message});
    QCOMPARE(rig.view.messages.shown.first().title, u"Corvane Ride Golf Error"_s);
    QCOMPARE(rig.view.messages.shown.first().icon, base::MessageIcon::Critical);
    QVERIFY(!rig.last.written);
    QCOMPARE(expected_.committed([&](const QString &p) { return device.file(p); }), u"old"_s);
    QCOMPARE(sorted(device.names(kFolder)), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
}

// A card that takes seconds to write: the window still gets its turns while the
// card works, at least one per 250 ms of the card's writing (in truth about one
// per 10 ms).
void tst_DevicePair::slowCardKeepsTheWindowTurning()
{
    QTemporaryDir dir;
    const Expected expected{bytesOf(60000, 7), bytesOf(3 * 1024 * 1024, 8)};
    putOldPairInFolder(dir.path(), expected);
    SlowCardDevice card(dir.path(), 4 * 1000 * 1000, 256 * 1024);
    Rig rig(card);
    int turnsWhileTheCardWrites = 0;
    rig.onTurn = [&](int) {
        if (card.busy())
            ++turnsWhileTheCardWrites;
    };
    rig.install(rig.cleaned(expected.newDb));
    QVERIFY(rig.view.messages.shown.isEmpty());
    QCOMPARE(expected.committed(folderFiles(dir.path())), u"new"_s);
    const qint64 cardMilliseconds = card.busyMilliseconds();
    QVERIFY2(cardMilliseconds >= 500, qPrintable(QString::number(cardMilliseconds)));
    QVERIFY2(turnsWhileTheCardWrites >= cardMilliseconds / 250,
             qPrintable(u"%1 turns in %2 ms of writing"_s.arg(turnsWhileTheCardWrites).arg(cardMilliseconds)));
}

// The program is closed while the card writes: the copy stops at its next block,
// removes what it made, and the close goes on; the old pair is untouched.
void tst_DevicePair::closeWhileTheCardWritesLeavesNoTornFile()
{
    QTemporaryDir dir;
    const Expected expected{bytesOf(60000, 7), bytesOf(3 * 1024 * 1024, 8)};
    putOldPairInFolder(dir.path(), expected);
    SlowCardDevice card(dir.path(), 4 * 1000 * 1000, 256 * 1024);
    Rig rig(card);
    rig.onTurn = [&](int) {
        if (card.busy())
            throw base::Cancelled();
    };
    QVERIFY_THROWS_EXCEPTION(base::Cancelled, rig.install(rig.cleaned(expected.newDb)));
    QVERIFY(rig.view.messages.shown.isEmpty());
    QCOMPARE(expected.committed(folderFiles(dir.path())), u"old"_s);
    QCOMPARE(QDir(dir.filePath(u"DUVIRA/DB"_s)).entryList(QDir::Files, QDir::Name),
             (QStringList{u"golf.db"_s, u"golf.inf"_s}));
}

// Removes the whole tree and not just the pair, so that leftovers of an earlier round neither take
// up space on the small file system nor show up in the next listing. On the first call there is no
// tree yet, which removeRecursively() counts as success.
void tst_DevicePair::resetMount(const Expected &expected)
{
    QDir root(mountDir_.path());
    QVERIFY(QDir(root.filePath(u"DUVIRA"_s)).removeRecursively());
    QVERIFY(root.mkpath(u"DUVIRA/DB"_s));
    auto put = [&](const QString &name, const QByteArray &bytes) {
        QFile file(root.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    };
    put(u"DUVIRA/serial.inf"_s, kSerial);
    put(u"DUVIRA/DB/golf.db"_s, expected.oldDb);
    put(u"DUVIRA/DB/golf.inf"_s, expected.oldInf());
}

Files tst_DevicePair::mountFiles() const
{
    return folderFiles(mountDir_.path());
}

void tst_DevicePair::smallFileSystemFillsUp_data()
{
    // With 4 KiB pages the 256k hold 64. The old pair and serial.inf take 15 + 1 + 1 = 17, which
    // leaves 47. A database of 120000 bytes needs 30 and fits; one of 200000 needs 49 and does
    // not, although 260000 bytes of databases seem to fit in 262144. One of 300000 exceeds the
    // whole device.
    QTest::addColumn<int>("newSize");
    QTest::addColumn<bool>("fits");
    QTest::newRow("small database") << 1000 << true;
    QTest::newRow("beside the old one") << 120000 << true;
    QTest::newRow("not beside the old one") << 200000 << false;
    QTest::newRow("larger than the device") << 300000 << false;
}

void tst_DevicePair::smallFileSystemFillsUp()
{
    if (!mounted_)
        QSKIP(qPrintable(whyNotMounted_));
    QFETCH(int, newSize);
    QFETCH(bool, fits);
    const Expected expected{bytesOf(60000, 3), bytesOf(newSize, 4)};
    resetMount(expected);
    FolderDevice device(mountDir_.path(), [](int) {});
    Rig rig(device);
    rig.install(rig.cleaned(expected.newDb));
    QCOMPARE(expected.committed(mountFiles()), fits ? u"new"_s : u"old"_s);
    if (fits) {
        QVERIFY(rig.view.messages.shown.isEmpty());
    } else {
        QCOMPARE(rig.shown(),
                 QStringList{u"Error while trying to copy file to Corvane Ride. \r\n"
                             u"112 : There is not enough space on the disk."_s});
        QVERIFY(!rig.last.written);
    }
    QCOMPARE(QDir(mountDir_.filePath(u"DUVIRA/DB"_s)).entryList(QDir::Files, QDir::Name),
             (QStringList{u"golf.db"_s, u"golf.inf"_s}));
}

void tst_DevicePair::smallFileSystemInterruptedAtEveryOperation()
{
    if (!mounted_)
        QSKIP(qPrintable(whyNotMounted_));
    const Expected expected{bytesOf(60000, 5), bytesOf(70000, 6)};
    qint64 interruptions = 0;
    for (qint64 survive = 0;; ++survive) {
        resetMount(expected);
        FolderDevice folder(mountDir_.path(), [](int) {});
        InterruptingDevice device(folder);
        device.goneAfter = survive;
        Rig rig(device);
        try {
            rig.install(rig.cleaned(expected.newDb));
        } catch (const base::Failure &) {
        }
        const bool interrupted = device.operations > survive;
        const QByteArray where = "interrupted after operation " + QByteArray::number(survive);
        const QString raw = expected.raw(mountFiles());
        if (!interrupted) {
            QCOMPARE(raw, u"new"_s);
            break;
        }
        QVERIFY2(raw == u"old"_s || raw == u"new"_s || raw == u"new, staged"_s,
                 (where + ": " + raw.toUtf8()).constData());
        // Once the new golf.inf is in place the update has gone through, and says so.
        QCOMPARE(rig.last.written, expected.committed(mountFiles()) == u"new"_s);
        QCOMPARE(rig.view.messages.shown.isEmpty(), rig.last.written);
        ++interruptions;

        device.goneAfter.reset();
        Rig again(device);
        again.installer.recoverInterruptedUpdate(again.handheld);
        QCOMPARE(expected.committed(mountFiles()), raw == u"old"_s ? u"old"_s : u"new"_s);
        QCOMPARE(QDir(mountDir_.filePath(u"DUVIRA/DB"_s)).entryList(QDir::Files, QDir::Name),
                 (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    }
    QVERIFY(interruptions > 0);
    qInfo("device interruptions survived on tmpfs: %lld", interruptions);
}

// No window is opened, as messages go to a recorder and the status to memory, so an application
// without a GUI is enough. The moc file is included because the class with Q_OBJECT is declared in
// this source and not in a header.
QTEST_GUILESS_MAIN(tst_DevicePair)
#include "tst_DevicePair.moc"
