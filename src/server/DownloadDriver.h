#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "base/Turn.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace server {

class HttpFetch;

// What a run hands a good response to. The main window wires it to the course
// catalogue and the device link.
class DownloadSteps {
public:
    virtual ~DownloadSteps() = default;
    // Type 1: stores the country list from the copy at strTempFolder + strCountyFile.
    virtual void storeCountryList() = 0;
    // Type 2: fills the course list from the cleaned response.
    virtual void fillCourseList(const QString &cleanedPath) = 0;
    // Type 3: writes the cleaned course database and its information file to the
    // device. Throws base::Failure when a device step fails.
    virtual void writeCourseDatabase(const QString &cleanedPath) = 0;
    // Rows of the transfer list, for the outcome text.
    virtual int transferRowCount() = 0;
};

// The window state a run reads.
struct WindowRequest {
    qint16 intRequestType = 0;
    qint16 intCountyId = 0;
    QByteArray strCourseIds;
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
    base::MainButton &mainButton;
    base::Progress &progress;
    DownloadSteps &steps;
    std::function<void()> focusMainWindow;
};

class DownloadDriver {
public:
    DownloadDriver(DriverSeams seams, Endpoint endpoint);
    ~DownloadDriver();
    DownloadDriver(const DownloadDriver &) = delete;
    DownloadDriver &operator=(const DownloadDriver &) = delete;

    // One exchange with the server for request.intRequestType, its outcome shown in
    // the status label. Ignored while another run is going on.
    void DownloadData(const WindowRequest &request);

    // How long the server may send nothing before a fetch gives up (60 s).
    void setIdleTimeout(std::chrono::milliseconds timeout);

    // The technical cause of the last run's failed fetch (libcurl's error text or
    // the status the server answered with); empty when the fetch did not fail.
    const QString &fetchFailureCause() const { return fetchFailureCause_; }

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
    void showOutcome(qint16 requestType);
    void showFailure(const base::Failure &failure);
    void endWithLocalFailure(const base::Failure &failure);

    DriverSeams seams_;
    Endpoint endpoint_;
    std::unique_ptr<HttpFetch> fetch_;
    QString fetchFailureCause_;
};

} // namespace server
