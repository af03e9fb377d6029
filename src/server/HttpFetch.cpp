#include "HttpFetch.h"

#include "base/LocalFile.h"
#include "i18n/ServerTexts.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace server {

using namespace Qt::Literals::StringLiterals;
using std::chrono::milliseconds;

namespace {

// The number every fetch failure carries under the French texts.
constexpr int kFrenchFailureNumber = static_cast<qint32>(0x800403E8u);
constexpr int kConnectionFailureNumber = 520;
constexpr int kUrlFailureNumber = 521;

// While a short read waits for more of the body, it hands over what has come
// after this long.
constexpr milliseconds kGatherTime{200};
constexpr qint64 kPausedReadBuffer = 64 * 1024;

bool hasResponse(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

class ProgressShown {
public:
    explicit ProgressShown(base::Progress &progress)
        : progress_(progress)
    {
    }
    ~ProgressShown()
    {
        if (started_)
            progress_.finish();
    }
    ProgressShown(const ProgressShown &) = delete;
    ProgressShown &operator=(const ProgressShown &) = delete;

    void start(qint64 total)
    {
        started_ = true;
        progress_.start(total);
    }
    void advance(qint64 done) { progress_.advance(done); }

private:
    base::Progress &progress_;
    bool started_ = false;
};

milliseconds elapsedOf(const QElapsedTimer &timer)
{
    return milliseconds(timer.elapsed());
}

} // namespace

// Aborts a reply that is still running and hands it to the event loop for
// deletion: a turn may still deliver its signals.
class ReplyHolder {
public:
    ReplyHolder() = default;
    ~ReplyHolder() { release(); }
    ReplyHolder(const ReplyHolder &) = delete;
    ReplyHolder &operator=(const ReplyHolder &) = delete;

    void hold(QNetworkReply *reply)
    {
        release();
        reply_ = reply;
    }

private:
    void release()
    {
        if (!reply_)
            return;
        if (!reply_->isFinished())
            reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }

    QPointer<QNetworkReply> reply_;
};

HttpFetch::HttpFetch(base::Session &session, base::Turn turn, base::Progress &progress)
    : session_(session)
    , turn_(std::move(turn))
    , progress_(progress)
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

HttpFetch::~HttpFetch() = default;

void HttpFetch::setIdleTimeout(milliseconds timeout)
{
    idleTimeout_ = std::max(timeout, milliseconds(1));
}

base::Failure HttpFetch::connectionFailure(int language)
{
    return base::Failure(language == i18n::Language::French ? kFrenchFailureNumber : kConnectionFailureNumber,
                         i18n::pick(i18n::kConnectionFailure, language));
}

base::Failure HttpFetch::urlFailure(int language)
{
    return base::Failure(language == i18n::Language::French ? kFrenchFailureNumber : kUrlFailureNumber,
                         i18n::pick(i18n::kUrlFailure, language));
}

bool HttpFetch::isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<QUrl> HttpFetch::redirectTarget(const QUrl &from, const QByteArray &location)
{
    const QByteArray trimmed = location.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl relative = QUrl::fromEncoded(trimmed, QUrl::StrictMode);
    if (!relative.isValid())
        return std::nullopt;
    QUrl target = from.resolved(relative);
    target.setFragment(QString());
    const QString scheme = target.scheme().toLower();
    if ((scheme != u"http"_s && scheme != u"https"_s) || target.host().isEmpty())
        return std::nullopt;
    // A redirect never leaves an encrypted connection for a plain one.
    if (from.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 && scheme == u"http"_s)
        return std::nullopt;
    return target;
}

bool HttpFetch::FetchUrlToFile(const QByteArray &url, const QString &path)
{
    turn_();
    if (!manager_)
        manager_ = std::make_unique<QNetworkAccessManager>();
    contentType_.clear();

    turn_();
    const QUrl target = QUrl::fromEncoded(url, QUrl::StrictMode);
    if (!target.isValid() || target.scheme().isEmpty())
        throw urlFailure(session_.intLanguage);

    ReplyHolder holder;
    QNetworkReply *reply = followRedirects(target, holder);
    // Only a successful answer is the server's response; an error page, a redirect
    // that was not followed or a proxy's refusal is no answer at all.
    if (!isSuccess(statusOf(reply)))
        throw urlFailure(session_.intLanguage);
    contentType_ = reply->rawHeader("Content-Type"_ba);

    base::LocalFile::removeQuietly(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw base::Failure::fromFile(file);
    turn_();

    ProgressShown progress(progress_);
    bool lengthKnown = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    progress.start(lengthKnown ? length : -1);

    char buffer[kChunkSize];
    qint64 written = 0;
    for (;;) {
        turn_();
        if (!session_.blnProceed) {
            reply->setReadBufferSize(kPausedReadBuffer);
            pauseWhileHeld();
            if (session_.blnProceed)
                reply->setReadBufferSize(0);
            continue;
        }
        const qint64 count = readChunk(reply, buffer);
        turn_();
        if (count <= 0)
            break;
        if (file.write(buffer, count) != count)
            throw base::Failure::fromFile(file);
        written += count;
        progress.advance(written);
    }

    if (!file.flush())
        throw base::Failure::fromFile(file);
    file.close();
    // A body that broke off is no response: the transfer failed (QtNetwork's
    // error, which also marks most chunked bodies that lost their end), or the
    // connection closed before the announced length arrived.
    if (reply->error() != QNetworkReply::NoError || (lengthKnown && written != length))
        throw urlFailure(session_.intLanguage);
    turn_();
    return true;
}

QNetworkReply *HttpFetch::startRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, u"Corvane Ride Golf"_s);
    request.setRawHeader("Pragma"_ba, "no-cache"_ba);
    request.setRawHeader("Cache-Control"_ba, "no-cache"_ba);
    // Asking for the body as it is keeps it byte for byte: no transparent decoding.
    request.setRawHeader("Accept-Encoding"_ba, "identity"_ba);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Redirects are followed below, so that every hop carries the headers above
    // and is checked by the same rules.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QNetworkReply *reply = manager_->get(request);
    // A bounded read buffer makes QtNetwork's transfer stall between refills, up to
    // seconds at a time; the read loop takes the body as fast as it arrives, so
    // the buffer stays small without a bound. A paused transfer gets a small one,
    // which holds the server back instead of filling memory.
    reply->setReadBufferSize(0);
    return reply;
}

// The reply whose headers are the final answer, after at most kMaxRedirects
// redirects. A loop, one hop too many or a redirect that cannot be followed is the
// URL failure.
QNetworkReply *HttpFetch::followRedirects(const QUrl &start, ReplyHolder &holder)
{
    QUrl current = start;
    QList<QUrl> visited{current};
    for (;;) {
        QNetworkReply *reply = startRequest(current);
        holder.hold(reply);
        waitForHeaders(reply);
        turn_();
        if (!hasResponse(reply))
            throw urlFailure(session_.intLanguage);
        if (!isRedirectStatus(statusOf(reply)))
            return reply;
        const std::optional<QUrl> next = redirectTarget(current, reply->rawHeader("Location"_ba));
        if (!next || visited.contains(*next) || visited.size() > kMaxRedirects)
            throw urlFailure(session_.intLanguage);
        visited.append(*next);
        current = *next;
    }
}

void HttpFetch::waitForHeaders(QNetworkReply *reply)
{
    QElapsedTimer idle;
    idle.start();
    while (!hasResponse(reply) && !reply->isFinished()) {
        const milliseconds left = idleTimeout_ - elapsedOf(idle);
        if (left <= milliseconds(0)) {
            // No answer at all: the request fails like an unreachable server.
            reply->abort();
            return;
        }
        waitForNetwork(reply, std::min(left, kTurnInterval));
        turn_();
    }
}

// One read of at most a chunk: like a blocking read, it waits for a full chunk or
// the end of the body, but hands over what has come once the body pauses, so a
// slow body still reaches the file as it arrives. 0 at the end of the body; a body
// that sends nothing for the idle time-out is the URL failure.
qint64 HttpFetch::readChunk(QNetworkReply *reply, char *buffer)
{
    const milliseconds gather = std::min(kGatherTime, idleTimeout_ / 2);
    QElapsedTimer sinceByte;
    sinceByte.start();
    QElapsedTimer gathering;
    qint64 seen = reply->bytesAvailable();
    if (seen > 0)
        gathering.start();

    for (;;) {
        const qint64 available = reply->bytesAvailable();
        if (available >= kChunkSize || reply->isFinished())
            break;
        if (available > seen) {
            seen = available;
            sinceByte.restart();
            if (!gathering.isValid())
                gathering.start();
        }
        if (available > 0 && elapsedOf(gathering) >= gather)
            break;
        const milliseconds idleLeft = idleTimeout_ - elapsedOf(sinceByte);
        if (idleLeft <= milliseconds(0))
            throw urlFailure(session_.intLanguage);
        milliseconds limit = std::min(idleLeft, kTurnInterval);
        if (available > 0)
            limit = std::min(limit, gather - elapsedOf(gathering));
        waitForNetwork(reply, std::max(limit, milliseconds(1)));
        turn_();
    }
    return reply->read(buffer, kChunkSize);
}

// Lets the network run until the reply signals or the limit passes. The limit is
// short: clicks and keys wait for the turn that follows, where the window handles
// them.
void HttpFetch::waitForNetwork(QNetworkReply *reply, milliseconds limit)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(limit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void HttpFetch::pauseWhileHeld()
{
    QEventLoop loop;
    QTimer::singleShot(kTurnInterval, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace server
