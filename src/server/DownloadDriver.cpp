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

// Marks the session busy for the length of a run, whichever way the run ends.
class RunningOperation {
public:
    explicit RunningOperation(base::Session &session)
        : session_(session)
    {
        session_.operationRunning = true;
    }
    ~RunningOperation() { session_.operationRunning = false; }
    RunningOperation(const RunningOperation &) = delete;
    RunningOperation &operator=(const RunningOperation &) = delete;

private:
    base::Session &session_;
};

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

void DownloadDriver::DownloadData(const WindowRequest &request)
{
    base::Session &session = seams_.session;
    // A click that arrives while a run gives turns must not start a second run on
    // the same temporary files.
    if (session.operationRunning)
        return;
    const RunningOperation running(session);

    seams_.turn();
    session.blnProceed = true;
    if (seams_.focusMainWindow)
        seams_.focusMainWindow();
    const QString rawPath = workspace::rawResponsePath(session);
    const QString cleanedPath = workspace::cleanedResponsePath(session);
    const QByteArray query = BuildQuery(session, request, endpoint_.requestSecret);
    seams_.status.setFontSize(kConnectingFontSize);
    seams_.status.setAlignment(base::TextAlignment::Center);
    seams_.status.setCaption(i18n::connectingStatus(session.intLanguage));

    if (!fetchResponse(rawPath, query))
        seams_.status.setCaption(i18n::pick(i18n::kDownloadFailed, session.intLanguage));

    const JudgedResponse judged = cleanAndJudge(rawPath, cleanedPath);
    if (!judged.good)
        return;
    if (request.intRequestType == 3 && refuseCourseDatabase(judged, cleanedPath))
        return;
    if (consumeResponse(request.intRequestType, cleanedPath))
        showOutcome(request.intRequestType);
}

bool DownloadDriver::fetchResponse(const QString &rawPath, const QByteArray &query)
{
    fetchFailureCause_.clear();
    try {
        return fetch_->FetchUrlToFile(endpoint_.url + query, rawPath);
    } catch (const base::Failure &failure) {
        fetchFailureCause_ = failure.cause();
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
        showFailure(HttpFetch::urlFailure(session.intLanguage));
    } else if (judged.start.isEmpty()) {
        seams_.messages.show(
            i18n::copyFileMessage(kEmptyDatabaseNumber, QString::fromUtf16(i18n::kEmptyCourseDatabase)), {},
            base::MessageIcon::None);
    } else {
        return false;
    }
    base::LocalFile::removeQuietly(cleanedPath);
    session.blnProceed = false;
    seams_.status.setCaption(i18n::pick(i18n::kDownloadFailed, session.intLanguage));
    return true;
}

void DownloadDriver::showErrorResponse(const QString &cleanedPath)
{
    const int language = seams_.session.intLanguage;
    QString caption = i18n::pick(i18n::kErrorResponseHeading, language);
    seams_.status.setCaption(caption);
    QFile cleaned(cleanedPath);
    openForReading(cleaned);
    while (!cleaned.atEnd()) {
        QByteArray line = cleaned.readLine();
        if (line.isEmpty() && cleaned.error() != QFileDevice::NoError)
            throw base::Failure::fromFile(cleaned);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        seams_.turn();
        caption += u"\r\n"_s + Ansi::toText(line) + u"\r\n"_s;
        seams_.status.setCaption(caption);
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
            seams_.steps.storeCountryList();
        } catch (const base::Failure &) {
        }
        base::LocalFile::removeQuietly(cleanedPath);
        base::LocalFile::removeQuietly(copyPath);
        break;
    }
    case 2:
        try {
            seams_.steps.fillCourseList(cleanedPath);
        } catch (const base::Failure &failure) {
            endWithLocalFailure(failure);
            return false;
        }
        break;
    case 3:
        seams_.turn();
        try {
            seams_.steps.writeCourseDatabase(cleanedPath);
        } catch (const base::Failure &) {
            session.blnProceed = false;
        }
        try {
            base::LocalFile::remove(cleanedPath);
        } catch (const base::Failure &) {
            session.blnProceed = false;
        }
        break;
    default:
        break;
    }
    return true;
}

void DownloadDriver::showOutcome(qint16 requestType)
{
    const base::Session &session = seams_.session;
    const int language = session.intLanguage;
    if (requestType == 2) {
        seams_.status.setFontSize(kOutcomeFontSize);
        seams_.status.setCaption(i18n::pick(i18n::kCourseListReceived, language));
        return;
    }
    if (seams_.steps.transferRowCount() == 0) {
        seams_.status.setFontSize(kOutcomeFontSize);
        seams_.status.setCaption(i18n::pick(i18n::kNoCoursesSelected, language));
    } else if (session.blnProceed) {
        seams_.status.setCaption(i18n::coursesDownloadedStatus(language));
        seams_.mainButton.setCaption(i18n::pick(i18n::kCloseProgramButton, language));
        seams_.mainButton.setTag(u"Close"_s);
        seams_.mainButton.setEnabled(true);
    } else {
        seams_.status.setCaption(i18n::pick(i18n::kDeviceDisconnected, language));
    }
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
    showFailure(failure);
    seams_.session.blnProceed = false;
    seams_.status.setCaption(i18n::pick(i18n::kDownloadFailed, seams_.session.intLanguage));
}

} // namespace server
