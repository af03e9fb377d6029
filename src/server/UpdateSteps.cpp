#include "UpdateSteps.h"

#include "i18n/DeviceTexts.h"

#include <utility>

namespace server {

UpdateSteps::UpdateSteps(Parts parts)
    : parts_(std::move(parts))
{
}

catalogue::CountryListStore UpdateSteps::storeCountryList()
{
    const base::Session &session = parts_.session;
    return catalogue::StoreCountryList(parts_.store, session.strTempFolder + session.strCountyFile, parts_.turn,
                                       parts_.messages);
}

QList<catalogue::Course> UpdateSteps::fillCourseList(const QString &cleanedPath)
{
    if (!parts_.courseList)
        return catalogue::ReadCourseList(cleanedPath, parts_.turn);
    // The list buttons wait while the rows come: they would walk the list being filled.
    QList<catalogue::Course> courses;
    parts_.session.operations.runListLoop([&] { courses = parts_.courseList->FillCourseList(cleanedPath); });
    return courses;
}

DatabaseWrite UpdateSteps::writeCourseDatabase(const QString &cleanedPath)
{
    DatabaseWrite write;
    if (!parts_.device)
        return write;
    device::DeviceLink &device = *parts_.device;
    try {
        // The old courses must stay within reach: without a copy on the PC the device
        // keeps them.
        if (parts_.backup && device.IsDeviceConnected() && !parts_.backup->keepCurrentPair()) {
            write.failure = base::Failure(int(device::CeError::WriteFault),
                                          i18n::deviceErrorDescription(device::CeError::WriteFault));
            return write;
        }
        device.installCourseDatabase(cleanedPath);
    } catch (const base::Failure &failure) {
        write.failure = failure;
    }
    return write;
}

} // namespace server
