#pragma once

#include "base/Failure.h"
#include "base/HandheldIdentity.h"
#include "base/Turn.h"
#include "server/HttpFetch.h"
#include "server/ResponseCleaning.h"
#include "update/DownloadDriver.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

namespace update {

// The course database on its one way from the server: cleaned as it arrives, its
// first line held back until it is judged, then written where it belongs. An error
// response goes to the cleaned response file, whose lines the run shows; a web page
// or an empty answer goes nowhere; a good database goes to the steps' stream, and
// so onto the handheld, without a copy on this PC.
class DatabaseDownload : public server::BodySink {
public:
    enum class Kind { Undecided, ErrorResponse, WebPage, Empty, Database };

    // A local file failed while the body was taken in.
    struct LocalStop {
        base::Failure failure;
    };
    // The device step has failed: the rest of the body is not wanted.
    struct DeviceStop { };

    struct Parts {
        DownloadSteps &steps;
        base::HandheldIdentity handheld;
        QString rawPath;
        QString cleanedPath;
        // The Content-Type of the answer, known once its head has come.
        std::function<QByteArray()> contentType;
        // Given as each raw line begins.
        base::Turn turn;
    };

    explicit DatabaseDownload(Parts parts);

    void begin(qint64 length) override;
    bool ready() override;
    void write(QByteArrayView bytes) override;
    void end() override;

    Kind kind() const { return kind_; }
    // The device step's account, once the database has arrived whole.
    DatabaseWrite finish();
    // The download failed: nothing of it stays (the stream is dropped, a part of an
    // error response removed).
    void abandon();

private:
    void cleaned(QByteArrayView bytes);
    void judge();
    void writeErrorResponse(QByteArrayView bytes);

    Parts parts_;
    server::ResponseCleaner cleaner_;
    server::ErrorLineScan scan_;
    qint64 length_ = -1;
    Kind kind_ = Kind::Undecided;
    QByteArray held_;
    QFile errorResponse_;
    std::unique_ptr<CourseDatabaseStream> stream_;
    bool deviceStopped_ = false;
};

} // namespace update
