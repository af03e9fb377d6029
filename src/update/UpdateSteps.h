#pragma once

#include "catalogue/CountryLists.h"
#include "catalogue/CourseLists.h"
#include "device/PairInstaller.h"
#include "settings/basRegistry.h"
#include "update/DownloadDriver.h"
#include "update/UpdateSink.h"

#include <functional>

namespace update {

// The consumers of good responses, as every front end wires them: the country list
// goes to the store, the course list to the window's course list where there is one,
// and the course database onto the handheld, after its pair has been kept in the
// backups.
class UpdateSteps : public DownloadSteps {
public:
    struct Parts {
        basRegistry::Store &store;
        base::Turn turn;
        // Told at once when an install fails; null: nobody is.
        UpdateSink *sink = nullptr;
        // The window's fill of its course list; empty: the courses are only read.
        std::function<QList<catalogue::Course>(const QString &cleanedPath)> fillCourseList = {};
        // Null: no handheld to write to (the catalogue's requests only).
        device::PairInstaller *installer = nullptr;
        // Where the handheld's pair is kept before it is replaced; empty: nowhere.
        QString backupsRoot = {};
        // The courses of the update (ids and, where known, names), asked when a new
        // pair is on the handheld: they are noted beside its backups as what its
        // golf.inf vouches for. Empty: nothing is noted.
        std::function<QList<catalogue::Course>()> courses = {};
    };

    explicit UpdateSteps(Parts parts);

    catalogue::CountryListStore storeCountryList(const QString &copyPath) override;
    QList<catalogue::Course> fillCourseList(const QString &cleanedPath) override;
    DatabaseWrite writeCourseDatabase(const QString &cleanedPath, const base::HandheldIdentity &handheld) override;
    // The database straight onto the handheld as it arrives: no copy on this PC.
    std::unique_ptr<CourseDatabaseStream> openCourseDatabase(const base::HandheldIdentity &handheld, qint64 length,
                                                             const QString &cleanedPath) override;

private:
    class StreamedDatabase;
    // What the owner learns of a failed install, and what the handheld holds after it.
    void tellFailedInstall(device::InstallOutcome &install, const base::HandheldIdentity &handheld);
    // The courses of a pair that was written, noted beside the handheld's backups.
    void noteWrittenCourses(DatabaseWrite &write, const base::HandheldIdentity &handheld);

    Parts parts_;
};

} // namespace update
