#include "DeviceLink.h"

#include "base/LocalFile.h"
#include "device/DeviceFile.h"
#include "device/InfoFile.h"
#include "device/PairBackups.h"
#include "i18n/DeviceTexts.h"
#include "i18n/ServerTexts.h"
#include "workspace/TempFolder.h"

#include <QScopeGuard>

#include <utility>

namespace device {

// The pair on the device. golf.inf holds the MD5 of golf.db followed by the serial
// number; the navigation software trusts golf.db only through it. The invariant,
// after an interruption at any single operation (a pulled cable, a full card) and
// after any refusal (a file held open by the navigation software):
//
//   - golf.db, when present, is a whole file, and golf.inf, when present, matches
//     golf.db + serial: the old pair or the new one, never a mixture;
//   - while golf.inf is absent during the swap, the new pair is complete and
//     verified under its names (golf.db.new or golf.db, with golf.inf.new), and the
//     old pair is complete under its names (golf.db.old or golf.db, with
//     golf.inf.old when there was one); recoverInterruptedUpdate at the next Update
//     completes the new pair, or puts the old one back.
//
// Hence the order: both new files are written under staged names, flushed and read
// back before anything old is touched. Then golf.inf is renamed aside first, so no
// pair is ever committed half-replaced; golf.db is renamed aside, which is where a
// file held open is refused, and then both renames are undone and the old pair is
// whole again; golf.db.new becomes golf.db; golf.inf.new becomes golf.inf last, as
// the commit record; the old files go. Nothing old is deleted before the commit.
// Folder flushes surround the renames because a FAT card has no journal.

struct DeviceLink::PairPaths {
    explicit PairPaths(const QString &dbFolder)
        : folder(dbFolder)
        , database(dbFolder + QString::fromUtf16(kDatabaseName))
        , info(dbFolder + QString::fromUtf16(kInfoName))
        , stagedDatabase(dbFolder + QString::fromUtf16(kStagedDatabaseName))
        , stagedInfo(dbFolder + QString::fromUtf16(kStagedInfoName))
        , oldDatabase(dbFolder + QString::fromUtf16(kOldDatabaseName))
        , oldInfo(dbFolder + QString::fromUtf16(kOldInfoName))
    {
    }
    QString folder;
    QString database;
    QString info;
    QString stagedDatabase;
    QString stagedInfo;
    QString oldDatabase;
    QString oldInfo;
};

void DeviceLink::showLocalFailure(const base::Failure &failure)
{
    noteFailure(failure);
    showMessage(QString::number(failure.number()) + u' ' + failure.description(),
                i18n::pick(i18n::kDownloadErrorTitle, session_.intLanguage), base::MessageIcon::Critical);
}

bool DeviceLink::stageOnDevice(const QString &source, const QString &devicePath, std::optional<quint64> expected)
{
    QByteArray sent;
    if (!copyToDevice(source, devicePath, expected ? nullptr : &sent))
        return false;
    try {
        if (expected ? deviceFileChecksum(devicePath) == *expected : deviceFileDigest(devicePath, {}) == sent)
            return true;
        showCopyFailure(base::Failure(23, i18n::deviceErrorDescription(23)));
    } catch (const base::Failure &failure) {
        showCopyFailure(failure);
    }
    ce_.CeDeleteFile(devicePath);
    return false;
}

std::optional<QByteArray> DeviceLink::readDeviceFileStrictly(const QString &path)
{
    const CeHandle handle = OpenDeviceFile(path, 1, false, CeAttribute::Normal);
    if (handle == kInvalidHandle) {
        const quint32 code = ce_.CeGetLastError();
        if (code == CeError::FileNotFound || code == CeError::PathNotFound)
            return std::nullopt;
        throw lastDeviceFailure(CeError::ReadFault);
    }
    DeviceFile file(ce_, handle);
    QByteArray text;
    char block[kBlockSize];
    while (text.size() < kTextFileLimit) {
        quint32 read = 0;
        if (ce_.CeReadFile(handle, block, kBlockSize, read) == 0)
            throw lastDeviceFailure(CeError::ReadFault);
        if (read == 0)
            break;
        text.append(block, std::min(read, kBlockSize));
    }
    return text;
}

bool DeviceLink::pairMatches(const QString &infoPath, const QString &databasePath)
{
    const std::optional<QByteArray> info = readDeviceFileStrictly(infoPath);
    if (!info)
        return false;
    const QByteArray expected = InfoFile::parse(*info).digest;
    if (expected.isEmpty() || !deviceFileExists(databasePath))
        return false;
    return deviceFileDigest(databasePath, session_.strSerialNumber).toHex() == expected;
}

// The new pair is whole under its names: it becomes the pair.
void DeviceLink::completeStagedPair(const PairPaths &paths, bool databaseStaged)
{
    if (databaseStaged && deviceFileExists(paths.database)) {
        if (deviceFileExists(paths.oldDatabase))
            removeDeviceFile(paths.database);
        else
            moveDeviceFile(paths.database, paths.oldDatabase);
    }
    if (databaseStaged)
        moveDeviceFile(paths.stagedDatabase, paths.database);
    // A golf.inf without its golf.db matches nothing; the verified one replaces it.
    removeDeviceFile(paths.info);
    moveDeviceFile(paths.stagedInfo, paths.info);
    flushDeviceFolder(paths.folder);
    removeDeviceFile(paths.oldDatabase);
    removeDeviceFile(paths.oldInfo);
}

// The new pair is not whole (golf.inf.new absent, damaged or not matching): the old
// files get their names back, and only then the staged ones go.
void DeviceLink::restoreOldPair(const PairPaths &paths)
{
    if (deviceFileExists(paths.oldDatabase)) {
        // golf.db is then the new database, which no whole golf.inf vouches for.
        removeDeviceFile(paths.database);
        moveDeviceFile(paths.oldDatabase, paths.database);
    }
    if (deviceFileExists(paths.oldInfo)) {
        removeDeviceFile(paths.info);
        moveDeviceFile(paths.oldInfo, paths.info);
    }
    flushDeviceFolder(paths.folder);
    removeDeviceFile(paths.stagedDatabase);
    removeDeviceFile(paths.stagedInfo);
}

void DeviceLink::recoverInterruptedUpdate()
{
    if (session_.strDeviceDbFolder.isEmpty())
        return;
    const PairPaths paths(session_.strDeviceDbFolder);

    if (deviceFileExists(paths.info) && deviceFileExists(paths.database)) {
        // A committed pair: what an Update left beside it is of no use.
        removeDeviceFile(paths.stagedDatabase);
        removeDeviceFile(paths.stagedInfo);
        removeDeviceFile(paths.oldDatabase);
        removeDeviceFile(paths.oldInfo);
        return;
    }
    const bool databaseStaged = deviceFileExists(paths.stagedDatabase);
    if (!databaseStaged && !deviceFileExists(paths.stagedInfo) && !deviceFileExists(paths.oldDatabase)
        && !deviceFileExists(paths.oldInfo))
        return; // no Update was under way here
    if (pairMatches(paths.stagedInfo, databaseStaged ? paths.stagedDatabase : paths.database))
        completeStagedPair(paths, databaseStaged);
    else
        restoreOldPair(paths);
}

// Both new files are staged and verified; only renames are left.
void DeviceLink::swapInStagedPair(const PairPaths &paths)
{
    bool infoAside = false;
    bool databaseAside = false;
    try {
        flushDeviceFolder(paths.folder);
        infoAside = moveDeviceFileIfPresent(paths.info, paths.oldInfo);
        databaseAside = moveDeviceFileIfPresent(paths.database, paths.oldDatabase);
        moveDeviceFile(paths.stagedDatabase, paths.database);
    } catch (const base::Failure &) {
        undoSwap(paths, infoAside, databaseAside);
        throw;
    }
    moveDeviceFile(paths.stagedInfo, paths.info);
    flushDeviceFolder(paths.folder);
    removeDeviceFile(paths.oldDatabase);
    removeDeviceFile(paths.oldInfo);
}

// The old pair gets its names back, golf.db first, so golf.inf never stands
// without it; only then the staged files go. Whatever cannot be undone now (the
// device is gone) the recovery of the next Update finishes.
void DeviceLink::undoSwap(const PairPaths &paths, bool infoAside, bool databaseAside)
{
    if (databaseAside && ce_.CeMoveFile(paths.oldDatabase, paths.database) == 0)
        return;
    if (infoAside && ce_.CeMoveFile(paths.oldInfo, paths.info) == 0)
        return;
    try {
        flushDeviceFolder(paths.folder);
    } catch (const base::Failure &) {
        return;
    }
    ce_.CeDeleteFile(paths.stagedDatabase);
    ce_.CeDeleteFile(paths.stagedInfo);
}

InstallResult DeviceLink::installCourseDatabase(const QString &cleanedPath, BackupBeforeUpdate *backup)
{
    InstallResult result;
    QStringList *const outerShown = std::exchange(shownTexts_, &result.messages);
    InstallResult *const outerInstall = std::exchange(installing_, &result);
    const auto restore = qScopeGuard([&] {
        shownTexts_ = outerShown;
        installing_ = outerInstall;
    });

    result.written = writePair(cleanedPath, backup, result);
    if (backup)
        result.backupCopy = backup->lastCopy();
    if (result.written) {
        // Both files were read back before the swap, and golf.inf, the commit record,
        // came last: the pair is whole without reading it again.
        result.pairState = InstalledPair::State::Whole;
    } else {
        session_.blnProceed = false;
        result.pairState = pairStateAfterFailure();
    }
    return result;
}

std::optional<InstalledPair::State> DeviceLink::pairStateAfterFailure()
{
    if (session_.strDeviceDbFolder.isEmpty())
        return std::nullopt;
    try {
        if (!IsDeviceConnected())
            return std::nullopt;
        return readInstalledPair(ce_, session_.strDeviceDbFolder, turn_).state(session_.strSerialNumber);
    } catch (const base::Failure &) {
        return std::nullopt;
    }
}

void DeviceLink::noteFailure(const base::Failure &failure)
{
    if (installing_ && !installing_->failure)
        installing_->failure = failure;
}

bool DeviceLink::writePair(const QString &cleanedPath, BackupBeforeUpdate *backup, InstallResult &result)
{
    // The old courses must stay within reach: without a copy on the PC the device
    // keeps them.
    if (backup && IsDeviceConnected() && !backup->keepCurrentPair()) {
        result.failure = backup->lastFailure().value_or(
            base::Failure(int(CeError::WriteFault), i18n::deviceErrorDescription(CeError::WriteFault)));
        if (!backup->lastMessage().isEmpty())
            result.messages.append(backup->lastMessage());
        return false;
    }
    turn_();
    if (!IsDeviceConnected()) {
        // Nothing was written: the owner must not be told that the courses arrived.
        showCopyFailure(lastDeviceFailure(CeError::DeviceNotConnected));
        return false;
    }
    // Without a serial file there is no application folder to put the pair in.
    if (session_.strDeviceDbFolder.isEmpty()) {
        result.failure = base::Failure(int(CeError::PathNotFound), i18n::deviceErrorDescription(CeError::PathNotFound));
        return false;
    }
    const PairPaths paths(session_.strDeviceDbFolder);
    const QString staging = workspace::stagingFilePath(session_);

    try {
        recoverInterruptedUpdate();
    } catch (const base::Failure &failure) {
        showCopyFailure(failure);
        return false;
    }

    // golf.db.new is read back and checked against the very bytes that the digest in
    // golf.inf covers, so a cleaned file that changed after its digest cannot make a
    // pair that does not match.
    ContentChecksum digested;
    QByteArray digest;
    try {
        digest = fileDigest(cleanedPath, session_.strSerialNumber, &digested);
    } catch (const base::Failure &failure) {
        showLocalFailure(failure);
        return false;
    }
    if (!stageOnDevice(cleanedPath, paths.stagedDatabase, digested.value()))
        return false;
    const InfoFile info = InfoFile::of(today(), digest);
    try {
        writeStagingFile(staging, info.content());
    } catch (const base::Failure &failure) {
        showLocalFailure(failure);
        ce_.CeDeleteFile(paths.stagedDatabase);
        return false;
    }
    const bool infoStaged = stageOnDevice(staging, paths.stagedInfo, std::nullopt);
    base::LocalFile::removeQuietly(staging);
    if (!infoStaged) {
        ce_.CeDeleteFile(paths.stagedDatabase);
        return false;
    }

    try {
        swapInStagedPair(paths);
    } catch (const base::Failure &failure) {
        showCopyFailure(failure);
        return false;
    }
    result.info = info;
    return true;
}

} // namespace device
