/*
 * Drives a `FolderDevice` through the Windows CE style calls it answers and compares the outcome
 * with a real folder on the host. Two pairs of helpers work from opposite sides: the device ones
 * use backslash paths and handles, the local ones use Qt on the same files, so a result can be
 * produced on one side and checked on the other. `init` builds a new temporary folder and device
 * before a test runs, which keeps tests independent of each other. After a failing call the tests
 * ask `CeGetLastError` straight away, since a later call may set another code.
 */
#include "device/DeviceDiscovery.h"
#include "device/FolderDevice.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace device;

namespace {

// A file that can't be opened gives the same empty array as an empty file, so callers compare with
// content that is not empty.
QByteArray readLocal(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes missing parent folders first, so tests can write into folders they have not created.
// `QVERIFY` returns from this helper alone: after a failed open the test is marked failed, but its
// next lines still run.
void writeLocal(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readDevice(WindowsCE &ce, const QString &path)
{
    const CeHandle handle = ce.CeCreateFile(path, CeAccess::GenericRead, CeCreation::OpenExisting, CeAttribute::Normal);
    if (handle == kInvalidHandle)
        return "<none>";
    QByteArray all;
    char block[2048];
    quint32 read = 0;
    while (ce.CeReadFile(handle, block, sizeof block, read) && read > 0)
        all.append(block, read);
    ce.CeCloseHandle(handle);
    return all;
}

// Uses `CreateNew`, so an existing file makes it return false instead of being overwritten. A
// short write counts as a failure too, and the handle is closed whether or not the write
// succeeded.
bool writeDevice(WindowsCE &ce, const QString &path, const QByteArray &bytes)
{
    const CeHandle handle = ce.CeCreateFile(path, CeAccess::GenericWrite, CeCreation::CreateNew, CeAttribute::Normal);
    if (handle == kInvalidHandle)
        return false;
    quint32 written = 0;
    const bool ok
        = ce.CeWriteFile(handle, bytes.constData(), quint32(bytes.size()), written) && written == quint32(bytes.size());
    ce.CeCloseHandle(handle);
    return ok;
}

// Appends the `*` directly, so `folder` has to end with a backslash. A missing folder and an empty
// one both give an empty map. The map sorts by name, which frees the comparisons from the order in
// which the device lists entries.
QMap<QString, quint32> listing(WindowsCE &ce, const QString &folder)
{
    QMap<QString, quint32> entries;
    CeFindData data;
    const CeHandle handle = ce.CeFindFirstFile(folder + u'*', data);
    if (handle == kInvalidHandle)
        return entries;
    // The first entry is already in `data` when `CeFindFirstFile` returns, hence the test at the
    // end of the loop: asking for the next one first would drop it.
    do {
        entries.insert(QString::fromUtf16(data.cFileName), data.dwFileAttributes);
    } while (ce.CeFindNextFile(handle, data));
    ce.CeFindClose(handle);
    return entries;
}

} // namespace

// Qt Test runs the private slots as tests, apart from `init` and the `_data` slots, which supply
// the rows for the test of the same name. `init` runs again for each row, so rows do not see each
// other's files.
class tst_FolderDevice : public QObject {
    Q_OBJECT

private slots:
    void init();
    void createWriteReadRoundTrip();
    void exclusiveCreateKeepsTheOldFile();
    void missingFilesAndFolders();
    void specialFilesAreNotDeviceFiles_data();
    void specialFilesAreNotDeviceFiles();
    void deleteAndFolders();
    void listingHoldsNeitherDotNorDotDot();
    void symbolicLinksAreNotFollowed();
    void doubledBackslashAndLetterCase();
    void pathsNeverLeaveTheDeviceFolder_data();
    void pathsNeverLeaveTheDeviceFolder();
    void moveRefusesToReplace();
    void answersWhileTheFolderIsThere();
    void writesFindAFolderGoneWithinAMiB();
    void roomOfTheStorage();
    void startWaitsForTheFolder();
    void errnoCodes_data();
    void errnoCodes();
    void choosesTheVolumeWithTheAppFolder();
    void environmentNamesTheDevice();

private:
    // Declared before `ce_`, so on destruction the device goes first and the folder under it is
    // removed afterwards.
    std::unique_ptr<QTemporaryDir> dir_;
    QString root_;
    std::unique_ptr<FolderDevice> ce_;
};

void tst_FolderDevice::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // The device folder lies one level below the temporary folder, which leaves room beside it for
    // files the device must not reach and lets a test notice anything that escaped.
    root_ = dir_->filePath(u"device"_s);
    QVERIFY(QDir().mkpath(root_));
    // The second argument is the device's way to sleep. Doing nothing here means that waiting
    // costs the tests no time.
    ce_ = std::make_unique<FolderDevice>(root_, [](int) {});
}

void tst_FolderDevice::createWriteReadRoundTrip()
{
    QByteArray bytes;
    // The pattern repeats after 251 bytes, which does not divide the 2048 byte block of
    // `readDevice`: the second block starts with 2048 % 251 = 40, not 0. A lost, repeated or
    // swapped block therefore changes the result.
    for (int i = 0; i < 5000; ++i)
        bytes.append(char(i % 251));
    QVERIFY(writeDevice(*ce_, u"\\golf.db"_s, bytes));
    QCOMPARE(readLocal(root_ + u"/golf.db"_s), bytes);
    QCOMPARE(readDevice(*ce_, u"\\golf.db"_s), bytes);

    const CeHandle handle = ce_->CeCreateFile(u"\\golf.db"_s, CeAccess::GenericRead, CeCreation::OpenExisting, 0x80);
    QVERIFY(handle != kInvalidHandle);
    // Starts at 1 so that the 0 expected below proves the call sets the high half of the size.
    quint32 high = 1;
    QCOMPARE(ce_->CeGetFileSize(handle, high), quint32(bytes.size()));
    QCOMPARE(high, 0u);
    QVERIFY(ce_->CeFlushFileBuffers(handle));
    QVERIFY(ce_->CeCloseHandle(handle));
    // A handle is good for one close; the second must be refused as invalid.
    QVERIFY(!ce_->CeCloseHandle(handle));
    QCOMPARE(ce_->CeGetLastError(), CeError::InvalidHandle);
}

void tst_FolderDevice::exclusiveCreateKeepsTheOldFile()
{
    writeLocal(root_ + u"/golf.inf"_s, "old");
    // The create must fail without truncating what is there. An existing file gives `FileExists`
    // here, while folders and moves report `AlreadyExists`, so callers have to tell the two codes
    // apart.
    QCOMPARE(ce_->CeCreateFile(u"\\golf.inf"_s, CeAccess::GenericWrite, CeCreation::CreateNew, 0x80), kInvalidHandle);
    QCOMPARE(ce_->CeGetLastError(), CeError::FileExists);
    QCOMPARE(readLocal(root_ + u"/golf.inf"_s), "old"_ba);
}

// Three failures, three codes: a missing last name is `FileNotFound`, a missing parent folder is
// `PathNotFound`, and a folder opened as a file is `AccessDenied`.
void tst_FolderDevice::missingFilesAndFolders()
{
    QCOMPARE(ce_->CeCreateFile(u"\\nothing"_s, CeAccess::GenericRead, CeCreation::OpenExisting, 0x80), kInvalidHandle);
    QCOMPARE(ce_->CeGetLastError(), CeError::FileNotFound);
    QCOMPARE(ce_->CeCreateFile(u"\\no\\file"_s, CeAccess::GenericWrite, CeCreation::CreateNew, 0x80), kInvalidHandle);
    QCOMPARE(ce_->CeGetLastError(), CeError::PathNotFound);
    QVERIFY(QDir().mkpath(root_ + u"/folder"_s));
    QCOMPARE(ce_->CeCreateFile(u"\\folder"_s, CeAccess::GenericRead, CeCreation::OpenExisting, 0x80), kInvalidHandle);
    QCOMPARE(ce_->CeGetLastError(), CeError::AccessDenied);
}

void tst_FolderDevice::specialFilesAreNotDeviceFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<quint32>("access");
    QTest::newRow("FIFO, read") << u"fifo"_s << CeAccess::GenericRead;
    QTest::newRow("FIFO, write") << u"fifo"_s << CeAccess::GenericWrite;
    // Access 0 asks for neither reading nor writing, yet must give the same answers as the other
    // rows.
    QTest::newRow("FIFO, existence check") << u"fifo"_s << 0u;
    QTest::newRow("socket, read") << u"socket"_s << CeAccess::GenericRead;
    QTest::newRow("socket, write") << u"socket"_s << CeAccess::GenericWrite;
}

// Opening a FIFO without a writer would block for ever; a special file is not a
// device file at all: it is missing, as far as the device goes.
void tst_FolderDevice::specialFilesAreNotDeviceFiles()
{
    QFETCH(QString, kind);
    QFETCH(quint32, access);
    const QByteArray path = QFile::encodeName(root_ + u"/golf.db"_s);
    int socketFd = -1;
    if (kind == u"fifo") {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketFd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The strict comparison leaves at least one of the zeros from the initialisation behind
        // the copied path as its terminator. A temporary path too long for the field fails here
        // instead of being cut.
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    }
    // Closes the socket on the ways out from here on, including the early returns inside the test
    // macros. For a FIFO the descriptor is still -1 and nothing is closed.
    const auto closeSocket = qScopeGuard([&] {
        if (socketFd >= 0)
            ::close(socketFd);
    });
    // A bound against a hang only: a blocked open is let go by the other end of the
    // FIFO, and then fails the test.
    auto opened = std::async(std::launch::async,
                             [&] { return ce_->CeCreateFile(u"\\golf.db"_s, access, CeCreation::OpenExisting, 0x80); });
    // Just returning on a timeout would hang, because the destructor of a future from `std::async`
    // waits for its thread. Opening the opposite end, reading for a blocked writer and writing for
    // a blocked reader, lets the thread go; `O_NONBLOCK` keeps this open from blocking in turn.
    if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ::close(::open(path.constData(), (access & CeAccess::GenericWrite ? O_RDONLY : O_WRONLY) | O_NONBLOCK));
        ce_->CeCloseHandle(opened.get());
        QFAIL("the open of a special file blocked");
    }
    // `get` also ends the use of the device by the other thread before this one goes on. The error
    // code is then read from here, so it has to belong to the device and not to the calling
    // thread.
    QCOMPARE(opened.get(), kInvalidHandle);
    QCOMPARE(ce_->CeGetLastError(), CeError::FileNotFound);
    // Missing to an open, the name is still taken: creating a new file under it must fail.
    QCOMPARE(ce_->CeCreateFile(u"\\golf.db"_s, access, CeCreation::CreateNew, 0x80), kInvalidHandle);
    QCOMPARE(ce_->CeGetLastError(), CeError::FileExists);
}

void tst_FolderDevice::deleteAndFolders()
{
    QVERIFY(ce_->CeCreateDirectory(u"\\DUVIRA"_s));
    // A trailing backslash is accepted, also when the folder exists already.
    QVERIFY(ce_->CeCreateDirectory(u"\\DUVIRA\\DB\\"_s));
    QVERIFY(QFileInfo(root_ + u"/DUVIRA/DB"_s).isDir());
    QVERIFY(!ce_->CeCreateDirectory(u"\\DUVIRA\\DB\\"_s));
    QCOMPARE(ce_->CeGetLastError(), CeError::AlreadyExists);

    writeLocal(root_ + u"/DUVIRA/DB/golf.db"_s, "x");
    // The doubled backslash counts as one separator, so this reaches the file written above. The
    // second delete then finds nothing.
    QVERIFY(ce_->CeDeleteFile(u"\\DUVIRA\\DB\\\\golf.db"_s));
    QVERIFY(!QFile::exists(root_ + u"/DUVIRA/DB/golf.db"_s));
    QVERIFY(!ce_->CeDeleteFile(u"\\DUVIRA\\DB\\\\golf.db"_s));
    QCOMPARE(ce_->CeGetLastError(), CeError::FileNotFound);
}

void tst_FolderDevice::listingHoldsNeitherDotNorDotDot()
{
    writeLocal(root_ + u"/a"_s, "1");
    writeLocal(root_ + u"/B"_s, "2");
    QVERIFY(QDir().mkpath(root_ + u"/c/d"_s));
    writeLocal(root_ + u"/Sève"_s, "3");

    // Holds `c` but not `d`, since a listing does not descend. Comparing whole maps also catches
    // entries too many, such as the dot folders.
    const QMap<QString, quint32> expected{{u"a"_s, CeAttribute::Normal},
                                          {u"B"_s, CeAttribute::Normal},
                                          {u"c"_s, CeAttribute::Directory},
                                          {u"Sève"_s, CeAttribute::Normal}};
    QCOMPARE(listing(*ce_, u"\\"_s), expected);
    QCOMPARE(listing(*ce_, u"\\c\\"_s), (QMap<QString, quint32>{{u"d"_s, CeAttribute::Directory}}));

    CeFindData data;
    // An existing folder without entries gives no handle, just as a missing one does: there is no
    // dot entry to return first.
    QCOMPARE(ce_->CeFindFirstFile(u"\\c\\d\\*"_s, data), kInvalidHandle);
    QCOMPARE(ce_->CeFindFirstFile(u"\\missing\\*"_s, data), kInvalidHandle);
}

void tst_FolderDevice::symbolicLinksAreNotFollowed()
{
    // Lies beside the device folder, so a followed link would show up as a read or a change out
    // here.
    const QString outside = dir_->filePath(u"outside"_s);
    writeLocal(outside + u"/secret"_s, "owner");
    QVERIFY(QFile::link(outside, root_ + u"/linkdir"_s));
    QVERIFY(QFile::link(outside + u"/secret"_s, root_ + u"/linkfile"_s));
    // Points at the device folder itself. Links are refused even when their target is inside the
    // device.
    QVERIFY(QFile::link(u"."_s, root_ + u"/loop"_s));
    writeLocal(root_ + u"/plain"_s, "p");

    QCOMPARE(listing(*ce_, u"\\"_s).keys(), QStringList{u"plain"_s});
    QCOMPARE(listing(*ce_, u"\\linkdir\\"_s).size(), 0);
    QCOMPARE(listing(*ce_, u"\\loop\\"_s).size(), 0);

    QCOMPARE(readDevice(*ce_, u"\\linkdir\\secret"_s), "<none>"_ba);
    QCOMPARE(readDevice(*ce_, u"\\linkfile"_s), "<none>"_ba);
    QVERIFY(!writeDevice(*ce_, u"\\linkdir\\new"_s, "x"));
    QVERIFY(!ce_->CeCreateDirectory(u"\\linkdir\\made"_s));
    QVERIFY(!ce_->CeDeleteFile(u"\\linkdir\\secret"_s));
    QVERIFY(!ce_->CeMoveFile(u"\\linkfile"_s, u"\\moved"_s));
    // Looks at the outside folder directly: no `new`, no `made`, and `secret` still present with
    // its content.
    QCOMPARE(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"secret"_s});
    QCOMPARE(readLocal(outside + u"/secret"_s), "owner"_ba);
}

void tst_FolderDevice::doubledBackslashAndLetterCase()
{
    QVERIFY(QDir().mkpath(root_ + u"/DUVIRA/DB"_s));
    QVERIFY(writeDevice(*ce_, u"\\DUVIRA\\DB\\\\Golf.DB"_s, "data"));
    QCOMPARE(QDir(root_ + u"/DUVIRA/DB"_s).entryList(QDir::Files), QStringList{u"Golf.DB"_s});
    // Names are matched with their exact letter case, so `golf.db` does not find `Golf.DB`.
    QCOMPARE(readDevice(*ce_, u"\\DUVIRA\\DB\\golf.db"_s), "<none>"_ba);
    QCOMPARE(readDevice(*ce_, u"\\DUVIRA\\\\DB\\\\Golf.DB"_s), "data"_ba);
}

void tst_FolderDevice::pathsNeverLeaveTheDeviceFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("parent") << u"\\..\\escaped"_s;
    // One folder down and two up ends beside the device folder, so looking at the first step alone
    // would not catch it.
    QTest::newRow("parent after a folder") << u"\\sub\\..\\..\\escaped"_s;
    QTest::newRow("absolute") << u"/tmp/escaped"_s;
    QTest::newRow("slash parent") << u"\\sub/../../escaped"_s;
    QTest::newRow("nul") << u"\\..\\escaped"_s + QChar(0);
}

void tst_FolderDevice::pathsNeverLeaveTheDeviceFolder()
{
    QFETCH(QString, path);
    // With `sub` present, the rows that pass through it can't fail merely because a folder is
    // missing; the refusal has to come from the path itself.
    QVERIFY(QDir().mkpath(root_ + u"/sub"_s));
    QCOMPARE(ce_->CeCreateFile(path, CeAccess::GenericWrite, CeCreation::CreateNew, 0x80), kInvalidHandle);
    QCOMPARE(ce_->CeGetLastError(), CeError::InvalidParameter);
    QVERIFY(!ce_->CeCreateDirectory(path));
    QCOMPARE(ce_->CeGetLastError(), CeError::InvalidParameter);
    QVERIFY(!ce_->CeMoveFile(u"\\sub"_s, path));
    // For the rows that climb, a file or folder that got out would appear next to `device`.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"device"_s});
}

void tst_FolderDevice::moveRefusesToReplace()
{
    writeLocal(root_ + u"/a"_s, "new");
    writeLocal(root_ + u"/b"_s, "old");
    // A plain POSIX `rename` would silently replace the target, so the refusal has to be provided
    // for. Both names must survive it: `b` keeps its content and `a` can still be moved to a free
    // name.
    QVERIFY(!ce_->CeMoveFile(u"\\a"_s, u"\\b"_s));
    QCOMPARE(ce_->CeGetLastError(), CeError::AlreadyExists);
    QCOMPARE(readLocal(root_ + u"/b"_s), "old"_ba);
    QVERIFY(ce_->CeMoveFile(u"\\a"_s, u"\\c"_s));
    QCOMPARE(readLocal(root_ + u"/c"_s), "new"_ba);
    QVERIFY(ce_->CeFlushFolder(u"\\"_s));
}

void tst_FolderDevice::answersWhileTheFolderIsThere()
{
    CeOsVersionInfo info;
    QVERIFY(ce_->CeGetVersionEx(info));
    // Removing the folder plays the part of a device being disconnected. Later calls report that,
    // and a write must not bring the folder back.
    QVERIFY(QDir(root_).removeRecursively());
    QCOMPARE(ce_->CeGetVersionEx(info), 0);
    QCOMPARE(ce_->CeGetLastError(), CeError::DeviceNotConnected);
    QVERIFY(!writeDevice(*ce_, u"\\x"_s, "x"));
    QVERIFY(!QFile::exists(root_));
}

// The device is asked whether it answers once per MiB written, not per block: a
// folder that has gone (its open file lives on) fails the writes within the next MiB.
void tst_FolderDevice::writesFindAFolderGoneWithinAMiB()
{
    const CeHandle file = ce_->CeCreateFile(u"\\big"_s, CeAccess::GenericWrite, CeCreation::CreateNew, 0x80);
    QVERIFY(file != kInvalidHandle);
    // 64 KiB a block makes 16 blocks to the MiB.
    const QByteArray block(64 * 1024, 'x');
    quint32 written = 0;
    QCOMPARE(ce_->CeWriteFile(file, block.constData(), quint32(block.size()), written), 1);
    // The open file stays writable for the host after its name is gone, so the writes below would
    // succeed if the device did not look for its folder.
    QVERIFY(QDir(root_).removeRecursively());
    qint64 taken = 0;
    // `taken` counts what was accepted after the removal. The 2 MiB bound ends the loop if no
    // write fails, so the check below reports it instead of the test filling the disk.
    while (taken <= 2 * 1024 * 1024 && ce_->CeWriteFile(file, block.constData(), quint32(block.size()), written) == 1)
        taken += written;
    QVERIFY2(taken <= 1024 * 1024, qPrintable(QString::number(taken)));
    QCOMPARE(ce_->CeGetLastError(), CeError::DeviceNotConnected);
    ce_->CeCloseHandle(file);
}

void tst_FolderDevice::roomOfTheStorage()
{
    quint64 freeToCaller = 0;
    quint64 total = 0;
    quint64 totalFree = 0;
    QCOMPARE(ce_->CeGetDiskFreeSpaceEx(u"\\"_s, freeToCaller, total, totalFree), 1);
    QVERIFY(total > 0);
    // What the caller may use can be less than what is free, as file systems may hold back space
    // or apply quotas, so the values are compared by order and not for equality.
    QVERIFY(freeToCaller <= totalFree);
    QVERIFY(totalFree <= total);
    // The variables still hold the first answer; a failed call has to put the free space back to
    // 0.
    QCOMPARE(ce_->CeGetDiskFreeSpaceEx(u"\\nowhere"_s, freeToCaller, total, totalFree), 0);
    QCOMPARE(freeToCaller, 0u);
}

void tst_FolderDevice::startWaitsForTheFolder()
{
    int slept = 0;
    int looks = 0;
    const QString later = dir_->filePath(u"later"_s);
    // The first callback names the folder, from its fourth call on; the second stands in for
    // sleeping and creates that folder during the pause after the third look. The device therefore
    // has to look again after each pause to find it.
    FolderDevice device(
        [&] {
            ++looks;
            return looks >= 4 ? later : QString();
        },
        [&](int ms) {
            slept += ms;
            if (looks == 3)
                QDir().mkpath(later);
        });
    CeRapiInitRecord init;
    // Starting succeeds although there is no folder yet; whether one turned up is told by the
    // wait.
    QCOMPARE(device.CeRapiInitEx(init), 0);
    QCOMPARE(device.WaitForSingleObject(init.heRapiInit, 30000), CeWait::Signalled);
    QVERIFY(slept < 1000);
    QCOMPARE(device.rootFolder(), later);

    int sleptForNothing = 0;
    FolderDevice absent([] { return QString(); }, [&](int ms) { sleptForNothing += ms; });
    QCOMPARE(absent.CeRapiInitEx(init), 0);
    QCOMPARE(absent.WaitForSingleObject(init.heRapiInit, 30000), CeWait::TimedOut);
    // The pauses must add up to exactly the timeout, whatever the length of a single one.
    QCOMPARE(sleptForNothing, 30000);
}

void tst_FolderDevice::errnoCodes_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<quint32>("code");
    QTest::newRow("EEXIST") << EEXIST << CeError::FileExists;
    QTest::newRow("EINVAL") << EINVAL << CeError::InvalidParameter;
    QTest::newRow("ENOSPC") << ENOSPC << CeError::DiskFull;
    // A used-up quota is reported like a full disk.
    QTest::newRow("EDQUOT") << EDQUOT << CeError::DiskFull;
    QTest::newRow("ENOENT") << ENOENT << CeError::FileNotFound;
    QTest::newRow("EACCES") << EACCES << CeError::AccessDenied;
    QTest::newRow("EROFS") << EROFS << CeError::WriteProtect;
    QTest::newRow("EIO") << EIO << CeError::IoDevice;
}

void tst_FolderDevice::errnoCodes()
{
    QFETCH(int, error);
    QFETCH(quint32, code);
    QCOMPARE(FolderDevice::errorFromErrno(error), code);
}

// The first candidate with a folder `DUVIRA` wins, whether directly inside it or one folder
// deeper.
void tst_FolderDevice::choosesTheVolumeWithTheAppFolder()
{
    const QString plain = dir_->filePath(u"plain"_s);
    const QString fileNotFolder = dir_->filePath(u"fileNotFolder"_s);
    const QString nested = dir_->filePath(u"nested"_s);
    const QString top = dir_->filePath(u"top"_s);
    QVERIFY(QDir().mkpath(plain + u"/Other"_s));
    // `writeLocal` creates the volume folder and puts a plain file named `DUVIRA` in it, which
    // must not count.
    writeLocal(fileNotFolder + u"/DUVIRA"_s, "not a folder");
    QVERIFY(QDir().mkpath(nested + u"/Storage Card/DUVIRA"_s));
    QVERIFY(QDir().mkpath(top + u"/DUVIRA"_s));

    // The result is the volume `nested`, not the `Storage Card` inside it, and `top` loses because
    // it comes later in the list.
    QCOMPARE(FolderDevice::chooseDeviceRoot({plain, fileNotFolder, nested, top}), nested);
    QCOMPARE(FolderDevice::chooseDeviceRoot({plain, top}), top);
    QCOMPARE(FolderDevice::chooseDeviceRoot({plain, fileNotFolder}), QString());
    QCOMPARE(FolderDevice::chooseDeviceRoot({}), QString());
}

void tst_FolderDevice::environmentNamesTheDevice()
{
    const QByteArray saved = qgetenv("CORVANE_DEVICE_ROOT");
    qputenv("CORVANE_DEVICE_ROOT", QFile::encodeName(root_));
    const QStringList located = device::handheldsThisMachine();
    // Restored before the comparison, which returns from the function when it fails. A null array
    // means the variable was not set at all, which differs from set but empty.
    if (saved.isNull())
        qunsetenv("CORVANE_DEVICE_ROOT");
    else
        qputenv("CORVANE_DEVICE_ROOT", saved);
    QCOMPARE(located, QStringList{root_});
}

// Gives the test a `main` without a GUI, so it runs without a display. The moc output is included
// below because the class with `Q_OBJECT` is defined in this source file.
QTEST_GUILESS_MAIN(tst_FolderDevice)
#include "tst_FolderDevice.moc"
