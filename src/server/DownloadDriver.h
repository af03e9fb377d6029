#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "catalogue/CountryLists.h"
#include "catalogue/CourseLists.h"
#include "device/DeviceLink.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace server {

class HttpFetch;

// What the device step of a course-database run did.
struct DatabaseWrite {
    // The failure that ended the device step; the run then tells that the handheld
    // has been disconnected.
    std::optional<base::Failure> failure;
    // What the device link did: whether the pair was written, its state after the
    // step, golf.inf as written, the backup copy. Empty without a device.
    std::optional<device::InstallResult> install;
};

// What a run hands a good response to. Every front end wires it to the course
// catalogue and the device link. A step tells what it did in its result; a failure
// that the owner must see it shows itself.
class DownloadSteps {
public:
    virtual ~DownloadSteps() = default;
    // Type 1: stores the country list from the copy at strTempFolder + strCountyFile.
    virtual catalogue::CountryListStore storeCountryList() = 0;
    // Type 2: the courses of the cleaned response, listed where the front end lists
    // them. Throws base::Failure when the response cannot be read.
    virtual QList<catalogue::Course> fillCourseList(const QString &cleanedPath) = 0;
    // Type 3: writes the cleaned course database and its information file to the
    // device.
    virtual DatabaseWrite writeCourseDatabase(const QString &cleanedPath) = 0;
};

// The window state a run reads.
struct WindowRequest {
    qint16 intRequestType = 0;
    qint16 intCountyId = 0;
    QByteArray strCourseIds;
    // The rows of the transfer list, counted when the outcome of a type 1 or type 3
    // run is shown: the window's list can change in the turns of the run.
    std::function<int()> transferRows = [] { return 0; };
};

struct Endpoint {
    QByteArray url; // ends in "?"
    QByteArray requestSecret; // enters the digest only
};

struct DriverSeams {
    base::Session &session;
    base::Turn turn;
    base::MessageBoxes &messages;
    base::StatusLabel &status;
    base::Progress &progress;
    DownloadSteps &steps;
    std::function<void()> focusMainWindow;
};

// How a run ended, as its status text tells the owner.
enum class DownloadOutcome {
    // The fetch failed: its message box, then the download-failure text.
    FetchFailed,
    // A local file could not be read or written: its message box, then the
    // download-failure text.
    LocalFailure,
    // The server answered with an error: its heading and lines.
    ErrorResponse,
    // Type 3: a web page or nothing at all instead of a course database; its message
    // box, then the download-failure text. The device keeps its old pair.
    DatabaseRefused,
    // Type 2: the course list was received.
    CourseListReceived,
    // Type 1 or 3 with an empty transfer list: the owner is asked to choose courses.
    NoCoursesSelected,
    // Type 1 or 3 with courses, ended well: the main button becomes Close.
    CoursesDownloaded,
    // Type 1 or 3 with courses, after a failed device step.
    DeviceDisconnected,
};

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::FetchFailed;
    // The failure that the run showed in its message box: the fetch's (with its
    // technical cause), a local file's, or the refusal of a course database.
    std::optional<base::Failure> failure;
    // The status text the run ended with.
    QString status;
    // The cleaned lines of an error response, as shown.
    QStringList errorLines;
    // Type 1, a good response: what became of the country list.
    std::optional<catalogue::CountryListStore> countryList;
    // Type 2, a good response: the courses received.
    QList<catalogue::Course> courses;
    // Type 3, a good response: what the device step did.
    std::optional<DatabaseWrite> database;

    // The transfer has ended well: the main button becomes the Close button.
    bool endsWithClose() const { return outcome == DownloadOutcome::CoursesDownloaded; }
};

class DownloadDriver {
public:
    DownloadDriver(DriverSeams seams, Endpoint endpoint);
    ~DownloadDriver();
    DownloadDriver(const DownloadDriver &) = delete;
    DownloadDriver &operator=(const DownloadDriver &) = delete;

    // One exchange with the server for request.intRequestType, its outcome shown in
    // the status label and returned. The caller keeps a second run from starting in
    // the turns of this one: both would use the same temporary files.
    DownloadResult DownloadData(const WindowRequest &request);

    // How long the server may send nothing before a fetch gives up (60 s).
    void setIdleTimeout(std::chrono::milliseconds timeout);

private:
    struct JudgedResponse {
        bool good = false; // a response to consume, not an error response
        QByteArray start; // the first bytes of the cleaned response
    };

    bool fetchResponse(const QString &rawPath, const QByteArray &query);
    JudgedResponse cleanAndJudge(const QString &rawPath, const QString &cleanedPath);
    bool refuseCourseDatabase(const JudgedResponse &judged, const QString &cleanedPath);
    void showErrorResponse(const QString &cleanedPath);
    bool consumeResponse(qint16 requestType, const QString &cleanedPath);
    void showOutcome(const WindowRequest &request);
    void showStatus(const QString &caption);
    void showFailure(const base::Failure &failure);
    void endWithLocalFailure(const base::Failure &failure);

    DriverSeams seams_;
    Endpoint endpoint_;
    std::unique_ptr<HttpFetch> fetch_;
    // The result of the run under way.
    DownloadResult result_;
};

} // namespace server
