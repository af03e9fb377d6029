#pragma once

#include "base/Failure.h"
#include "catalogue/CountryLists.h"
#include "catalogue/CourseLists.h"
#include "device/PairInstaller.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace update {

// What the device step of a course-database run did.
struct DatabaseWrite {
    // What the install did; empty when there was no device to write to.
    std::optional<device::InstallOutcome> install;
    // What ended the device step: the install's failure, or the cleaned response's
    // that could not be removed after it. The run then ends with the handheld
    // disconnected.
    std::optional<base::Failure> failure;
    // Why the courses of a pair that was written could not be noted on this PC; the
    // update itself went through.
    std::optional<base::Failure> recordFailure = {};
};

// How a download run ended.
enum class DownloadOutcome {
    // The fetch failed.
    FetchFailed,
    // A local file of the run could not be read or written.
    LocalFailure,
    // The server answered with an error; its lines are in errorLines.
    ErrorResponse,
    // Type 3: a web page (a proxy's or a hotel network's login page) instead of a
    // course database; the device keeps its old pair.
    CourseDatabaseIsAPage,
    // Type 3: nothing at all instead of a course database; the device keeps its old pair.
    CourseDatabaseEmpty,
    // Type 2: the course list was received.
    CourseListReceived,
    // Type 1 or 3 with an empty transfer list: the owner is to choose courses.
    NoCoursesSelected,
    // Type 1 or 3 with courses, ended well: the main button becomes Close.
    CoursesDownloaded,
    // Type 1 or 3 with courses, after a failed device step.
    DeviceDisconnected,
};

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::FetchFailed;
    // What ended the run before a good response was consumed: the fetch's failure
    // (with its technical cause), a local file's, or the refusal of a course database.
    std::optional<base::Failure> failure;
    // The cleaned lines of an error response.
    QStringList errorLines;
    // Type 1, a good response: what became of the country list.
    std::optional<catalogue::CountryListStore> countryList;
    // Type 2, a good response: the courses received.
    QList<catalogue::Course> courses;
    // Type 3, a good response: what the device step did.
    std::optional<DatabaseWrite> database;

    // The transfer has ended well: the main button becomes the Close button.
    bool endsWithClose() const { return outcome == DownloadOutcome::CoursesDownloaded; }
    // Something failed on the way: the fetch, a local file, the course database or
    // the device step.
    bool failed() const { return failure.has_value() || (database && database->failure); }
};

} // namespace update
