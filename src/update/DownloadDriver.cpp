#include "DownloadDriver.h"

#include "base/Ansi.h"
#include "base/LocalFile.h"
#include "i18n/ServerTexts.h"
#include "server/HttpFetch.h"
#include "server/ResponseCleaning.h"
#include "workspace/TempFolder.h"

#include <QFile>

#include <algorithm>

namespace update {

using namespace Qt::Literals::StringLiterals;
using server::RequestType;

namespace {

constexpr qint64 kReadBlock = 64 * 1024;
// What the judging keeps of the start of the cleaned response.
constexpr qint64 kStartLength = 16;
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

bool isHtmlContentType(const QByteArray &contentType)
{
    const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
    return mediaType == "text/html"_ba;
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

    const bool fetched = fetchResponse(rawPath, query);
    const JudgedResponse judged = cleanAndJudge(fetched, rawPath, cleanedPath);
    if (!judged.good)
        return std::move(result_);
    if (request.request.intRequestType == RequestType::CourseDatabase && refuseCourseDatabase(judged, cleanedPath))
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

// Writes the cleaned response and, for an error response, reads it to the sink. The
// result is good when a good response waits to be consumed.
DownloadDriver::JudgedResponse DownloadDriver::cleanAndJudge(bool fetched, const QString &rawPath,
                                                             const QString &cleanedPath)
{
    JudgedResponse judged;
    try {
        seams_.turn();
        if (fetched) {
            base::LocalFile::removeQuietly(cleanedPath);
            server::cleanResponseFile(rawPath, cleanedPath, seams_.turn);
            base::LocalFile::remove(rawPath);
        }

        seams_.turn();
        if (!fetched)
            return judged;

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
                if (judged.start.isEmpty())
                    judged.start = block.left(std::min<qint64>(count, kStartLength));
                scan.feed(QByteArrayView(block.constData(), count));
            }
        }
        if (scan.isErrorResponse()) {
            readErrorResponse(cleanedPath);
            return judged;
        }
        judged.good = true;
        return judged;
    } catch (const base::Failure &failure) {
        endWith(DownloadOutcome::LocalFailure, failure);
        return judged;
    }
}

// A course database that is a web page (a proxy's or a hotel network's login
// page) or that holds nothing never reaches the device: the old pair stays. True
// when the run has ended here.
bool DownloadDriver::refuseCourseDatabase(const JudgedResponse &judged, const QString &cleanedPath)
{
    // The cleaned response starts with the first line that is not blank.
    const bool webPage = isHtmlContentType(fetch_->responseContentType()) || judged.start.startsWith('<');
    if (!webPage && !judged.start.isEmpty())
        return false;
    base::LocalFile::removeQuietly(cleanedPath);
    if (webPage)
        endWith(DownloadOutcome::CourseDatabaseIsAPage, server::HttpFetch::urlFailure(seams_.session.intLanguage));
    else
        endWith(DownloadOutcome::CourseDatabaseEmpty,
                base::Failure(kEmptyDatabaseNumber, QString::fromUtf16(i18n::kEmptyCourseDatabase)));
    return true;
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
        writeCourseDatabase(request, cleanedPath);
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

void DownloadDriver::writeCourseDatabase(const DownloadRequest &request, const QString &cleanedPath)
{
    seams_.turn();
    DatabaseWrite &database = result_.database.emplace();
    try {
        database = seams_.steps.writeCourseDatabase(cleanedPath, request.handheld);
    } catch (const base::Failure &failure) {
        database.failure = failure;
    }
    try {
        base::LocalFile::remove(cleanedPath);
    } catch (const base::Failure &failure) {
        if (!database.failure)
            database.failure = failure;
    }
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
