#pragma once

#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "catalogue/CountryLists.h"
#include "catalogue/CourseLists.h"
#include "device/DeviceLink.h"
#include "device/PairBackups.h"
#include "server/DownloadDriver.h"
#include "settings/basRegistry.h"

namespace server {

// The consumers of good responses, as every front end wires them: the country list
// goes to the store, the course list to the window's course list where there is one,
// and the course database onto the device, after the device's pair has been kept
// in the backups.
class UpdateSteps : public DownloadSteps {
public:
    struct Parts {
        basRegistry::Store &store;
        base::Session &session;
        base::Turn turn;
        base::MessageBoxes &messages;
        // The window's course list, filled as the courses are read; null: the
        // courses are only returned.
        catalogue::CourseLists *courseList = nullptr;
        // Null: no device to write to (the catalogue's requests only).
        device::DeviceLink *device = nullptr;
        // When given, runs before the course database is written.
        device::BackupBeforeUpdate *backup = nullptr;
    };

    explicit UpdateSteps(Parts parts);

    catalogue::CountryListStore storeCountryList() override;
    QList<catalogue::Course> fillCourseList(const QString &cleanedPath) override;
    DatabaseWrite writeCourseDatabase(const QString &cleanedPath) override;

private:
    Parts parts_;
};

} // namespace server
