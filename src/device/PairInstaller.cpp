#include "PairInstaller.h"

#include "base/LocalFile.h"
#include "base/MD5Driver.h"
#include "device/ContentChecksum.h"
#include "device/PairBackups.h"
#include "device/StreamedCopy.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <utility>

namespace device {

// golf.inf holds the MD5 of golf.db followed by the serial number; the navigation
// software trusts golf.db only through it. Hence the order of an install: both new
// files are written under staged names, flushed and read back before anything old
// is touched. Then golf.inf is renamed aside first, so no pair is ever committed
// half-replaced; golf.db is renamed aside, which is where a file held open is
// refused, and then both renames are undone and the old pair is whole again;
// golf.db.new becomes golf.db; golf.inf.new becomes golf.inf last, as the commit
// record; the old files go. Nothing old is deleted before the commit, and once it is
// made the install has succeeded: a later step that fails leaves only old files
// beside the new pair. Folder flushes surround the renames because a FAT card has no
// journal. The whole install holds the handheld's writer claim: a second writer's
// recovery would take this one's swap for an interrupted update and undo it.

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
                                    const QString &spare, InstallOutcome &result)
{
    if (backupsRoot.isEmpty())
        return;
    try {
        result.backupCopy
            = PairBackups(backupsRoot).keep(files_, handheld.strDeviceDbFolder, handheld.strSerialNumber, spare);
    } catch (const base::Failure &failure) {
        // The old courses must stay within reach: without a copy on the PC the device
        // keeps them.
        throw Stop{InstallStep::Backup, failure};
    }
}

void PairInstaller::prepareFolder(const base::HandheldIdentity &handheld, const QString &backupsRoot, qint64 length,
                                  const QString &spare, InstallOutcome &result, std::unique_ptr<WriterLease> &lease)
{
    files_.turn()();
    // Nothing was written: the owner must not be told that the courses arrived.
    if (!connection_.IsDeviceConnected())
        throw Stop{InstallStep::NoAnswer, files_.lastFailure(CeError::DeviceNotConnected)};
    // Without a serial file there is no application folder to put the pair in.
    if (handheld.strDeviceDbFolder.isEmpty())
        throw Stop{InstallStep::NoAppFolder, DeviceFiles::failureOf(CeError::PathNotFound)};

    // Held until the last rename: the caller keeps the lease to the end of the install.
    WriterClaim claim = files_.claimWriter(handheld.strDeviceAppFolder, writerWait_);
    if (claim.outcome == WriterClaim::Outcome::Held) {
        result.heldBy = claim.holder;
        throw Stop{InstallStep::Busy, DeviceFiles::failureOf(CeError::SharingViolation)};
    }
    // Without the claim no other writer can be ruled out: nothing is touched.
    if (!claim.granted())
        throw Stop{InstallStep::NoAnswer, DeviceFiles::failureOf(claim.error)};
    lease = std::move(claim.lease);

    // The pair an interrupted update leaves is whole again before it is kept on this
    // PC: kept first, it would be replaced without a copy.
    try {
        recoverInterruptedUpdate(handheld);
    } catch (const base::Failure &failure) {
        throw Stop{InstallStep::Recovery, failure};
    }
    keepCurrentPair(handheld, backupsRoot, spare, result);
    checkRoom(handheld, length);
}

// The new golf.db is staged beside the old pair, so the card needs its length free;
// a database that cannot fit is refused before its first byte, the old pair whole.
void PairInstaller::checkRoom(const base::HandheldIdentity &handheld, qint64 length)
{
    if (length < 0)
        return;
    // The application folder is there (it holds serial.inf); DB may not be yet.
    const QString folder
        = handheld.strDeviceAppFolder.isEmpty() ? handheld.strDeviceDbFolder : handheld.strDeviceAppFolder;
    // A device that cannot tell its room is found out by the copy.
    const std::optional<quint64> room = files_.freeBytes(folder);
    if (room && *room < quint64(length))
        throw Stop{
            InstallStep::Copy,
            DeviceFiles::failureOf(CeError::DiskFull)
                .withCause(QStringLiteral("%1 bytes to write, %2 bytes free on the handheld").arg(length).arg(*room))};
}

bool PairInstaller::writePair(const base::HandheldIdentity &handheld, const QString &source, const QString &backupsRoot,
                              InstallOutcome &result)
{
    std::unique_ptr<WriterLease> lease;
    // A source that is itself a kept copy (a restore) stays while the pair it replaces
    // is kept.
    prepareFolder(handheld, backupsRoot, QFileInfo(source).exists() ? QFileInfo(source).size() : -1,
                  QFileInfo(source).absolutePath(), result, lease);
    const PairPaths paths(handheld.strDeviceDbFolder);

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
    commitStagedDatabase(paths.folder, digest, result);
    return true;
}

void PairInstaller::commitStagedDatabase(const QString &folder, const QByteArray &digest, InstallOutcome &result)
{
    const PairPaths paths(folder);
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
}

void PairInstaller::makeFolder(const QString &folder)
{
    try {
        files_.makeFolder(folder);
    } catch (const base::Failure &failure) {
        throw Stop{InstallStep::Folder, failure};
    }
}

std::unique_ptr<PairInstaller::StreamedInstall>
PairInstaller::beginCourseDatabase(const base::HandheldIdentity &handheld, qint64 length, const QString &backupsRoot)
{
    std::unique_ptr<StreamedInstall> install(new StreamedInstall(*this, handheld));
    try {
        prepareFolder(handheld, backupsRoot, length, {}, install->result_, install->lease_);
        const PairPaths paths(handheld.strDeviceDbFolder);
        makeFolder(paths.folder);
        install->copy_ = std::make_unique<StreamedCopy>(files_, paths.stagedDatabase);
    } catch (const Stop &stop) {
        install->result_.failure = stop.failure;
        install->result_.failedStep = stop.step;
    }
    return install;
}

PairInstaller::StreamedInstall::StreamedInstall(PairInstaller &installer, base::HandheldIdentity handheld)
    : installer_(installer)
    , handheld_(std::move(handheld))
{
}

PairInstaller::StreamedInstall::~StreamedInstall() = default;

bool PairInstaller::StreamedInstall::failed() const
{
    return result_.failure.has_value() || !copy_ || copy_->failed();
}

bool PairInstaller::StreamedInstall::hasRoom() const
{
    return !copy_ || copy_->hasRoom();
}

void PairInstaller::StreamedInstall::write(QByteArrayView bytes)
{
    if (copy_ && !result_.failure)
        copy_->write(bytes);
}

InstallOutcome PairInstaller::StreamedInstall::finish()
{
    if (!result_.failure && copy_) {
        try {
            result_ = finishCopy();
            result_.written = true;
            result_.pairState = InstalledPair::State::Whole;
        } catch (const Stop &stop) {
            result_.failure = stop.failure;
            result_.failedStep = stop.step;
        }
    }
    // What is left of golf.db.new goes while the handheld is still claimed; then the
    // next writer may have it.
    copy_.reset();
    lease_.reset();
    return result_;
}

InstallOutcome PairInstaller::StreamedInstall::finishCopy()
{
    DeviceFiles &files = installer_.files_;
    const PairPaths paths(handheld_.strDeviceDbFolder);
    // What is left once the download is in: the last writes and the flush, then the
    // read-back, one pass each over the bytes on the handheld; the bar shows both.
    base::Progress &progress = files.progress();
    const qint64 length = copy_->handedOver();
    progress.start(base::ProgressStep::WriteToHandheld, 2 * length);
    const auto finished = qScopeGuard([&] { progress.finish(); });
    StreamedCopy::Sent sent;
    try {
        sent = copy_->finish(handheld_.strSerialNumber, files.turn(), [&](qint64 done) { progress.advance(done); });
    } catch (const CreateRefused &refused) {
        throw Stop{InstallStep::Create, refused};
    } catch (const base::Failure &failure) {
        throw Stop{InstallStep::Copy, failure};
    }
    copy_.reset();
    progress.advance(sent.length);

    // The copy is read back once and must hold the bytes that were digested.
    std::optional<base::Failure> failure;
    try {
        ContentChecksum readBack;
        std::atomic<qint64> read = 0;
        files.readBlocksOffWindow(
            paths.stagedDatabase,
            [&](QByteArrayView block) {
                readBack.add(block);
                read += block.size();
            },
            [&] { progress.advance(sent.length + read.load()); });
        if (readBack.value() != sent.checksum)
            failure = DeviceFiles::failureOf(kReadBackDiffers);
    } catch (const base::Failure &readBack) {
        failure = readBack;
    }
    if (failure) {
        files.ce().CeDeleteFile(paths.stagedDatabase);
        throw Stop{InstallStep::Copy, *failure};
    }
    progress.advance(2 * sent.length);
    InstallOutcome result = result_;
    installer_.commitStagedDatabase(paths.folder, sent.digestWithText, result);
    return result;
}

void PairInstaller::stageOnDevice(const QString &folder, const QString &source, const QString &devicePath,
                                  std::optional<quint64> expected)
{
    makeFolder(folder);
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
            files_.removeLarge(paths.database);
        else
            files_.move(paths.database, paths.oldDatabase);
    }
    if (databaseStaged)
        files_.move(paths.stagedDatabase, paths.database);
    // A golf.inf without its golf.db matches nothing; the verified one replaces it.
    files_.remove(paths.info);
    files_.move(paths.stagedInfo, paths.info);
    files_.flushFolder(paths.folder);
    files_.removeLarge(paths.oldDatabase);
    files_.remove(paths.oldInfo);
}

// The new pair is not whole (golf.inf.new absent, damaged or not matching): the old
// files get their names back, and only then the staged ones go.
void PairInstaller::restoreOldPair(const PairPaths &paths)
{
    if (files_.exists(paths.oldDatabase)) {
        // golf.db is then the new database, which no whole golf.inf vouches for.
        files_.removeLarge(paths.database);
        files_.move(paths.oldDatabase, paths.database);
    }
    if (files_.exists(paths.oldInfo)) {
        files_.remove(paths.info);
        files_.move(paths.oldInfo, paths.info);
    }
    files_.flushFolder(paths.folder);
    files_.removeLarge(paths.stagedDatabase);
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
        files_.removeLarge(paths.stagedDatabase);
        files_.remove(paths.stagedInfo);
        files_.removeLarge(paths.oldDatabase);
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
        files_.removeLarge(paths.oldDatabase);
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
