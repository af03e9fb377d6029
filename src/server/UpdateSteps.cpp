#include "UpdateSteps.h"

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
    // The device's pair is kept in the backups first, when there is a backup; a pair
    // that cannot be kept is not replaced.
    write.install = parts_.device->installCourseDatabase(cleanedPath, parts_.backup);
    write.failure = write.install->failure;
    return write;
}

} // namespace server
