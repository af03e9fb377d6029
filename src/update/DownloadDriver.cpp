#include "DownloadDriver.h"

#include "base/Ansi.h"
#include "base/LocalFile.h"
#include "i18n/ServerTexts.h"
#include "server/HttpFetch.h"
#include "server/ResponseCleaning.h"
#include "update/DatabaseDownload.h"
#include "workspace/TempFolder.h"

#include <QFile>

#include <algorithm>

namespace update {

using namespace Qt::Literals::StringLiterals;
using server::RequestType;

namespace {

constexpr qint64 kReadBlock = 64 * 1024;
// The number the failure of a course database with nothing in it carries.
constexpr int kEmptyDatabaseNumber = 13;

void openForReading(QFile &file)
{
    base::LocalFile::openRegular(file, QIODevice::ReadOnly);
}

// Copies a file as QFile::copy does (never over an existing target), opening only
// regular files, so that a FIFO at either name cannot hold the run. A copy that
// fails part way is removed.
bool copyRegularFile(const QString &source, const QString &target)
{
    QFile from(source);
    QFile to(target);
    try {
        base::LocalFile::openRegular(from, QIODevice::ReadOnly);
        base::LocalFile::openRegular(to, QIODevice::WriteOnly | QIODevice::NewOnly);
    } catch (const base::Failure &) {
        return false;
    }
    QByteArray block(kReadBlock, Qt::Uninitialized);
    qint64 count = 0;
    while ((count = from.read(block.data(), block.size())) > 0) {
        if (to.write(block.constData(), count) != count)
            break;
    }
    if (count == 0 && to.flush()) {
        to.close();
        if (to.error() == QFileDevice::NoError)
            return true;
    }
    to.close();
    base::LocalFile::removeQuietly(target);
    return false;
}

} // namespace

DownloadDriver::DownloadDriver(DriverSeams seams, Endpoint endpoint)
    : seams_(std::move(seams))
    , endpoint_(std::move(endpoint))
    , fetch_(std::make_unique<server::HttpFetch>(
          seams_.turn, seams_.sink, [&session = seams_.session] { return int(session.intLanguage); }, seams_.held))
{
}

DownloadDriver::~DownloadDriver() = default;

void DownloadDriver::setIdleTimeout(std::chrono::milliseconds timeout)
{
    fetch_->setIdleTimeout(timeout);
}

void DownloadDriver::setBodyLimit(qint64 bytes)
{
    fetch_->setBodyLimit(bytes);
}

DownloadResult DownloadDriver::DownloadData(const DownloadRequest &request)
{
    result_ = DownloadResult();
    const base::Session &session = seams_.session;
    seams_.turn();
    const QString rawPath = workspace::rawResponsePath(session);
    const QString cleanedPath = workspace::cleanedResponsePath(session);
    const QByteArray query
        = server::BuildQuery(request.request, request.handheld, session.intLanguage, endpoint_.requestSecret);
    seams_.sink.downloadStarted(request.request.intRequestType);

    if (request.request.intRequestType == RequestType::CourseDatabase) {
        downloadCourseDatabase(request, query);
        return std::move(result_);
    }
    const bool fetched = fetchResponse(rawPath, query);
    if (!cleanAndJudge(fetched, rawPath, cleanedPath))
        return std::move(result_);
    if (consumeResponse(request, cleanedPath))
        decideOutcome(request);
    return std::move(result_);
}

// False when the fetch failed; the sink has been told.
bool DownloadDriver::fetchResponse(const QString &rawPath, const QByteArray &query)
{
    try {
        fetch_->FetchUrlToFile(endpoint_.url + query, rawPath);
        return true;
    } catch (const base::Failure &failure) {
        endWith(DownloadOutcome::FetchFailed, failure);
        return false;
    }
}

// The course database flows once: cleaned as it arrives and, once its first line is
// judged good, written onto the handheld as it comes. Only an error response leaves
// a file on this PC, the cleaned response whose lines are shown.
void DownloadDriver::downloadCourseDatabase(const DownloadRequest &request, const QByteArray &query)
{
    const base::Session &session = seams_.session;
    const QString cleanedPath = workspace::cleanedResponsePath(session);
    DatabaseDownload download({seams_.steps, request.handheld, workspace::rawResponsePath(session), cleanedPath,
                               [this] { return fetch_->responseContentType(); }, seams_.turn});
    try {
        try {
            fetch_->FetchUrlToSink(endpoint_.url + query, download);
        } catch (const DatabaseDownload::DeviceStop &) {
            // The device step has failed; the rest of the database is not wanted, and
            // the step's account follows.
        }
    } catch (const DatabaseDownload::LocalStop &stop) {
        download.abandon();
        endWith(DownloadOutcome::LocalFailure, stop.failure);
        return;
    } catch (const base::Failure &failure) {
        download.abandon();
        endWith(DownloadOutcome::FetchFailed, failure);
        return;
    }

    seams_.turn();
    switch (download.kind()) {
    case DatabaseDownload::Kind::ErrorResponse:
        try {
            readErrorResponse(cleanedPath);
        } catch (const base::Failure &failure) {
            endWith(DownloadOutcome::LocalFailure, failure);
        }
        return;
    case DatabaseDownload::Kind::WebPage:
        base::LocalFile::removeQuietly(cleanedPath);
        endWith(DownloadOutcome::CourseDatabaseIsAPage, server::HttpFetch::urlFailure(session.intLanguage));
        return;
    case DatabaseDownload::Kind::Undecided:
    case DatabaseDownload::Kind::Empty:
        base::LocalFile::removeQuietly(cleanedPath);
        endWith(DownloadOutcome::CourseDatabaseEmpty,
                base::Failure(kEmptyDatabaseNumber, QString::fromUtf16(i18n::kEmptyCourseDatabase)));
        return;
    case DatabaseDownload::Kind::Database:
        break;
    }

    seams_.turn();
    try {
        result_.database = download.finish();
    } catch (const DatabaseDownload::LocalStop &stop) {
        endWith(DownloadOutcome::LocalFailure, stop.failure);
        return;
    }
    decideOutcome(request);
}

// Writes the cleaned response and, for an error response, reads it to the sink. The
// result is good when a good response waits to be consumed.
bool DownloadDriver::cleanAndJudge(bool fetched, const QString &rawPath, const QString &cleanedPath)
{
    try {
        seams_.turn();
        if (fetched) {
            base::LocalFile::removeQuietly(cleanedPath);
            server::cleanResponseFile(rawPath, cleanedPath, seams_.turn);
            base::LocalFile::remove(rawPath);
        }

        seams_.turn();
        if (!fetched)
            return false;

        server::ErrorLineScan scan;
        {
            QFile cleaned(cleanedPath);
            openForReading(cleaned);
            seams_.turn();
            QByteArray block(kReadBlock, Qt::Uninitialized);
            while (!scan.lineComplete()) {
                const qint64 count = cleaned.read(block.data(), block.size());
                if (count < 0)
                    throw base::Failure::fromFile(cleaned);
                if (count == 0)
                    break;
                scan.feed(QByteArrayView(block.constData(), count));
            }
        }
        if (scan.isErrorResponse()) {
            readErrorResponse(cleanedPath);
            return false;
        }
        return true;
    } catch (const base::Failure &failure) {
        endWith(DownloadOutcome::LocalFailure, failure);
        return false;
    }
}

void DownloadDriver::readErrorResponse(const QString &cleanedPath)
{
    result_.outcome = DownloadOutcome::ErrorResponse;
    seams_.sink.errorResponseStarted();
    QFile cleaned(cleanedPath);
    openForReading(cleaned);
    while (!cleaned.atEnd()) {
        QByteArray line = cleaned.readLine();
        if (line.isEmpty() && cleaned.error() != QFileDevice::NoError)
            throw base::Failure::fromFile(cleaned);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        seams_.turn();
        result_.errorLines.append(Ansi::toText(line));
        seams_.sink.errorResponseLine(result_.errorLines.last());
    }
    cleaned.close();
    seams_.turn();
}

// False when a local failure has ended the run.
bool DownloadDriver::consumeResponse(const DownloadRequest &request, const QString &cleanedPath)
{
    switch (request.request.intRequestType) {
    case RequestType::CountryList:
        storeCountryList(cleanedPath);
        return true;
    case RequestType::CourseList:
        try {
            result_.courses = seams_.steps.fillCourseList(cleanedPath);
        } catch (const base::Failure &failure) {
            endWith(DownloadOutcome::LocalFailure, failure);
            return false;
        }
        return true;
    case RequestType::CourseDatabase:
        // Handled as it arrives (downloadCourseDatabase).
        return true;
    }
    return true;
}

void DownloadDriver::storeCountryList(const QString &cleanedPath)
{
    const base::Session &session = seams_.session;
    seams_.turn();
    const QString copyPath = session.strTempFolder + session.strCountyFile;
    // What the store keeps of the list stays; every failure here is passed over.
    base::LocalFile::removeQuietly(copyPath);
    copyRegularFile(cleanedPath, copyPath);
    try {
        result_.countryList = seams_.steps.storeCountryList(copyPath);
    } catch (const base::Failure &failure) {
        result_.countryList
            = catalogue::CountryListStore{catalogue::CountryListStore::Outcome::NotStoredWhole, failure, {}, copyPath};
    }
    seams_.sink.countryListStored(*result_.countryList);
    base::LocalFile::removeQuietly(cleanedPath);
    base::LocalFile::removeQuietly(copyPath);
}

void DownloadDriver::decideOutcome(const DownloadRequest &request)
{
    if (request.request.intRequestType == RequestType::CourseList)
        result_.outcome = DownloadOutcome::CourseListReceived;
    else if (!request.transferRows || request.transferRows() == 0)
        result_.outcome = DownloadOutcome::NoCoursesSelected;
    else if (result_.database && result_.database->failure)
        result_.outcome = DownloadOutcome::DeviceDisconnected;
    else
        // The main button becomes the Close button: the caller turns it.
        result_.outcome = DownloadOutcome::CoursesDownloaded;
    seams_.sink.downloadEnded(result_);
}

// The run ends before a good response was consumed: the owner learns why, and the
// status no longer says that the download is under way.
void DownloadDriver::endWith(DownloadOutcome outcome, const base::Failure &failure)
{
    result_.outcome = outcome;
    result_.failure = failure;
    result_.errorLines.clear();
    seams_.sink.downloadFailed(result_);
}

} // namespace update
