#pragma once

#include "base/Controls.h"
#include "catalogue/CountryLists.h"
#include "catalogue/CourseLists.h"
#include "device/DeviceLink.h"
#include "device/PairBackups.h"
#include "server/DownloadDriver.h"

namespace server {

// The consumers of good responses, as every front end wires them: the country list
// goes to the store, the course list into the course list control, and the course
// database onto the device, after the device's pair has been kept in the backups.
class UpdateSteps : public DownloadSteps {
public:
    // listRunning, when given, is set while the course list fills (a list loop that
    // gives turns); backup, when given, runs before the course database is written.
    UpdateSteps(catalogue::CountryLists &countries, catalogue::CourseLists &courses, device::DeviceLink &device,
                base::ListControl &transferList, bool *listRunning = nullptr,
                device::BackupBeforeUpdate *backup = nullptr);

    void storeCountryList() override;
    void fillCourseList(const QString &cleanedPath) override;
    void writeCourseDatabase(const QString &cleanedPath) override;
    int transferRowCount() override;

private:
    catalogue::CountryLists &countries_;
    catalogue::CourseLists &courses_;
    device::DeviceLink &device_;
    base::ListControl &transferList_;
    bool *listRunning_;
    device::BackupBeforeUpdate *backup_;
};

} // namespace server
