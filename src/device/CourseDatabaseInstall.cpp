#include "DeviceLink.h"

#include "base/LocalFile.h"
#include "i18n/DeviceTexts.h"
#include "workspace/TempFolder.h"

namespace device {

// The pair on the device. golf.inf holds the MD5 of golf.db followed by the serial
// number; the navigation software trusts golf.db only through it. The invariant,
// after an interruption at any single operation (a pulled cable, a full card):
//
//   - golf.db, when present, is a whole file, and golf.inf, when present, matches
//     golf.db + serial: the old pair or the new one, never a mixture;
//   - while golf.inf is absent during the swap, the new pair is complete and
//     verified under the staged names (golf.db.new or golf.db, with golf.inf.new),
//     and recoverInterruptedUpdate at the next Update completes it.
//
// Hence the order: both new files are written under staged names, flushed and read
// back before anything old is touched; golf.inf goes first, so no half-replaced
// pair is ever committed; golf.db is replaced; golf.inf.new becomes golf.inf last,
// as the commit record. Folder flushes surround the renames because a FAT card has
// no journal.

namespace {

QByteArray digestOfInfo(const QByteArray &content)
{
    const QByteArray key = "md5sum      ";
    const qsizetype at = content.indexOf(key);
    if (at < 0)
        return {};
    const QByteArray digest = content.mid(at + key.size(), 32);
    if (digest.size() != 32 || content.mid(at + key.size() + 32, 2) != "\r\n")
        return {};
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    }
    return digest;
}

} // namespace

bool DeviceLink::stageOnDevice(const QString &source, const QString &devicePath, std::optional<quint64> expected)
{
    QByteArray sent;
    if (!copyToDevice(source, devicePath, expected ? nullptr : &sent, true))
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

void DeviceLink::recoverInterruptedUpdate()
{
    const QString folder = session_.strDeviceDbFolder;
    if (folder.isEmpty())
        return;
    const QString database = folder + QString::fromUtf16(kDatabaseName);
    const QString info = folder + QString::fromUtf16(kInfoName);
    const QString stagedDatabase = folder + QString::fromUtf16(kStagedDatabaseName);
    const QString stagedInfo = folder + QString::fromUtf16(kStagedInfoName);

    if (deviceFileExists(stagedInfo) && !deviceFileExists(info)) {
        const QByteArray expected = digestOfInfo(ReadDeviceFile(stagedInfo));
        const bool databaseStaged = deviceFileExists(stagedDatabase);
        const QString candidate = databaseStaged ? stagedDatabase : database;
        if (!expected.isEmpty() && deviceFileExists(candidate)
            && deviceFileDigest(candidate, session_.strSerialNumber).toHex() == expected) {
            if (databaseStaged) {
                removeDeviceFile(database);
                moveDeviceFile(stagedDatabase, database);
            }
            moveDeviceFile(stagedInfo, info);
            flushDeviceFolder(folder);
        }
    }
    removeDeviceFile(stagedDatabase);
    removeDeviceFile(stagedInfo);
}

void DeviceLink::installCourseDatabase(const QString &cleanedPath)
{
    turn_();
    if (!IsDeviceConnected())
        return;
    const QString folder = session_.strDeviceDbFolder;
    // Without a serial file there is no application folder to put the pair in.
    if (folder.isEmpty())
        throw base::Failure(int(CeError::PathNotFound), i18n::deviceErrorDescription(CeError::PathNotFound));
    const QString database = folder + QString::fromUtf16(kDatabaseName);
    const QString info = folder + QString::fromUtf16(kInfoName);
    const QString stagedDatabase = folder + QString::fromUtf16(kStagedDatabaseName);
    const QString stagedInfo = folder + QString::fromUtf16(kStagedInfoName);
    const QString staging = workspace::stagingFilePath(session_);

    try {
        recoverInterruptedUpdate();
    } catch (const base::Failure &failure) {
        showCopyFailure(failure);
        session_.blnProceed = false;
        return;
    }

    // golf.db.new is read back and checked against the very bytes that the digest in
    // golf.inf covers, so a cleaned file that changed after its digest cannot make a
    // pair that does not match.
    ContentChecksum digested;
    const QByteArray digest = fileDigest(cleanedPath, session_.strSerialNumber, &digested);
    if (!stageOnDevice(cleanedPath, stagedDatabase, digested.value())) {
        session_.blnProceed = false;
        return;
    }
    if (!writeStagingFile(staging, infoFileContent(today(), digest))) {
        ce_.CeDeleteFile(stagedDatabase);
        session_.blnProceed = false;
        return;
    }
    const bool infoStaged = stageOnDevice(staging, stagedInfo, std::nullopt);
    base::LocalFile::removeQuietly(staging);
    if (!infoStaged) {
        ce_.CeDeleteFile(stagedDatabase);
        session_.blnProceed = false;
        return;
    }

    try {
        flushDeviceFolder(folder);
        removeDeviceFile(info);
        removeDeviceFile(database);
        moveDeviceFile(stagedDatabase, database);
        moveDeviceFile(stagedInfo, info);
        flushDeviceFolder(folder);
    } catch (const base::Failure &failure) {
        showCopyFailure(failure);
        session_.blnProceed = false;
    }
}

} // namespace device
