#include "HandheldSteps.h"

#include "base/LocalFile.h"
#include "base/MD5Driver.h"
#include "device/InfoFile.h"
#include "device/PairBackups.h"

#include <QFile>

namespace update {

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray readLocalFile(const QString &path)
{
    QFile file(path);
    // A FIFO named like one of the copy's files must not hold the program.
    base::LocalFile::openRegular(file, QIODevice::ReadOnly);
    return file.read(device::DeviceFiles::kTextFileLimit);
}

} // namespace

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

RestoreOutcome restoreNewestCopy(device::PairInstaller &installer, const base::HandheldIdentity &handheld,
                                 const QString &backupsRoot)
{
    using Outcome = RestoreOutcome::Outcome;
    RestoreOutcome result;
    const device::PairBackups backups(backupsRoot);
    result.backupsFolder = backups.deviceFolder(handheld.strSerialNumber);
    result.copy = backups.newest(handheld.strSerialNumber);
    if (result.copy.isEmpty())
        return result;
    QByteArray databaseDigest;
    device::InfoFile info;
    try {
        databaseDigest = MD5Driver::MD5FileAndText(result.copy + u"/golf.db"_s, handheld.strSerialNumber);
        info = device::InfoFile::parse(readLocalFile(result.copy + u"/golf.inf"_s));
    } catch (const base::Failure &failure) {
        result.outcome = Outcome::CopyUnreadable;
        result.failure = failure;
        return result;
    }
    if (info.digest != databaseDigest) {
        result.outcome = Outcome::CopyDamaged;
        return result;
    }
    // golf.inf is written anew with the date of the copy, so it comes back as it was.
    if (const std::optional<QDate> date = device::dateOfInfoVersion(info.version))
        installer.setToday([day = *date] { return day; });
    // The install reads both files back before it swaps them in, against the bytes of
    // the copy: what it says it wrote is on the handheld.
    result.install = installer.installCourseDatabase(handheld, result.copy + u"/golf.db"_s);
    result.outcome = result.install->written ? Outcome::Restored : Outcome::InstallFailed;
    return result;
}

} // namespace update
