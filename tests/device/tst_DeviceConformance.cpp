/*
 * Drives four device backends through nine behaviours each, as the data rows of one Qt test. For
 * each row, `conformance` builds a fresh backend, skips the row if the backend cannot be filled,
 * and calls the case method named by the row. A case sets up files through the backend's own
 * helpers, works on the device through the `WindowsCE` interface, and then looks at the stored
 * bytes through the backend again, so a device's answer is checked against what it really holds.
 * After a refused call the cases read `CeGetLastError` at once, before another device call can
 * replace the code.
 */
#include "device/FolderDevice.h"
#include "device/rapi/RapiDevice.h"
#include "rapi/TcpSessionSource.h"
#include "support/EmulatorProcess.h"
#include "support/MemoryDevice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace device;

// One behaviour for every backend: the folder device, the in-memory device and the
// handheld over the link (the emulator program on loopback, in both dialects) go
// through the same cases, so that none of them drifts from what the handheld does.
namespace {

// Pairs a device under test with a way round it: files are put and inspected without the
// operations being tested. The device from `ce()` belongs to the backend and must not be used
// after it.
class Backend {
public:
    virtual ~Backend() = default;
    virtual WindowsCE &ce() = 0;
    // Setting up and looking, beside the device's own operations.
    virtual void putFolder(const QString &path) = 0;
    virtual void putFile(const QString &path, const QByteArray &bytes) = 0;
    // Gives nullopt for a file that is not there and an empty array for one that exists with no
    // bytes; the cases rely on telling the two apart.
    virtual std::optional<QByteArray> file(const QString &path) = 0;
    // Whether the device can be made full after a number of bytes.
    virtual bool fillsUp() const { return false; }
};

// Maps a device path into the local folder. With root `/tmp/x`, `\D\\new` becomes
// `/tmp/x//D//new`, and `cleanPath` folds the repeated slashes to `/tmp/x/D/new`, so single and
// doubled backslashes reach the same file.
QString localPath(const QString &root, const QString &devicePath)
{
    QString relative = devicePath;
    relative.replace(u'\\', u'/');
    return QDir::cleanPath(root + u'/' + relative);
}

// Works on a temporary folder that the helpers and the device share. It keeps the default
// `fillsUp()` of false, since nothing here limits the folder's size.
class FolderBackend : public Backend {
public:
    FolderBackend()
        : device_(dir_.path(), [](int) {})
    {
    }
    WindowsCE &ce() override { return device_; }
    void putFolder(const QString &path) override { QDir().mkpath(localPath(dir_.path(), path)); }
    void putFile(const QString &path, const QByteArray &bytes) override
    {
        // The parent folder must have been put first: a file that cannot be opened is passed over
        // without a word, and the case fails only later.
        QFile file(localPath(dir_.path(), path));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    std::optional<QByteArray> file(const QString &path) override
    {
        QFile file(localPath(dir_.path(), path));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

protected:
    // Declared in the base part of the object order before `device_`, because the device is built
    // from this folder's path; the folder is also removed last.
    QTemporaryDir dir_;

private:
    FolderDevice device_;
};

class MemoryBackend : public Backend {
public:
    explicit MemoryBackend(std::optional<qint64> capacity)
    {
        if (capacity)
            device_.capacity = capacity;
    }
    WindowsCE &ce() override { return device_; }
    void putFolder(const QString &path) override { device_.addFolder(path); }
    void putFile(const QString &path, const QByteArray &bytes) override
    {
        device_.addFile(path, bytes);
        // Grows the limit by what was just put, so files set up beforehand do not use up the room:
        // 3000 and a 4-byte file give 3004. Without a limit there is no value to add to.
        if (device_.capacity)
            *device_.capacity += bytes.size();
    }
    std::optional<QByteArray> file(const QString &path) override { return device_.file(path); }
    bool fillsUp() const override { return true; }

private:
    MemoryDevice device_;
};

// Runs the emulator program on a temporary folder and talks to it over loopback. The helpers go
// straight to that folder and not over the link, so they show what the emulator stored and not
// what the link reports.
class LinkBackend : public Backend {
public:
    LinkBackend(int dialect, std::optional<qint64> fullAfter)
        : emulator_(dir_.path(), dialect,
                    fullAfter ? QStringList{u"--full-after-bytes"_s, QString::number(*fullAfter)} : QStringList{})
        , device_(std::make_unique<rapi::TcpSessionSource>(u"127.0.0.1"_s, emulator_.port(),
                                                           dialect == 1 ? rapi::Dialect::Rapi1 : rapi::Dialect::Rapi2),
                  base::Turn())
    {
        // Connecting is started by `CeRapiInitEx` and finished when its event is signalled, so the
        // result in `hrRapiInit` is read only after the wait. A port of 0 ends the chain first,
        // which saves waiting the 30 seconds for an emulator that is not listening.
        CeRapiInitRecord init;
        if (emulator_.port() != 0 && device_.CeRapiInitEx(init) >= 0)
            connected_
                = device_.WaitForSingleObject(init.heRapiInit, 30000) == CeWait::Signalled && init.hrRapiInit >= 0;
    }
    bool connected() const { return connected_; }
    WindowsCE &ce() override { return device_; }
    void putFolder(const QString &path) override { QDir().mkpath(localPath(dir_.path(), path)); }
    void putFile(const QString &path, const QByteArray &bytes) override
    {
        QFile file(localPath(dir_.path(), path));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    std::optional<QByteArray> file(const QString &path) override
    {
        QFile file(localPath(dir_.path(), path));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    bool fillsUp() const override { return true; }

private:
    // The order of these members matters: the emulator needs the folder's path and the device
    // needs the emulator's port. They are destroyed in reverse, so the device goes before the
    // emulator, and the folder last.
    QTemporaryDir dir_;
    EmulatorProcess emulator_;
    device::RapiDevice device_;
    bool connected_ = false;
};

// The full-device case's room for new bytes.
constexpr qint64 kRoom = 3000;

// Fills a pattern that repeats only every 251 bytes: 7, 38, 69 and so on, with byte 8 wrapping to
// 255 % 251 = 4. As 2048 is no multiple of 251, a block that is repeated or put in another block's
// place shows up in a comparison.
QByteArray bytesOf(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) % 251);
    return bytes;
}

CeHandle openFile(WindowsCE &ce, const QString &path, quint32 access, quint32 creation)
{
    return ce.CeCreateFile(path, access, creation, CeAttribute::Normal);
}

} // namespace

// The case methods take a backend and are reached only through `conformance`. Each row has a new
// device, so the cases can reuse names such as `\D` and `\f` without seeing each other's files.
class tst_DeviceConformance : public QObject {
    Q_OBJECT

private slots:
    // QtTest finds this by its name: the `_data` suffix makes it supply the rows for
    // `conformance`.
    void conformance_data();
    void conformance();

private:
    std::unique_ptr<Backend> backend(const QString &name, bool full);
    void listing(Backend &device);
    void createNewAndExisting(Backend &device);
    void readToTheEnd(Backend &device);
    void shortWrites(Backend &device);
    void deleteOfAnOpenFile(Backend &device);
    void renameOntoAnExistingFile(Backend &device);
    void missingFolders(Backend &device);
    void errorCodes(Backend &device);
    void fullDevice(Backend &device);
};

// Returns null when the link could not be connected. The folder backend takes no notice of `full`;
// the caller learns from `fillsUp()` that the case cannot run there.
std::unique_ptr<Backend> tst_DeviceConformance::backend(const QString &name, bool full)
{
    const std::optional<qint64> room = full ? std::optional<qint64>(kRoom) : std::nullopt;
    if (name == u"folder")
        return std::make_unique<FolderBackend>();
    if (name == u"memory")
        return std::make_unique<MemoryBackend>(room);
    // Every name other than the two above is taken as a link, and its last character picks the
    // dialect: "link 1" gives 1, and "link 2" gives 2.
    auto link = std::make_unique<LinkBackend>(name.endsWith(u'1') ? 1 : 2, room);
    if (!link->connected())
        return nullptr;
    return link;
}

void tst_DeviceConformance::conformance_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("behaviour");
    // These texts are also the keys of the map in `conformance`, so a new behaviour has to be
    // added in both places with the same spelling.
    const char *behaviours[] = {"listing",
                                "create new and existing",
                                "read to the end",
                                "short writes",
                                "delete of an open file",
                                "rename onto an existing file",
                                "missing folders",
                                "error codes",
                                "full device"};
    for (const char *backend : {"folder", "memory", "link 1", "link 2"}) {
        for (const char *behaviour : behaviours)
            QTest::addRow("%s: %s", backend, behaviour)
                << QString::fromLatin1(backend) << QString::fromLatin1(behaviour);
    }
}

void tst_DeviceConformance::conformance()
{
    QFETCH(QString, backend);
    QFETCH(QString, behaviour);
    // Only this case gets a limited device. The others need more space: the short writes alone
    // come to 4101 bytes, against a room of 3000.
    const bool full = behaviour == u"full device";
    // The fetched `backend` string hides the method of the same name, hence the `this->`.
    std::unique_ptr<Backend> device = this->backend(backend, full);
    QVERIFY2(device, "the emulator did not serve a session");
    if (full && !device->fillsUp())
        QSKIP("a folder fills up only on a size-limited file system (tst_DevicePair mounts one as root)");
    using Case = void (tst_DeviceConformance::*)(Backend &);
    // Looked up with `at`, which throws for a behaviour that has no entry here, so a misspelt row
    // cannot pass unnoticed.
    const std::map<QString, Case> cases{
        {u"listing"_s, &tst_DeviceConformance::listing},
        {u"create new and existing"_s, &tst_DeviceConformance::createNewAndExisting},
        {u"read to the end"_s, &tst_DeviceConformance::readToTheEnd},
        {u"short writes"_s, &tst_DeviceConformance::shortWrites},
        {u"delete of an open file"_s, &tst_DeviceConformance::deleteOfAnOpenFile},
        {u"rename onto an existing file"_s, &tst_DeviceConformance::renameOntoAnExistingFile},
        {u"missing folders"_s, &tst_DeviceConformance::missingFolders},
        {u"error codes"_s, &tst_DeviceConformance::errorCodes},
        {u"full device"_s, &tst_DeviceConformance::fullDevice},
    };
    (this->*cases.at(behaviour))(*device);
}

void tst_DeviceConformance::listing(Backend &device)
{
    WindowsCE &ce = device.ce();
    device.putFolder(u"\\DUVIRA\\DB"_s);
    device.putFile(u"\\DUVIRA\\serial.inf"_s, "CR-1");
    device.putFile(u"\\DUVIRA\\a b.txt"_s, "");
    device.putFolder(u"\\Empty"_s);

    CeFindData data;
    const CeHandle listing = ce.CeFindFirstFile(u"\\DUVIRA\\*"_s, data);
    QVERIFY(listing != kInvalidHandle);
    // A sorted map, because the order in which a device lists its entries is not part of the
    // behaviour compared.
    QMap<QString, bool> entries;
    // `CeFindFirstFile` has already filled `data` with the first entry, so it is recorded before
    // the next one is asked for.
    do {
        entries.insert(QString::fromUtf16(data.cFileName), (data.dwFileAttributes & CeAttribute::Directory) != 0);
    } while (ce.CeFindNextFile(listing, data));
    // 18 is the Windows code for no more files: the loop ended because the listing ran out and not
    // because a call failed. It is read before `CeFindClose`, which could change it.
    QCOMPARE(ce.CeGetLastError(), 18u);
    QCOMPARE(ce.CeFindClose(listing), 1);
    const QMap<QString, bool> expected{{u"DB"_s, true}, {u"serial.inf"_s, false}, {u"a b.txt"_s, false}};
    QCOMPARE(entries, expected);

    // The doubled backslash of the callers' paths names the same folder.
    const CeHandle doubled = ce.CeFindFirstFile(u"\\DUVIRA\\\\*"_s, data);
    QVERIFY(doubled != kInvalidHandle);
    QCOMPARE(ce.CeFindClose(doubled), 1);

    // An empty folder gives no handle at all, with FileNotFound; a folder that does not exist
    // gives PathNotFound, as `missingFolders` checks.
    QCOMPARE(ce.CeFindFirstFile(u"\\Empty\\*"_s, data), kInvalidHandle);
    QCOMPARE(ce.CeGetLastError(), CeError::FileNotFound);
}

void tst_DeviceConformance::createNewAndExisting(Backend &device)
{
    WindowsCE &ce = device.ce();
    device.putFolder(u"\\D"_s);
    device.putFile(u"\\D\\old"_s, "old bytes");
    const CeHandle made = openFile(ce, u"\\D\\\\new"_s, CeAccess::GenericWrite, CeCreation::CreateNew);
    QVERIFY(made != kInvalidHandle);
    QCOMPARE(ce.CeCloseHandle(made), 1);
    // The expected optional holds an empty array, so the file must exist with no bytes; a missing
    // file would be nullopt and fail.
    QCOMPARE(device.file(u"\\D\\new"_s), std::optional<QByteArray>(QByteArray()));

    QCOMPARE(openFile(ce, u"\\D\\\\old"_s, CeAccess::GenericWrite, CeCreation::CreateNew), kInvalidHandle);
    QCOMPARE(ce.CeGetLastError(), CeError::FileExists);
    // The refused create must not have emptied or replaced the file that was there.
    QCOMPARE(device.file(u"\\D\\old"_s), std::optional<QByteArray>("old bytes"));

    const CeHandle opened = openFile(ce, u"\\D\\\\old"_s, CeAccess::GenericRead, CeCreation::OpenExisting);
    QVERIFY(opened != kInvalidHandle);
    QCOMPARE(ce.CeCloseHandle(opened), 1);
    QCOMPARE(openFile(ce, u"\\D\\\\absent"_s, CeAccess::GenericRead, CeCreation::OpenExisting), kInvalidHandle);
    QCOMPARE(ce.CeGetLastError(), CeError::FileNotFound);
    // Asking whether a file is there opens it without access.
    const CeHandle asked = openFile(ce, u"\\D\\\\old"_s, 0, CeCreation::OpenExisting);
    QVERIFY(asked != kInvalidHandle);
    QCOMPARE(ce.CeCloseHandle(asked), 1);
}

void tst_DeviceConformance::readToTheEnd(Backend &device)
{
    WindowsCE &ce = device.ce();
    const QByteArray content = bytesOf(5000);
    device.putFile(u"\\f"_s, content);
    const CeHandle file = openFile(ce, u"\\f"_s, CeAccess::GenericRead, CeCreation::OpenExisting);
    QVERIFY(file != kInvalidHandle);
    // Starts at a value other than 0, so the check below fails if the device leaves the high half
    // of the size unset.
    quint32 high = 9;
    QCOMPARE(ce.CeGetFileSize(file, high), 5000u);
    QCOMPARE(high, 0u);
    QByteArray back;
    QList<quint32> reads;
    char block[2048];
    quint32 read = 0;
    // The end of a file is a read that succeeds with 0 bytes, so 5000 bytes come as 2048, 2048,
    // 904 and 0. The limit of ten reads stops the loop on a device that never reports the end.
    do {
        QCOMPARE(ce.CeReadFile(file, block, sizeof block, read), 1);
        back.append(block, read);
        reads.append(read);
    } while (read > 0 && reads.size() < 10);
    QCOMPARE(reads, (QList<quint32>{2048, 2048, 904, 0}));
    QCOMPARE(back, content);
    // Past the end stays at the end.
    QCOMPARE(ce.CeReadFile(file, block, sizeof block, read), 1);
    QCOMPARE(read, 0u);
    QCOMPARE(ce.CeCloseHandle(file), 1);
}

void tst_DeviceConformance::shortWrites(Backend &device)
{
    WindowsCE &ce = device.ce();
    const CeHandle file = openFile(ce, u"\\w"_s, CeAccess::GenericWrite, CeCreation::CreateNew);
    QVERIFY(file != kInvalidHandle);
    const QByteArray content = bytesOf(1 + 2047 + 2048 + 5);
    qsizetype at = 0;
    // The sizes lie around a 2048-byte block: nothing, one byte, one short of a block, a whole
    // block, and a small rest. The first three end at 2048 and the fourth at 4096, so each write
    // must go on where the last one stopped.
    for (const quint32 size : {0u, 1u, 2047u, 2048u, 5u}) {
        // 99 is none of the sizes written, so a count the device does not set is noticed, even for
        // the write of 0 bytes.
        quint32 written = 99;
        QCOMPARE(ce.CeWriteFile(file, content.constData() + at, size, written), 1);
        QCOMPARE(written, size);
        at += size;
    }
    quint32 high = 0;
    // Asked before the flush and the close: the size must already include everything written.
    QCOMPARE(ce.CeGetFileSize(file, high), quint32(content.size()));
    QCOMPARE(ce.CeFlushFileBuffers(file), 1);
    QCOMPARE(ce.CeCloseHandle(file), 1);
    QCOMPARE(device.file(u"\\w"_s), std::optional<QByteArray>(content));
}

void tst_DeviceConformance::deleteOfAnOpenFile(Backend &device)
{
    WindowsCE &ce = device.ce();
    device.putFile(u"\\golf.db"_s, "db");
    const CeHandle file = openFile(ce, u"\\golf.db"_s, CeAccess::GenericRead, CeCreation::OpenExisting);
    QVERIFY(file != kInvalidHandle);
    // While the handle is open, both deleting and renaming are refused, even though it was opened
    // only for reading.
    QCOMPARE(ce.CeDeleteFile(u"\\golf.db"_s), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::SharingViolation);
    QCOMPARE(ce.CeMoveFile(u"\\golf.db"_s, u"\\golf.db.old"_s), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::SharingViolation);
    // Every open shares nothing: a second one is refused as well.
    QCOMPARE(openFile(ce, u"\\golf.db"_s, CeAccess::GenericRead, CeCreation::OpenExisting), kInvalidHandle);
    QCOMPARE(ce.CeGetLastError(), CeError::SharingViolation);
    QCOMPARE(device.file(u"\\golf.db"_s), std::optional<QByteArray>("db"));
    QCOMPARE(ce.CeCloseHandle(file), 1);
    // The same delete succeeds once the handle is closed, so closing must release the hold on the
    // file.
    QCOMPARE(ce.CeDeleteFile(u"\\golf.db"_s), 1);
    QCOMPARE(device.file(u"\\golf.db"_s), std::nullopt);
}

void tst_DeviceConformance::renameOntoAnExistingFile(Backend &device)
{
    WindowsCE &ce = device.ce();
    device.putFolder(u"\\D"_s);
    device.putFile(u"\\D\\a"_s, "A");
    device.putFile(u"\\D\\b"_s, "B");
    // A move never replaces its target: it fails, and both files keep their bytes.
    QCOMPARE(ce.CeMoveFile(u"\\D\\\\a"_s, u"\\D\\\\b"_s), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::AlreadyExists);
    QCOMPARE(device.file(u"\\D\\a"_s), std::optional<QByteArray>("A"));
    QCOMPARE(device.file(u"\\D\\b"_s), std::optional<QByteArray>("B"));
    QCOMPARE(ce.CeMoveFile(u"\\D\\\\a"_s, u"\\D\\\\c"_s), 1);
    QCOMPARE(device.file(u"\\D\\c"_s), std::optional<QByteArray>("A"));
    QCOMPARE(device.file(u"\\D\\a"_s), std::nullopt);
    // The source is gone after the move above, but its folder is still there, so the error is
    // FileNotFound and not PathNotFound.
    QCOMPARE(ce.CeMoveFile(u"\\D\\\\a"_s, u"\\D\\\\d"_s), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::FileNotFound);
}

void tst_DeviceConformance::missingFolders(Backend &device)
{
    WindowsCE &ce = device.ce();
    device.putFile(u"\\f"_s, "F");
    CeFindData data;
    QCOMPARE(ce.CeFindFirstFile(u"\\Missing\\*"_s, data), kInvalidHandle);
    QCOMPARE(ce.CeGetLastError(), CeError::PathNotFound);
    QCOMPARE(openFile(ce, u"\\Missing\\\\golf.db"_s, CeAccess::GenericWrite, CeCreation::CreateNew), kInvalidHandle);
    QCOMPARE(ce.CeGetLastError(), CeError::PathNotFound);
    QCOMPARE(openFile(ce, u"\\Missing\\\\golf.db"_s, CeAccess::GenericRead, CeCreation::OpenExisting), kInvalidHandle);
    QCOMPARE(ce.CeGetLastError(), CeError::PathNotFound);
    QCOMPARE(ce.CeDeleteFile(u"\\Missing\\\\golf.db"_s), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::PathNotFound);
    // Creating a folder does not create its missing parents.
    QCOMPARE(ce.CeCreateDirectory(u"\\Missing\\DB"_s), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::PathNotFound);
    // Here the source exists and the target's folder does not; the failed move must leave the
    // source in place, as checked below.
    QCOMPARE(ce.CeMoveFile(u"\\f"_s, u"\\Missing\\f"_s), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::PathNotFound);
    QCOMPARE(device.file(u"\\f"_s), std::optional<QByteArray>("F"));
    // Made one step at a time, as the copy makes its folder.
    QCOMPARE(ce.CeCreateDirectory(u"\\Missing"_s), 1);
    // A trailing backslash is accepted and names the same folder, which is why the create after it
    // reports AlreadyExists.
    QCOMPARE(ce.CeCreateDirectory(u"\\Missing\\DB\\"_s), 1);
    QCOMPARE(ce.CeCreateDirectory(u"\\Missing\\DB"_s), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::AlreadyExists);
}

void tst_DeviceConformance::errorCodes(Backend &device)
{
    WindowsCE &ce = device.ce();
    device.putFolder(u"\\D"_s);
    device.putFile(u"\\f"_s, "F");
    // A folder cannot be opened or deleted as a file; both give AccessDenied and not FileNotFound.
    QCOMPARE(openFile(ce, u"\\D"_s, CeAccess::GenericRead, CeCreation::OpenExisting), kInvalidHandle);
    QCOMPARE(ce.CeGetLastError(), CeError::AccessDenied);
    QCOMPARE(ce.CeDeleteFile(u"\\D"_s), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::AccessDenied);
    // No open has succeeded yet in this case, so this number is not a handle the case was given.
    // Closing it and listing with it must both fail with InvalidHandle.
    QCOMPARE(ce.CeCloseHandle(0x7777), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::InvalidHandle);
    CeFindData data;
    QCOMPARE(ce.CeFindNextFile(0x7777, data), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::InvalidHandle);
    // Windows does not allow a bar in a file name, but Linux file systems do, so a backend that
    // stores into a local folder cannot leave this refusal to the file system.
    QCOMPARE(openFile(ce, u"\\bad|name"_s, CeAccess::GenericWrite, CeCreation::CreateNew), kInvalidHandle);
    QCOMPARE(ce.CeGetLastError(), CeError::InvalidParameter);

    // A handle without the access asked for is refused, and nothing moves.
    const CeHandle reading = openFile(ce, u"\\f"_s, CeAccess::GenericRead, CeCreation::OpenExisting);
    QVERIFY(reading != kInvalidHandle);
    // Not 0 beforehand, so the check shows that the refused write itself sets the count to 0.
    quint32 count = 7;
    QCOMPARE(ce.CeWriteFile(reading, "xx", 2, count), 0);
    QCOMPARE(count, 0u);
    QCOMPARE(ce.CeGetLastError(), CeError::AccessDenied);
    QCOMPARE(ce.CeCloseHandle(reading), 1);
    const CeHandle writing = openFile(ce, u"\\g"_s, CeAccess::GenericWrite, CeCreation::CreateNew);
    QVERIFY(writing != kInvalidHandle);
    char block[16];
    QCOMPARE(ce.CeReadFile(writing, block, sizeof block, count), 0);
    QCOMPARE(count, 0u);
    QCOMPARE(ce.CeGetLastError(), CeError::AccessDenied);
    QCOMPARE(ce.CeCloseHandle(writing), 1);
    QCOMPARE(device.file(u"\\f"_s), std::optional<QByteArray>("F"));
}

// A device with room for kRoom more bytes: the write that does not fit takes what
// fits and fails with 112; the device keeps what it took.
void tst_DeviceConformance::fullDevice(Backend &device)
{
    WindowsCE &ce = device.ce();
    const CeHandle file = openFile(ce, u"\\big"_s, CeAccess::GenericWrite, CeCreation::CreateNew);
    QVERIFY(file != kInvalidHandle);
    const QByteArray content = bytesOf(4096);
    quint32 written = 0;
    QCOMPARE(ce.CeWriteFile(file, content.constData(), 2048, written), 1);
    QCOMPARE(written, 2048u);
    // The first 2048 bytes leave 3000 - 2048 = 952 of the room, so this write fails and yet
    // reports 952 bytes written. A caller has to look at the count even when the call returns 0.
    QCOMPARE(ce.CeWriteFile(file, content.constData() + 2048, 2048, written), 0);
    QCOMPARE(written, quint32(kRoom - 2048));
    QCOMPARE(ce.CeGetLastError(), CeError::DiskFull);
    QCOMPARE(ce.CeCloseHandle(file), 1);
    QCOMPARE(device.file(u"\\big"_s), std::optional<QByteArray>(content.left(kRoom)));
}

// Runs the test with a `QCoreApplication`, so no display is needed. The moc output is included
// below because the class with `Q_OBJECT` is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DeviceConformance)
#include "tst_DeviceConformance.moc"
