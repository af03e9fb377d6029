#include "UpdateSteps.h"

#include "device/PairBackups.h"

#include <QDateTime>

#include <utility>

namespace update {

namespace {

device::UpdateRecord recordOf(const device::InfoFile &info, const QList<catalogue::Course> &courses)
{
    device::UpdateRecord record{QDateTime::currentDateTimeUtc(), info.version, info.digest, {}};
    for (const catalogue::Course &course : courses)
        record.courses.append({course.id, course.name});
    return record;
}

} // namespace

UpdateSteps::UpdateSteps(Parts parts)
    : parts_(std::move(parts))
{
}

catalogue::CountryListStore UpdateSteps::storeCountryList(const QString &copyPath)
{
    return catalogue::StoreCountryList(parts_.store, copyPath, parts_.turn);
}

QList<catalogue::Course> UpdateSteps::fillCourseList(const QString &cleanedPath)
{
    if (parts_.fillCourseList)
        return parts_.fillCourseList(cleanedPath);
    return catalogue::ReadCourseList(cleanedPath, parts_.turn);
}

DatabaseWrite UpdateSteps::writeCourseDatabase(const QString &cleanedPath, const base::HandheldIdentity &handheld)
{
    DatabaseWrite write;
    if (!parts_.installer)
        return write;
    // The handheld's pair is kept in the backups first, when there are backups; a
    // pair that cannot be kept is not replaced.
    device::InstallOutcome &install
        = write.install.emplace(parts_.installer->installCourseDatabase(handheld, cleanedPath, parts_.backupsRoot));
    if (!install.written) {
        // The owner learns of the failure before the handheld is asked what it holds.
        if (parts_.sink)
            parts_.sink->installFailed(install);
        install.pairState = parts_.installer->pairStateAfterFailure(handheld);
    } else if (!parts_.backupsRoot.isEmpty() && parts_.courses) {
        try {
            device::PairBackups(parts_.backupsRoot)
                .record(handheld.strSerialNumber, recordOf(install.info, parts_.courses()));
        } catch (const base::Failure &failure) {
            write.recordFailure = failure;
        }
    }
    write.failure = install.failure;
    return write;
}

} // namespace update
