#include "HttpFetch.h"

#include "base/LocalFile.h"
#include "i18n/ServerTexts.h"
#include "server/CurlTransfer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QRegularExpression>

#include <algorithm>

namespace server {

using namespace Qt::Literals::StringLiterals;
using std::chrono::milliseconds;

namespace {

// The number every fetch failure carries under the French texts.
constexpr int kFrenchFailureNumber = static_cast<qint32>(0x800403E8u);
constexpr int kConnectionFailureNumber = 520;
constexpr int kUrlFailureNumber = 521;
// Overflow, in the classic runtime numbering: more came than anything can hold.
constexpr int kBodyTooLargeNumber = 6;

// While a chunk is gathered, what has come is handed over after this long, so a
// slow body still reaches the file as it arrives.
constexpr milliseconds kGatherTime{200};

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

bool isHttpScheme(const QString &scheme)
{
    return scheme == u"http"_s || scheme == u"https"_s;
}

milliseconds elapsedOf(const QElapsedTimer &timer)
{
    return milliseconds(timer.elapsed());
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
        progress_.start(base::ProgressStep::Download, total);
    }
    void advance(qint64 done) { progress_.advance(done); }

private:
    base::Progress &progress_;
    bool started_ = false;
};

// The proxy the system's settings choose for `url`, in libcurl's terms. Qt knows
// the desktop's settings and the environment's; a loopback host is never proxied.
CurlProxy proxyFor(const QUrl &url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty())
        return {};
    const QNetworkProxy &proxy = proxies.first();
    QByteArray scheme;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        scheme = "http"_ba;
        break;
    case QNetworkProxy::Socks5Proxy:
        // The proxy looks up the server's name, as Qt's SOCKS5 proxy does.
        scheme = "socks5h"_ba;
        break;
    default:
        return {};
    }
    QByteArray host = QUrl::toAce(proxy.hostName());
    if (host.contains(':'))
        host = '[' + host + ']';
    return {scheme + "://" + host + ':' + QByteArray::number(proxy.port()), proxy.user().toUtf8(),
            proxy.password().toUtf8()};
}

// libcurl's error text names hosts and ports, not credentials; this keeps it so
// should a proxy's user information ever appear in it.
QString withoutCredentials(QString text, const CurlProxy &proxy)
{
    // One of its own for each call: fetches run on several threads at once (the
    // command line's handhelds), and a shared expression compiles on first use.
    const QRegularExpression userInfo(u"//[^/@\\s]*@"_s);
    text.replace(userInfo, u"//***@"_s);
    for (const QByteArray &secret : {proxy.password, QByteArray(proxy.user + ':' + proxy.password)}) {
        if (secret.size() < 2)
            continue;
        text.replace(QString::fromUtf8(secret), u"***"_s);
        text.replace(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(secret))), u"***"_s);
    }
    return text;
}

} // namespace

// The clocks of a body that is being received: nothing at all for the idle time,
// or too little over a window of the lowest speed, ends the transfer. Time while
// the transfer is held does not count.
class HttpFetch::Clocks {
public:
    Clocks(const HttpFetch &fetch, const CurlTransfer &transfer)
        : fetch_(fetch)
        , transfer_(transfer)
    {
        restart();
    }

    void restart()
    {
        seen_ = transfer_.received();
        windowStart_ = seen_;
        sinceByte_.start();
        window_.start();
    }

    // Fails the fetch when one of the limits is passed; the time left until the
    // next check otherwise.
    milliseconds check()
    {
        const qint64 received = transfer_.received();
        if (received != seen_) {
            seen_ = received;
            sinceByte_.restart();
        }
        const milliseconds idleLeft = fetch_.idleTimeout_ - elapsedOf(sinceByte_);
        if (idleLeft <= milliseconds(0))
            fetch_.failUrl(u"nothing received for %1 ms"_s.arg(fetch_.idleTimeout_.count()));
        milliseconds windowLeft = fetch_.lowestSpeedWindow_ - elapsedOf(window_);
        if (windowLeft <= milliseconds(0)) {
            const qint64 least = fetch_.lowestBytesPerSecond_ * fetch_.lowestSpeedWindow_.count() / 1000;
            if (received - windowStart_ < least)
                fetch_.failUrl(u"fewer than %1 bytes a second over %2 ms"_s.arg(fetch_.lowestBytesPerSecond_)
                                   .arg(fetch_.lowestSpeedWindow_.count()));
            windowStart_ = received;
            window_.restart();
            windowLeft = fetch_.lowestSpeedWindow_;
        }
        return std::min(idleLeft, windowLeft);
    }

private:
    const HttpFetch &fetch_;
    const CurlTransfer &transfer_;
    qint64 seen_ = 0;
    qint64 windowStart_ = 0;
    QElapsedTimer sinceByte_;
    QElapsedTimer window_;
};

HttpFetch::HttpFetch(base::Turn turn, base::Progress &progress, std::function<int()> language,
                     std::function<bool()> held)
    : turn_(std::move(turn))
    , progress_(progress)
    , language_(std::move(language))
    , held_(std::move(held))
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

HttpFetch::~HttpFetch() = default;

void HttpFetch::setIdleTimeout(milliseconds timeout)
{
    idleTimeout_ = std::max(timeout, milliseconds(1));
}

void HttpFetch::setLowestSpeed(qint64 bytesPerSecond, milliseconds window)
{
    lowestBytesPerSecond_ = std::max<qint64>(bytesPerSecond, 0);
    lowestSpeedWindow_ = std::max(window, milliseconds(1));
}

void HttpFetch::mapHostName(const QByteArray &host, quint16 port, const QByteArray &address)
{
    hostMappings_.append(host + ':' + QByteArray::number(port) + ':' + address);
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

base::Failure HttpFetch::bodyTooLarge(qint64 limit)
{
    const QString text = i18n::bodyTooLargeText(limit);
    return base::Failure(kBodyTooLargeNumber, text).withCause(text);
}

void HttpFetch::failUrl(const QString &cause) const
{
    throw urlFailure(language()).withCause(withoutCredentials(cause, proxy_));
}

bool HttpFetch::isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<QUrl> HttpFetch::redirectTarget(const QUrl &from, const QByteArray &location)
{
    const QByteArray resolved = resolveRedirect(from.toEncoded(), location);
    if (resolved.isEmpty())
        return std::nullopt;
    QUrl target = QUrl::fromEncoded(resolved, QUrl::StrictMode);
    if (!target.isValid())
        return std::nullopt;
    target.setFragment(QString());
    const QString scheme = target.scheme().toLower();
    if (!isHttpScheme(scheme) || target.host().isEmpty())
        return std::nullopt;
    // A redirect never leaves an encrypted connection for a plain one.
    if (from.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 && scheme == u"http"_s)
        return std::nullopt;
    return target;
}

namespace {

// The body into a file, replaced from its first byte.
class FileSink : public BodySink {
public:
    explicit FileSink(const QString &path)
        : file_(path)
    {
    }
    void begin(qint64 length) override
    {
        const QString path = file_.fileName();
        base::LocalFile::removeQuietly(path);
        base::LocalFile::requireRoom(path, length);
        base::LocalFile::openRegular(file_, QIODevice::WriteOnly | QIODevice::Truncate);
    }
    void write(QByteArrayView bytes) override
    {
        if (file_.write(bytes.data(), bytes.size()) != bytes.size())
            throw base::Failure::fromFile(file_);
    }
    void end() override
    {
        if (!file_.flush())
            throw base::Failure::fromFile(file_);
        file_.close();
    }

private:
    QFile file_;
};

} // namespace

void HttpFetch::FetchUrlToFile(const QByteArray &url, const QString &path)
{
    FileSink sink(path);
    FetchUrlToSink(url, sink);
}

void HttpFetch::FetchUrlToSink(const QByteArray &url, BodySink &sink)
{
    turn_();
    contentType_.clear();

    turn_();
    const QUrl target = QUrl::fromEncoded(url, QUrl::StrictMode);
    if (!target.isValid() || !isHttpScheme(target.scheme()))
        failUrl(u"not an http or https URL"_s);

    const std::unique_ptr<CurlTransfer> transfer = followRedirects(target);
    // Only a successful answer is the server's response; an error page, a redirect
    // that was not followed or a proxy's refusal is no answer at all.
    if (!transfer->headComplete())
        failUrl(transfer->errorText());
    if (!isSuccess(transfer->status()))
        failUrl(u"the server answered with HTTP status %1"_s.arg(transfer->status()));
    refuseUntrustedBody(*transfer);
    refuseOversizedBody(transfer->bodyLength());
    contentType_ = transfer->contentType();

    sink.begin(transfer->bodyLength());
    turn_();

    ProgressShown progress(progress_);
    progress.start(transfer->bodyLength());

    Clocks clocks(*this, *transfer);
    qint64 written = 0;
    bool held = false;
    for (;;) {
        turn_();
        // While the transfer is held nothing is read: libcurl pauses and TCP holds
        // the server back. The clocks start again when it goes on.
        if ((held_ && held_()) || !sink.ready()) {
            held = true;
            holdOneTurn(*transfer);
            continue;
        }
        if (held) {
            held = false;
            transfer->hold(false);
            clocks.restart();
        }
        const QByteArray chunk = nextChunk(*transfer, clocks);
        turn_();
        if (chunk.isEmpty())
            break;
        if (chunk.size() > bodyLimit_ - written)
            throw bodyTooLarge(bodyLimit_);
        sink.write(chunk);
        written += chunk.size();
        progress.advance(written);
    }

    // A body that broke off is no response: reset, short of its length, cut in
    // its chunks or its TLS.
    if (!transfer->succeeded())
        failUrl(transfer->errorText());
    sink.end();
    turn_();
}

// A body that could reach the file other than whole is refused before a byte of
// it is written.
void HttpFetch::refuseUntrustedBody(const CurlTransfer &transfer) const
{
    // The identity coding was asked for; a coded body (a misbehaving proxy's gzip)
    // is not the course data.
    if (const QByteArray coding = transfer.coding(); !coding.isEmpty())
        failUrl(u"the body came in the coding \"%1\", not as it is"_s.arg(QString::fromLatin1(coding)));
    // Over TLS, a connection's end without close_notify cannot be told from an
    // orderly one through libcurl, so a body that only the end delimits could be
    // a cut one.
    if (transfer.encrypted() && !transfer.framed())
        failUrl(u"an encrypted body without a length, whose end cannot be told from a cut"_s);
}

void HttpFetch::refuseOversizedBody(qint64 length) const
{
    if (length > bodyLimit_)
        throw bodyTooLarge(bodyLimit_);
}

std::unique_ptr<CurlTransfer> HttpFetch::startTransfer(const QUrl &url)
{
    TransferSettings settings;
    settings.url = url.toEncoded(QUrl::RemoveFragment);
    proxy_ = proxyFor(url);
    settings.proxy = proxy_;
    settings.certificateAuthorities = certificateAuthorities_;
    settings.hostMappings = hostMappings_;
    settings.connectTimeout = kConnectTimeout;
    settings.happyEyeballsDelay = kHappyEyeballsDelay;
    try {
        return std::make_unique<CurlTransfer>(settings);
    } catch (const TransferSetupFailed &failure) {
        throw connectionFailure(language()).withCause(u"libcurl: "_s + QString::fromUtf8(failure.what()));
    }
}

// The transfer whose head is the final answer, after at most kMaxRedirects
// redirects. No head at all, a loop, one hop too many or a redirect that cannot be
// followed is the URL failure.
std::unique_ptr<CurlTransfer> HttpFetch::followRedirects(const QUrl &start)
{
    QUrl current = start;
    QList<QUrl> visited{current};
    for (;;) {
        std::unique_ptr<CurlTransfer> transfer = startTransfer(current);
        waitForHead(*transfer);
        turn_();
        if (!transfer->headComplete())
            failUrl(transfer->errorText());
        if (!isRedirectStatus(transfer->status()))
            return transfer;
        const std::optional<QUrl> next = redirectTarget(current, transfer->location());
        if (!next || visited.contains(*next) || visited.size() > kMaxRedirects)
            failUrl(u"a redirect (HTTP status %1) that is not followed"_s.arg(transfer->status()));
        visited.append(*next);
        current = *next;
    }
}

// Waits until the head of the final answer has come, the transfer has ended or
// the idle time-out has passed. A proxy's 407 is not final while libcurl answers
// it with credentials.
void HttpFetch::waitForHead(CurlTransfer &transfer)
{
    QElapsedTimer idle;
    idle.start();
    qint64 seen = transfer.received();
    transfer.perform();
    while (!(transfer.headComplete() && transfer.status() != 407) && !transfer.finished()) {
        if (transfer.received() != seen) {
            seen = transfer.received();
            idle.restart();
        }
        const milliseconds left = idleTimeout_ - elapsedOf(idle);
        if (left <= milliseconds(0))
            failUrl(u"no answer for %1 ms"_s.arg(idleTimeout_.count()));
        transfer.poll(std::min(left, kTurnInterval));
        turn_();
        transfer.perform();
    }
}

// One read of at most a chunk: like a blocking read, it waits for a full chunk or
// the end of the body, but hands over what has come once the body pauses. Empty at
// the end of the body, whole or not.
QByteArray HttpFetch::nextChunk(CurlTransfer &transfer, Clocks &clocks)
{
    const milliseconds gather = std::min(kGatherTime, idleTimeout_ / 2);
    QElapsedTimer gathering;
    for (;;) {
        transfer.perform();
        if (transfer.buffered() >= kChunkSize || transfer.finished())
            return transfer.take(kChunkSize);
        if (transfer.buffered() > 0 && !gathering.isValid())
            gathering.start();
        if (gathering.isValid() && elapsedOf(gathering) >= gather)
            return transfer.take(kChunkSize);
        milliseconds limit = std::min(clocks.check(), kTurnInterval);
        if (gathering.isValid())
            limit = std::min(limit, gather - elapsedOf(gathering));
        transfer.poll(std::max(limit, milliseconds(1)));
        turn_();
    }
}

// One turn's worth of waiting while the transfer is held.
void HttpFetch::holdOneTurn(CurlTransfer &transfer)
{
    transfer.hold(true);
    transfer.perform();
    transfer.poll(kTurnInterval);
}

} // namespace server
