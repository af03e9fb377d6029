#include "PairInstaller.h"

#include "base/LocalFile.h"
#include "base/MD5Driver.h"
#include "device/ContentChecksum.h"
#include "device/PairBackups.h"

#include <QFile>

#include <utility>

namespace device {

// golf.inf holds the MD5 of golf.db followed by the serial number; the navigation
// software trusts golf.db only through it. Hence the order of an install: both new
// files are written under staged names, flushed and read back before anything old
// is touched. Then golf.inf is renamed aside first, so no pair is ever committed
// half-replaced; golf.db is renamed aside, which is where a file held open is
// refused, and then both renames are undone and the old pair is whole again;
// golf.db.new becomes golf.db; golf.inf.new becomes golf.inf last, as the commit
// record; the old files go. Nothing old is deleted before the commit. Folder
// flushes surround the renames because a FAT card has no journal.

struct PairInstaller::PairPaths {
    explicit PairPaths(const QString &dbFolder)
        : folder(dbFolder)
        , database(dbFolder + QString::fromUtf16(PairFile::kDatabase))
        , info(dbFolder + QString::fromUtf16(PairFile::kInfo))
        , stagedDatabase(dbFolder + QString::fromUtf16(PairFile::kStagedDatabase))
        , stagedInfo(dbFolder + QString::fromUtf16(PairFile::kStagedInfo))
        , oldDatabase(dbFolder + QString::fromUtf16(PairFile::kOldDatabase))
        , oldInfo(dbFolder + QString::fromUtf16(PairFile::kOldInfo))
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

// Where an install stops, and why.
struct PairInstaller::Stop {
    InstallStep step;
    base::Failure failure;
};

namespace {

// The number a staged file carries whose read-back differs from what was sent.
constexpr quint32 kReadBackDiffers = 23;

QByteArray deviceDigest(DeviceFiles &files, const QString &path, const QByteArray &text)
{
    MD5Driver::Digest digest;
    files.readBlocks(path, [&](QByteArrayView block) { digest.MD5Update(block); });
    digest.MD5Update(text);
    return digest.MD5Final();
}

// golf.inf at infoPath vouches for databasePath + serial; info holds what was read.
bool pairMatches(DeviceFiles &files, const QString &infoPath, const QString &databasePath, const QByteArray &serial,
                 std::optional<QByteArray> &info)
{
    bool cut = false;
    info = files.readSmallFile(infoPath, &cut);
    // A golf.inf without a digest vouches for nothing: golf.db need not be read.
    if (!info || cut || InfoFile::parse(*info).digest.isEmpty())
        return false;
    std::optional<QByteArray> databaseDigest;
    if (files.exists(databasePath))
        databaseDigest = deviceDigest(files, databasePath, serial);
    return InstalledPair::judge(info, databaseDigest) == InstalledPair::State::Whole;
}

// What the recovery of an interrupted update does.
struct RecoveryPlan {
    enum class Found {
        // Nothing of an update is there.
        Nothing,
        // A pair under its names: what lies beside it is only left over.
        LeftOver,
        // Neither pair under its names: the swap was interrupted.
        Interrupted,
    };
    Found found = Found::Nothing;
    // golf.db.new is there (golf.db may already be the new database).
    bool databaseStaged = false;
    // The staged golf.inf vouches for the new database: it becomes the pair.
    bool keepNew = false;
    // The staged golf.inf as read.
    std::optional<QByteArray> stagedInfo;
};

RecoveryPlan planRecovery(DeviceFiles &files, const PairInstaller::PairPaths &paths, const QByteArray &serial)
{
    RecoveryPlan plan;
    if (files.exists(paths.info) && files.exists(paths.database)) {
        plan.found = RecoveryPlan::Found::LeftOver;
        return plan;
    }
    plan.databaseStaged = files.exists(paths.stagedDatabase);
    if (!plan.databaseStaged && !files.exists(paths.stagedInfo) && !files.exists(paths.oldDatabase)
        && !files.exists(paths.oldInfo))
        return plan;
    plan.found = RecoveryPlan::Found::Interrupted;
    plan.keepNew = pairMatches(files, paths.stagedInfo, plan.databaseStaged ? paths.stagedDatabase : paths.database,
                               serial, plan.stagedInfo);
    return plan;
}

} // namespace

std::optional<InterruptedUpdate> findInterruptedUpdate(DeviceFiles &files, const base::HandheldIdentity &handheld)
{
    if (handheld.strDeviceDbFolder.isEmpty())
        return std::nullopt;
    const PairInstaller::PairPaths paths(handheld.strDeviceDbFolder);
    const RecoveryPlan plan = planRecovery(files, paths, handheld.strSerialNumber);
    if (plan.found != RecoveryPlan::Found::Interrupted)
        return std::nullopt;
    InterruptedUpdate interrupted;
    if (plan.keepNew) {
        interrupted.kept = InterruptedUpdate::Kept::NewPair;
        interrupted.version = InfoFile::parse(*plan.stagedInfo).version;
        return interrupted;
    }
    // The old golf.inf gets its name back, or stays where it is when it was never
    // put aside.
    bool cut = false;
    const std::optional<QByteArray> oldInfo
        = files.readSmallFile(files.exists(paths.oldInfo) ? paths.oldInfo : paths.info, &cut);
    interrupted.kept = InterruptedUpdate::Kept::OldPair;
    if (oldInfo && !cut)
        interrupted.version = InfoFile::parse(*oldInfo).version;
    return interrupted;
}

PairInstaller::PairInstaller(DeviceFiles &files, DeviceConnection &connection, std::function<QString()> stagingPath)
    : files_(files)
    , connection_(connection)
    , stagingPath_(std::move(stagingPath))
    , today_(&QDate::currentDate)
{
}

void PairInstaller::setToday(std::function<QDate()> today)
{
    today_ = std::move(today);
}

InstallOutcome PairInstaller::installCourseDatabase(const base::HandheldIdentity &handheld, const QString &source,
                                                    const QString &backupsRoot)
{
    InstallOutcome result;
    try {
        result.written = writePair(handheld, source, backupsRoot, result);
    } catch (const Stop &stop) {
        result.failure = stop.failure;
        result.failedStep = stop.step;
    }
    // Both files were read back before the swap, and golf.inf, the commit record,
    // came last: the pair is whole without reading it again.
    if (result.written)
        result.pairState = InstalledPair::State::Whole;
    return result;
}

std::optional<InstalledPair::State> PairInstaller::pairStateAfterFailure(const base::HandheldIdentity &handheld)
{
    if (handheld.strDeviceDbFolder.isEmpty())
        return std::nullopt;
    try {
        if (!connection_.IsDeviceConnected())
            return std::nullopt;
        // A pair that another writer is swapping tells nothing of this install.
        const WriterClaim claim = files_.claimWriter(handheld.strDeviceAppFolder, std::chrono::milliseconds(0));
        if (!claim.granted())
            return std::nullopt;
        return readInstalledPair(files_, handheld.strDeviceDbFolder, handheld.strSerialNumber).state();
    } catch (const base::Failure &) {
        return std::nullopt;
    }
}

void PairInstaller::keepCurrentPair(const base::HandheldIdentity &handheld, const QString &backupsRoot,
                                    InstallOutcome &result)
{
    if (backupsRoot.isEmpty())
        return;
    InstalledPair pair;
    try {
        pair = readInstalledPair(files_, handheld.strDeviceDbFolder, handheld.strSerialNumber);
    } catch (const base::Failure &) {
        // A device that does not let its pair be read is left to the install, which
        // finds out what the device does.
        return;
    }
    const QString database = PairPaths(handheld.strDeviceDbFolder).database;
    try {
        result.backupCopy
            = PairBackups(backupsRoot)
                  .keep(pair, handheld.strSerialNumber, [&](const std::function<void(QByteArrayView)> &consume) {
                      files_.readBlocks(database, consume);
                  });
    } catch (const base::Failure &failure) {
        // The old courses must stay within reach: without a copy on the PC the device
        // keeps them.
        throw Stop{InstallStep::Backup, failure};
    }
}

bool PairInstaller::writePair(const base::HandheldIdentity &handheld, const QString &source, const QString &backupsRoot,
                              InstallOutcome &result)
{
    files_.turn()();
    // Nothing was written: the owner must not be told that the courses arrived.
    if (!connection_.IsDeviceConnected())
        throw Stop{InstallStep::NoAnswer, files_.lastFailure(CeError::DeviceNotConnected)};
    // Without a serial file there is no application folder to put the pair in.
    if (handheld.strDeviceDbFolder.isEmpty())
        throw Stop{InstallStep::NoAppFolder, DeviceFiles::failureOf(CeError::PathNotFound)};
    const PairPaths paths(handheld.strDeviceDbFolder);

    // Held until the last rename: the lease goes when this step returns or throws.
    const WriterClaim claim = files_.claimWriter(handheld.strDeviceAppFolder, writerWait_);
    if (claim.outcome == WriterClaim::Outcome::Held) {
        result.heldBy = claim.holder;
        throw Stop{InstallStep::Busy, DeviceFiles::failureOf(CeError::SharingViolation)};
    }
    // Without the claim no other writer can be ruled out: nothing is touched.
    if (!claim.granted())
        throw Stop{InstallStep::NoAnswer, DeviceFiles::failureOf(claim.error)};

    // The pair an interrupted update leaves is whole again before it is kept on this
    // PC: kept first, it would be replaced without a copy.
    try {
        recoverInterruptedUpdate(handheld);
    } catch (const base::Failure &failure) {
        throw Stop{InstallStep::Recovery, failure};
    }
    keepCurrentPair(handheld, backupsRoot, result);

    // golf.db.new is read back and checked against the very bytes that the digest in
    // golf.inf covers, so a source that changed after its digest cannot make a pair
    // that does not match.
    ContentChecksum digested;
    QByteArray digest;
    try {
        digest = MD5Driver::MD5FileAndText(source, handheld.strSerialNumber, files_.turn(),
                                           [&](QByteArrayView bytes) { digested.add(bytes); });
    } catch (const base::Failure &failure) {
        throw Stop{InstallStep::LocalFile, failure};
    }
    stageOnDevice(paths.folder, source, paths.stagedDatabase, digested.value());
    const InfoFile info = InfoFile::of(today_(), digest);
    const QString staging = stagingPath_();
    try {
        writeStagingFile(staging, info.content());
    } catch (const base::Failure &failure) {
        files_.ce().CeDeleteFile(paths.stagedDatabase);
        throw Stop{InstallStep::LocalFile, failure};
    }
    try {
        stageOnDevice(paths.folder, staging, paths.stagedInfo, std::nullopt);
    } catch (const Stop &) {
        base::LocalFile::removeQuietly(staging);
        files_.ce().CeDeleteFile(paths.stagedDatabase);
        throw;
    }
    base::LocalFile::removeQuietly(staging);

    try {
        swapInStagedPair(paths);
    } catch (const base::Failure &failure) {
        throw Stop{InstallStep::Swap, failure};
    }
    result.info = info;
    return true;
}

void PairInstaller::stageOnDevice(const QString &folder, const QString &source, const QString &devicePath,
                                  std::optional<quint64> expected)
{
    try {
        files_.makeFolder(folder);
    } catch (const base::Failure &failure) {
        throw Stop{InstallStep::Folder, failure};
    }
    QByteArray sent;
    try {
        sent = files_.copyFile(source, devicePath);
    } catch (const CreateRefused &refused) {
        throw Stop{InstallStep::Create, refused};
    } catch (const base::Failure &failure) {
        throw Stop{InstallStep::Copy, failure};
    }
    std::optional<base::Failure> failure;
    try {
        if (expected ? deviceFileChecksum(devicePath) == *expected : deviceFileDigest(devicePath, {}) == sent)
            return;
        failure = DeviceFiles::failureOf(kReadBackDiffers);
    } catch (const base::Failure &readBack) {
        failure = readBack;
    }
    files_.ce().CeDeleteFile(devicePath);
    throw Stop{InstallStep::Copy, *failure};
}

QByteArray PairInstaller::deviceFileDigest(const QString &path, const QByteArray &text)
{
    return deviceDigest(files_, path, text);
}

quint64 PairInstaller::deviceFileChecksum(const QString &path)
{
    ContentChecksum checksum;
    files_.readBlocks(path, [&](QByteArrayView block) { checksum.add(block); });
    return checksum.value();
}

// The new pair is whole under its names: it becomes the pair.
void PairInstaller::completeStagedPair(const PairPaths &paths, bool databaseStaged)
{
    if (databaseStaged && files_.exists(paths.database)) {
        if (files_.exists(paths.oldDatabase))
            files_.remove(paths.database);
        else
            files_.move(paths.database, paths.oldDatabase);
    }
    if (databaseStaged)
        files_.move(paths.stagedDatabase, paths.database);
    // A golf.inf without its golf.db matches nothing; the verified one replaces it.
    files_.remove(paths.info);
    files_.move(paths.stagedInfo, paths.info);
    files_.flushFolder(paths.folder);
    files_.remove(paths.oldDatabase);
    files_.remove(paths.oldInfo);
}

// The new pair is not whole (golf.inf.new absent, damaged or not matching): the old
// files get their names back, and only then the staged ones go.
void PairInstaller::restoreOldPair(const PairPaths &paths)
{
    if (files_.exists(paths.oldDatabase)) {
        // golf.db is then the new database, which no whole golf.inf vouches for.
        files_.remove(paths.database);
        files_.move(paths.oldDatabase, paths.database);
    }
    if (files_.exists(paths.oldInfo)) {
        files_.remove(paths.info);
        files_.move(paths.oldInfo, paths.info);
    }
    files_.flushFolder(paths.folder);
    files_.remove(paths.stagedDatabase);
    files_.remove(paths.stagedInfo);
}

void PairInstaller::recoverInterruptedUpdate(const base::HandheldIdentity &handheld)
{
    if (handheld.strDeviceDbFolder.isEmpty())
        return;
    const PairPaths paths(handheld.strDeviceDbFolder);
    const RecoveryPlan plan = planRecovery(files_, paths, handheld.strSerialNumber);
    switch (plan.found) {
    case RecoveryPlan::Found::Nothing:
        return;
    case RecoveryPlan::Found::LeftOver:
        // A committed pair: what an update left beside it is of no use.
        files_.remove(paths.stagedDatabase);
        files_.remove(paths.stagedInfo);
        files_.remove(paths.oldDatabase);
        files_.remove(paths.oldInfo);
        return;
    case RecoveryPlan::Found::Interrupted:
        break;
    }
    if (plan.keepNew)
        completeStagedPair(paths, plan.databaseStaged);
    else
        restoreOldPair(paths);
}

// Both new files are staged and verified; only renames are left.
void PairInstaller::swapInStagedPair(const PairPaths &paths)
{
    bool infoAside = false;
    bool databaseAside = false;
    try {
        files_.flushFolder(paths.folder);
        infoAside = files_.moveIfPresent(paths.info, paths.oldInfo);
        databaseAside = files_.moveIfPresent(paths.database, paths.oldDatabase);
        files_.move(paths.stagedDatabase, paths.database);
    } catch (const base::Failure &) {
        undoSwap(paths, infoAside, databaseAside);
        throw;
    }
    files_.move(paths.stagedInfo, paths.info);
    tidyUpAfterCommit(paths);
}

void PairInstaller::tidyUpAfterCommit(const PairPaths &paths)
{
    try {
        files_.flushFolder(paths.folder);
        files_.remove(paths.oldDatabase);
        files_.remove(paths.oldInfo);
    } catch (const base::Failure &) {
        // The new pair is in place; the next update's recovery removes what is left.
    }
}

// The old pair gets its names back, golf.db first, so golf.inf never stands
// without it; only then the staged files go. Whatever cannot be undone now (the
// device is gone) the recovery of the next Update finishes.
void PairInstaller::undoSwap(const PairPaths &paths, bool infoAside, bool databaseAside)
{
    WindowsCE &ce = files_.ce();
    if (databaseAside && ce.CeMoveFile(paths.oldDatabase, paths.database) == 0)
        return;
    if (infoAside && ce.CeMoveFile(paths.oldInfo, paths.info) == 0)
        return;
    try {
        files_.flushFolder(paths.folder);
    } catch (const base::Failure &) {
        return;
    }
    ce.CeDeleteFile(paths.stagedDatabase);
    ce.CeDeleteFile(paths.stagedInfo);
}

void PairInstaller::writeStagingFile(const QString &stagingPath, const QByteArray &content)
{
    QFile staging(stagingPath);
    try {
        // A FIFO left at this name would hold a plain write-only open for ever.
        base::LocalFile::openRegular(staging, QIODevice::WriteOnly | QIODevice::Truncate);
    } catch (const base::Failure &) {
        base::LocalFile::removeQuietly(stagingPath);
        throw;
    }
    if (staging.write(content) == content.size() && staging.flush()) {
        staging.close();
        if (staging.error() == QFileDevice::NoError)
            return;
    }
    const base::Failure failure = base::Failure::fromFile(staging);
    staging.close();
    base::LocalFile::removeQuietly(stagingPath);
    throw failure;
}

} // namespace device
