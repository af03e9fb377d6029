#pragma once

#include "base/HandheldIdentity.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "catalogue/CountryLists.h"
#include "catalogue/CourseLists.h"
#include "server/RequestQuery.h"
#include "update/DownloadResult.h"
#include "update/UpdateSink.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace server {
class HttpFetch;
}

namespace update {

// Where a course database goes as it arrives, cleaned.
class CourseDatabaseStream {
public:
    virtual ~CourseDatabaseStream() = default;
    // False while the device is behind: the download is held back meanwhile.
    virtual bool hasRoom() const { return true; }
    // False once the device step has failed and the rest is not wanted. Throws
    // base::Failure when a local file fails.
    virtual bool write(QByteArrayView bytes) = 0;
    // The database has arrived whole: what the device step did. A stream dropped
    // before leaves nothing of the database behind.
    virtual DatabaseWrite finish() = 0;
};

// What a run hands a good response to. Every front end wires it to the course
// catalogue and the device (UpdateSteps).
class DownloadSteps {
public:
    virtual ~DownloadSteps() = default;
    // Type 1: stores the country list from the copy at copyPath.
    virtual catalogue::CountryListStore storeCountryList(const QString &copyPath) = 0;
    // Type 2: the courses of the cleaned response, listed where the front end lists
    // them. Throws base::Failure when the response cannot be read.
    virtual QList<catalogue::Course> fillCourseList(const QString &cleanedPath) = 0;
    // Type 3: writes the cleaned course database and its information file to the
    // handheld.
    virtual DatabaseWrite writeCourseDatabase(const QString &cleanedPath, const base::HandheldIdentity &handheld) = 0;
    // Type 3, once the first line has been judged good: where the cleaned database
    // goes as it arrives; length is the response's, -1 when unknown. This one keeps
    // it in the cleaned response file at cleanedPath and hands that to
    // writeCourseDatabase once it has arrived whole, then removes it.
    virtual std::unique_ptr<CourseDatabaseStream> openCourseDatabase(const base::HandheldIdentity &handheld,
                                                                     qint64 length, const QString &cleanedPath);
};

// One request of a run, as the window or the command line makes it.
struct DownloadRequest {
    server::Request request;
    // The handheld the request is for: its serial number enters the query, and a
    // course database goes into its folder.
    base::HandheldIdentity handheld;
    // The rows of the transfer list, counted when the outcome of a type 1 or type 3
    // run is decided: the window's list can change in the turns of the run.
    std::function<int()> transferRows = [] { return 0; };
};

struct Endpoint {
    QByteArray url; // ends in "?"
    QByteArray requestSecret; // enters the digest only
};

struct DriverSeams {
    // The temporary folder of the run's files, and the language of the request and
    // of the failure texts.
    const base::Session &session;
    base::Turn turn;
    UpdateSink &sink;
    DownloadSteps &steps;
    // While this says so, the fetch holds the transfer.
    std::function<bool()> held = {};
};

class DownloadDriver {
public:
    DownloadDriver(DriverSeams seams, Endpoint endpoint);
    ~DownloadDriver();
    DownloadDriver(const DownloadDriver &) = delete;
    DownloadDriver &operator=(const DownloadDriver &) = delete;

    // One exchange with the server for the request's type: the response fetched,
    // cleaned, judged and handed to its step. What happens on the way goes to the
    // sink; the result says how the run ended. The caller keeps a second run from
    // starting in the turns of this one: both would use the same temporary files.
    DownloadResult DownloadData(const DownloadRequest &request);

    // How long the server may send nothing before a fetch gives up (60 s).
    void setIdleTimeout(std::chrono::milliseconds timeout);
    // The longest answer taken (server::HttpFetch::kDefaultBodyLimit).
    void setBodyLimit(qint64 bytes);

private:
    bool fetchResponse(const QString &rawPath, const QByteArray &query);
    void downloadCourseDatabase(const DownloadRequest &request, const QByteArray &query);
    // True when a good response waits to be consumed.
    bool cleanAndJudge(bool fetched, const QString &rawPath, const QString &cleanedPath);
    void readErrorResponse(const QString &cleanedPath);
    bool consumeResponse(const DownloadRequest &request, const QString &cleanedPath);
    void storeCountryList(const QString &cleanedPath);
    void decideOutcome(const DownloadRequest &request);
    void endWith(DownloadOutcome outcome, const base::Failure &failure);

    DriverSeams seams_;
    Endpoint endpoint_;
    std::unique_ptr<server::HttpFetch> fetch_;
    // The result of the run under way.
    DownloadResult result_;
};

} // namespace update
