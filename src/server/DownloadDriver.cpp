#include "DownloadDriver.h"

#include "base/Ansi.h"
#include "base/LocalFile.h"
#include "i18n/DeviceTexts.h"
#include "i18n/ServerTexts.h"
#include "server/HttpFetch.h"
#include "server/RequestQuery.h"
#include "server/ResponseCleaning.h"
#include "workspace/TempFolder.h"

#include <QFile>

#include <algorithm>

namespace server {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kConnectingFontSize = 10;
constexpr double kOutcomeFontSize = 9;
constexpr qint64 kReadBlock = 64 * 1024;
// What the judging keeps of the start of the cleaned response.
constexpr qint64 kStartLength = 16;
// The number the copy message carries for a course database with nothing in it.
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
    , fetch_(std::make_unique<HttpFetch>(seams_.session, seams_.turn, seams_.progress))
{
}

DownloadDriver::~DownloadDriver() = default;

void DownloadDriver::setIdleTimeout(std::chrono::milliseconds timeout)
{
    fetch_->setIdleTimeout(timeout);
}

DownloadResult DownloadDriver::DownloadData(const WindowRequest &request)
{
    result_ = DownloadResult();
    base::Session &session = seams_.session;
    seams_.turn();
    session.blnProceed = true;
    if (seams_.focusMainWindow)
        seams_.focusMainWindow();
    const QString rawPath = workspace::rawResponsePath(session);
    const QString cleanedPath = workspace::cleanedResponsePath(session);
    const QByteArray query = BuildQuery(session, request, endpoint_.requestSecret);
    seams_.status.setFontSize(kConnectingFontSize);
    seams_.status.setAlignment(base::TextAlignment::Center);
    showStatus(i18n::connectingStatus(session.intLanguage));

    if (!fetchResponse(rawPath, query))
        showStatus(i18n::pick(i18n::kDownloadFailed, session.intLanguage));

    const JudgedResponse judged = cleanAndJudge(rawPath, cleanedPath);
    if (!judged.good)
        return std::move(result_);
    if (request.intRequestType == 3 && refuseCourseDatabase(judged, cleanedPath))
        return std::move(result_);
    if (consumeResponse(request.intRequestType, cleanedPath))
        showOutcome(request);
    return std::move(result_);
}

// False when the fetch failed; its failure has been shown.
bool DownloadDriver::fetchResponse(const QString &rawPath, const QByteArray &query)
{
    try {
        fetch_->FetchUrlToFile(endpoint_.url + query, rawPath);
        return true;
    } catch (const base::Failure &failure) {
        result_.outcome = DownloadOutcome::FetchFailed;
        result_.failure = failure;
        showFailure(failure);
        seams_.session.blnProceed = false;
        return false;
    }
}

// Writes the cleaned response and, for an error response, shows it. The result is
// good when a good response waits to be consumed.
DownloadDriver::JudgedResponse DownloadDriver::cleanAndJudge(const QString &rawPath, const QString &cleanedPath)
{
    base::Session &session = seams_.session;
    JudgedResponse judged;
    try {
        seams_.turn();
        if (session.blnProceed) {
            base::LocalFile::removeQuietly(cleanedPath);
            cleanResponseFile(rawPath, cleanedPath, seams_.turn);
            base::LocalFile::remove(rawPath);
        }

        seams_.turn();
        if (!session.blnProceed)
            return judged;

        ErrorLineScan scan;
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
            showErrorResponse(cleanedPath);
            return judged;
        }
        judged.good = true;
        return judged;
    } catch (const base::Failure &failure) {
        endWithLocalFailure(failure);
        return judged;
    }
}

// A course database that is a web page (a proxy's or a hotel network's login
// page) or that holds nothing never reaches the device: the old pair stays. True
// when the run has ended here.
bool DownloadDriver::refuseCourseDatabase(const JudgedResponse &judged, const QString &cleanedPath)
{
    base::Session &session = seams_.session;
    // The cleaned response starts with the first line that is not blank.
    const bool webPage = isHtmlContentType(fetch_->responseContentType()) || judged.start.startsWith('<');
    if (webPage) {
        result_.failure = HttpFetch::urlFailure(session.intLanguage);
        showFailure(*result_.failure);
    } else if (judged.start.isEmpty()) {
        result_.failure = base::Failure(kEmptyDatabaseNumber, QString::fromUtf16(i18n::kEmptyCourseDatabase));
        seams_.messages.show(i18n::copyFileMessage(result_.failure->number(), result_.failure->description()), {},
                             base::MessageIcon::None);
    } else {
        return false;
    }
    result_.outcome = DownloadOutcome::DatabaseRefused;
    base::LocalFile::removeQuietly(cleanedPath);
    session.blnProceed = false;
    showStatus(i18n::pick(i18n::kDownloadFailed, session.intLanguage));
    return true;
}

void DownloadDriver::showErrorResponse(const QString &cleanedPath)
{
    const int language = seams_.session.intLanguage;
    result_.outcome = DownloadOutcome::ErrorResponse;
    QString caption = i18n::pick(i18n::kErrorResponseHeading, language);
    showStatus(caption);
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
        caption += u"\r\n"_s + result_.errorLines.last() + u"\r\n"_s;
        showStatus(caption);
    }
    cleaned.close();
    seams_.turn();
}

// False when a local failure has ended the run.
bool DownloadDriver::consumeResponse(qint16 requestType, const QString &cleanedPath)
{
    base::Session &session = seams_.session;
    switch (requestType) {
    case 1: {
        seams_.turn();
        const QString copyPath = session.strTempFolder + session.strCountyFile;
        // What the store keeps of the list stays; every failure here is passed over.
        base::LocalFile::removeQuietly(copyPath);
        copyRegularFile(cleanedPath, copyPath);
        try {
            result_.countryList = seams_.steps.storeCountryList();
        } catch (const base::Failure &failure) {
            result_.countryList
                = catalogue::CountryListStore{catalogue::CountryListStore::Outcome::NotStoredWhole, failure, {}};
        }
        base::LocalFile::removeQuietly(cleanedPath);
        base::LocalFile::removeQuietly(copyPath);
        break;
    }
    case 2:
        try {
            result_.courses = seams_.steps.fillCourseList(cleanedPath);
        } catch (const base::Failure &failure) {
            endWithLocalFailure(failure);
            return false;
        }
        break;
    case 3: {
        seams_.turn();
        DatabaseWrite &database = result_.database.emplace();
        try {
            database = seams_.steps.writeCourseDatabase(cleanedPath);
        } catch (const base::Failure &failure) {
            database.failure = failure;
        }
        if (database.failure)
            session.blnProceed = false;
        try {
            base::LocalFile::remove(cleanedPath);
        } catch (const base::Failure &) {
            session.blnProceed = false;
        }
        break;
    }
    default:
        break;
    }
    return true;
}

void DownloadDriver::showOutcome(const WindowRequest &request)
{
    const base::Session &session = seams_.session;
    const int language = session.intLanguage;
    if (request.intRequestType == 2) {
        result_.outcome = DownloadOutcome::CourseListReceived;
        seams_.status.setFontSize(kOutcomeFontSize);
        showStatus(i18n::pick(i18n::kCourseListReceived, language));
        return;
    }
    if (!request.transferRows || request.transferRows() == 0) {
        result_.outcome = DownloadOutcome::NoCoursesSelected;
        seams_.status.setFontSize(kOutcomeFontSize);
        showStatus(i18n::pick(i18n::kNoCoursesSelected, language));
    } else if (session.blnProceed) {
        // The main button becomes the Close button: the caller turns it.
        result_.outcome = DownloadOutcome::CoursesDownloaded;
        showStatus(i18n::coursesDownloadedStatus(language));
    } else {
        result_.outcome = DownloadOutcome::DeviceDisconnected;
        showStatus(i18n::pick(i18n::kDeviceDisconnected, language));
    }
}

void DownloadDriver::showStatus(const QString &caption)
{
    result_.status = caption;
    seams_.status.setCaption(caption);
}

void DownloadDriver::showFailure(const base::Failure &failure)
{
    seams_.messages.show(QString::number(failure.number()) + u' ' + failure.description(),
                         i18n::pick(i18n::kDownloadErrorTitle, seams_.session.intLanguage),
                         base::MessageIcon::Critical);
}

// A local file that cannot be read or written ends the run: the user learns why,
// and the status no longer says that the download is under way.
void DownloadDriver::endWithLocalFailure(const base::Failure &failure)
{
    result_.outcome = DownloadOutcome::LocalFailure;
    result_.failure = failure;
    result_.errorLines.clear();
    showFailure(failure);
    seams_.session.blnProceed = false;
    showStatus(i18n::pick(i18n::kDownloadFailed, seams_.session.intLanguage));
}

} // namespace server
