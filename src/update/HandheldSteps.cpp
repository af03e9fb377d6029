#include "HandheldSteps.h"

#include "base/LocalFile.h"
#include "base/MD5Driver.h"
#include "device/InfoFile.h"
#include "device/PairBackups.h"

#include <QFile>

namespace update {

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray readInfoFile(const QString &path)
{
    QFile file(path);
    // A FIFO named like one of the copy's files must not hold the program.
    base::LocalFile::openRegular(file, QIODevice::ReadOnly);
    // golf.inf is two short lines: a larger file at its name is read no further.
    const QByteArray content = file.read(device::DeviceFiles::kTextFileLimit);
    if (file.error() != QFileDevice::NoError)
        throw base::Failure::fromFile(file);
    return content;
}

} // namespace

// The time its id was made of, "+" for a second copy in the same millisecond left
// aside.
QDateTime copyTakenAt(const QString &copyFolder)
{
    QString id = device::PairBackups::idOf(copyFolder);
    while (id.endsWith(u'+'))
        id.chop(1);
    return device::timeOfStamp(id);
}

device::ConnectOutcome connectHandheld(device::DeviceConnection &connection, UpdateSink &sink)
{
    const device::ConnectOutcome connected = connection.connectHandheld();
    if (connected.ready())
        sink.handheldConnected(connected.handheld);
    return connected;
}

PairCheck checkPair(device::DeviceFiles &files, const base::HandheldIdentity &handheld)
{
    PairCheck check;
    // Read while a writer swaps them, the files would say "broken" of a pair that is
    // about to be whole: the check does not wait, it says who writes.
    const device::WriterClaim claim = files.claimWriter(handheld.strDeviceAppFolder, std::chrono::milliseconds(0));
    if (claim.outcome == device::WriterClaim::Outcome::Held) {
        check.heldBy = claim.holder;
        return check;
    }
    try {
        const device::InstalledPair pair
            = device::readInstalledPair(files, handheld.strDeviceDbFolder, handheld.strSerialNumber);
        check.state = pair.state();
        check.version = pair.version();
        check.digest = pair.infoDigest();
        if (!check.whole())
            check.interrupted = device::findInterruptedUpdate(files, handheld);
    } catch (const base::Failure &failure) {
        check.failure = failure;
    }
    return check;
}

std::optional<device::InterruptedUpdate> interruptedUpdate(device::DeviceFiles &files,
                                                           const base::HandheldIdentity &handheld)
{
    const device::WriterClaim claim = files.claimWriter(handheld.strDeviceAppFolder, std::chrono::milliseconds(0));
    if (!claim.granted())
        return std::nullopt;
    try {
        return device::findInterruptedUpdate(files, handheld);
    } catch (const base::Failure &) {
        return std::nullopt;
    }
}

HandheldCourses coursesOfDigest(const QString &backupsRoot, const QByteArray &serial, const QByteArray &digest)
{
    HandheldCourses courses;
    courses.outcome = HandheldCourses::Outcome::NotRecorded;
    courses.digest = digest;
    if (backupsRoot.isEmpty() || digest.isEmpty())
        return courses;
    courses.record = device::PairBackups(backupsRoot).recordOf(serial, digest);
    if (courses.record)
        courses.outcome = HandheldCourses::Outcome::Recorded;
    return courses;
}

HandheldCourses coursesOnHandheld(device::DeviceFiles &files, const base::HandheldIdentity &handheld,
                                  const QString &backupsRoot)
{
    HandheldCourses courses;
    if (handheld.strDeviceDbFolder.isEmpty())
        return courses;
    std::optional<QByteArray> info;
    bool cut = false;
    try {
        info = files.readSmallFile(handheld.strDeviceDbFolder + QString::fromUtf16(device::PairFile::kInfo), &cut);
    } catch (const base::Failure &failure) {
        courses.outcome = HandheldCourses::Outcome::Unreadable;
        courses.failure = failure;
        return courses;
    }
    if (!info)
        return courses;
    // One longer than a golf.inf can be vouches for nothing.
    courses = coursesOfDigest(backupsRoot, handheld.strSerialNumber,
                              cut ? QByteArray() : device::InfoFile::parse(*info).digest);
    if (!courses.known())
        return courses;
    // golf.db is read only when there is something to tell: the courses are those of
    // the record only while golf.inf vouches for golf.db.
    try {
        const std::optional<QByteArray> digest = files.fileDigest(
            handheld.strDeviceDbFolder + QString::fromUtf16(device::PairFile::kDatabase), handheld.strSerialNumber);
        if (digest != courses.digest) {
            courses.outcome = HandheldCourses::Outcome::Broken;
            courses.record.reset();
        }
    } catch (const base::Failure &failure) {
        courses.outcome = HandheldCourses::Outcome::Unreadable;
        courses.failure = failure;
        courses.record.reset();
    }
    return courses;
}

QList<KeptCopy> keptCopies(const QString &backupsRoot, const QByteArray &serial, const base::Turn &turn)
{
    const device::PairBackups backups(backupsRoot);
    QList<KeptCopy> list;
    const QStringList folders = backups.copies(serial);
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        KeptCopy copy;
        copy.folder = *folder;
        copy.id = device::PairBackups::idOf(*folder);
        copy.taken = copyTakenAt(*folder);
        try {
            const device::InfoFile info = device::InfoFile::parse(readInfoFile(*folder + u"/golf.inf"_s));
            copy.version = info.version;
            const QByteArray digest = MD5Driver::MD5FileAndText(*folder + u"/golf.db"_s, serial, turn);
            copy.state = !info.digest.isEmpty() && info.digest == digest ? device::InstalledPair::State::Whole
                                                                         : device::InstalledPair::State::Broken;
            // A copy whose golf.db its golf.inf does not vouch for holds no known courses.
            if (copy.whole())
                copy.record = backups.recordOf(serial, info.digest);
        } catch (const base::Failure &) {
            // Unreadable: the list says so by leaving the state empty.
        }
        list.append(copy);
    }
    return list;
}

RestoreOutcome restoreKeptCopy(device::PairInstaller &installer, const base::HandheldIdentity &handheld,
                               const QString &backupsRoot, const QString &id, const base::Turn &turn)
{
    using Outcome = RestoreOutcome::Outcome;
    RestoreOutcome result;
    const device::PairBackups backups(backupsRoot);
    result.backupsFolder = backups.deviceFolder(handheld.strSerialNumber);
    result.copy
        = id.isEmpty() ? backups.newest(handheld.strSerialNumber) : backups.copyWithId(handheld.strSerialNumber, id);
    if (result.copy.isEmpty()) {
        if (!id.isEmpty() && !backups.copies(handheld.strSerialNumber).isEmpty())
            result.outcome = Outcome::NoSuchCopy;
        return result;
    }
    const QString database = result.copy + u"/golf.db"_s;
    device::InfoFile info;
    QByteArray digest;
    try {
        info = device::InfoFile::parse(readInfoFile(result.copy + u"/golf.inf"_s));
        digest = MD5Driver::MD5FileAndText(database, handheld.strSerialNumber, turn);
    } catch (const base::Failure &failure) {
        result.outcome = Outcome::CopyUnreadable;
        result.failure = failure;
        return result;
    }
    if (info.digest.isEmpty() || info.digest != digest) {
        result.outcome = Outcome::CopyDamaged;
        return result;
    }
    // golf.inf is written anew with the date of the copy, so it comes back as it was;
    // the install's own date comes back afterwards for the updates that follow.
    const std::function<QDate()> today = installer.today();
    if (const std::optional<QDate> date = device::dateOfInfoVersion(info.version))
        installer.setToday([day = *date] { return day; });
    // The install reads both files back before it swaps them in, against the bytes of
    // the copy: what it says it wrote is on the handheld. The pair it replaces is
    // kept first.
    try {
        result.install = installer.installCourseDatabase(handheld, database, backupsRoot);
    } catch (...) {
        installer.setToday(today);
        throw;
    }
    installer.setToday(today);
    result.outcome = result.install->written ? Outcome::Restored : Outcome::InstallFailed;
    return result;
}

RestoreOutcome restoreNewestCopy(device::PairInstaller &installer, const base::HandheldIdentity &handheld,
                                 const QString &backupsRoot)
{
    return restoreKeptCopy(installer, handheld, backupsRoot);
}

} // namespace update
