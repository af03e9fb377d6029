#include "UpdateSteps.h"

#include "i18n/DeviceTexts.h"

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
    // The old courses must stay within reach: without a copy on the PC the device
    // keeps them.
    if (backup_ && device_.IsDeviceConnected() && !backup_->keepCurrentPair())
        throw base::Failure(int(device::CeError::WriteFault),
                            i18n::deviceErrorDescription(device::CeError::WriteFault));
    device_.installCourseDatabase(cleanedPath);
}

int UpdateSteps::transferRowCount()
{
    return transferList_.count();
}

} // namespace server
