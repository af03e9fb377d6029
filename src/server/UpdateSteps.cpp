#include "UpdateSteps.h"

#include <QScopeGuard>

#include <utility>

namespace server {

UpdateSteps::UpdateSteps(catalogue::CountryLists &countries, catalogue::CourseLists &courses,
                         device::DeviceLink &device, base::ListControl &transferList, bool *listRunning,
                         device::BackupBeforeUpdate *backup)
    : countries_(countries)
    , courses_(courses)
    , device_(device)
    , transferList_(transferList)
    , listRunning_(listRunning)
    , backup_(backup)
{
}

void UpdateSteps::storeCountryList()
{
    countries_.StoreCountryList();
}

void UpdateSteps::fillCourseList(const QString &cleanedPath)
{
    bool unused = false;
    bool &running = listRunning_ ? *listRunning_ : unused;
    const bool wasRunning = std::exchange(running, true);
    const auto restore = qScopeGuard([&] { running = wasRunning; });
    courses_.FillCourseList(cleanedPath);
}

void UpdateSteps::writeCourseDatabase(const QString &cleanedPath)
{
    // The device's pair is kept in the backups first; what happened is the link's
    // lastInstall().
    device_.installCourseDatabase(cleanedPath, backup_);
}

int UpdateSteps::transferRowCount()
{
    return transferList_.count();
}

} // namespace server
