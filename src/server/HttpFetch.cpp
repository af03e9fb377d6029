#include "HttpFetch.h"

#include "base/LocalFile.h"
#include "i18n/ServerTexts.h"
#include "server/HttpResponseParser.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>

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
// The socket holds at most this much that the fetch has not read: while the
// transfer pauses, TCP holds the server back instead of memory filling up.
constexpr qint64 kSocketReadBuffer = 64 * 1024;

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

bool isSecure(const QUrl &url)
{
    return url.scheme() == u"https"_s;
}

quint16 portOf(const QUrl &url)
{
    return quint16(url.port(isSecure(url) ? 443 : 80));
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

// How one hop reaches its server: directly, through an HTTP proxy that is sent
// the whole URL, or through a proxy that the socket tunnels (TLS through an HTTP
// proxy, SOCKS5).
struct Route {
    QString host;
    quint16 port = 0;
    QNetworkProxy socketProxy{QNetworkProxy::NoProxy};
    bool absoluteTarget = false;
    QNetworkProxy httpProxy{QNetworkProxy::NoProxy};
};

Route routeFor(const QUrl &url)
{
    Route route{url.host(), portOf(url)};
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty())
        return route;
    QNetworkProxy proxy = proxies.first();
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        if (isSecure(url)) {
            proxy.setType(QNetworkProxy::HttpProxy);
            route.socketProxy = proxy;
        } else {
            route.host = proxy.hostName();
            route.port = proxy.port();
            route.absoluteTarget = true;
            route.httpProxy = proxy;
        }
        break;
    case QNetworkProxy::Socks5Proxy:
        route.socketProxy = proxy;
        break;
    default:
        break;
    }
    return route;
}

QByteArray requestTarget(const QUrl &url, bool absolute)
{
    QUrl::FormattingOptions format = QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded;
    if (!absolute)
        format |= QUrl::RemoveScheme | QUrl::RemoveAuthority;
    QUrl copy = url;
    if (copy.path().isEmpty())
        copy.setPath(u"/"_s);
    return copy.toEncoded(format);
}

QByteArray hostHeader(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = isSecure(url) ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    return host;
}

QByteArray requestHead(const QUrl &url, const Route &route)
{
    QByteArray head = "GET " + requestTarget(url, route.absoluteTarget) + " HTTP/1.1\r\n";
    head += "Host: " + hostHeader(url) + "\r\n";
    head += "User-Agent: Corvane Ride Golf\r\n";
    head += "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    // Asking for the body as it is keeps it byte for byte: no content coding.
    head += "Accept-Encoding: identity\r\n";
    if (route.absoluteTarget && !route.httpProxy.user().isEmpty()) {
        const QByteArray credentials = (route.httpProxy.user() + u':' + route.httpProxy.password()).toUtf8();
        head += "Proxy-Authorization: Basic " + credentials.toBase64() + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    return head;
}

} // namespace

// One request on a connection of its own, and its response as it arrives. The
// socket goes to the event loop for deletion: a turn may still deliver its
// signals.
class HttpExchange {
public:
    explicit HttpExchange(const QUrl &url)
    {
        const Route route = routeFor(url);
        const QByteArray head = requestHead(url, route);
        if (isSecure(url)) {
            auto *socket = new QSslSocket;
            socket_ = socket;
            QObject::connect(socket, &QSslSocket::encrypted, socket, [socket, head] { socket->write(head); });
        } else {
            socket_ = new QTcpSocket;
            QAbstractSocket *socket = socket_;
            QObject::connect(socket, &QAbstractSocket::connected, socket, [socket, head] { socket->write(head); });
        }
        // No proxy unless the route tunnels through one: QtNetwork must not apply
        // the system's proxy a second time.
        socket_->setProxy(route.socketProxy);
        socket_->setReadBufferSize(kSocketReadBuffer);
        QObject::connect(socket_, &QAbstractSocket::disconnected, socket_, [this] { closed_ = true; });
        QObject::connect(socket_, &QAbstractSocket::errorOccurred, socket_, [this](QAbstractSocket::SocketError error) {
            // The server closing its end is how a body without a length ends.
            if (error == QAbstractSocket::RemoteHostClosedError)
                closed_ = true;
            else
                failed_ = true;
        });
        if (auto *secure = qobject_cast<QSslSocket *>(socket_.data()))
            secure->connectToHostEncrypted(route.host, route.port);
        else
            socket_->connectToHost(route.host, route.port);
    }

    ~HttpExchange()
    {
        if (!socket_)
            return;
        QObject::disconnect(socket_, nullptr, nullptr, nullptr);
        socket_->abort();
        socket_->deleteLater();
    }

    HttpExchange(const HttpExchange &) = delete;
    HttpExchange &operator=(const HttpExchange &) = delete;

    QAbstractSocket *socket() const { return socket_; }
    HttpResponseParser &response() { return parser_; }
    // Bytes taken from the connection so far, framing included.
    qint64 received() const { return received_; }

    // Hands what the connection delivered to the parser, as long as less than a
    // chunk of the body waits to be taken; the rest stays in the socket.
    void pump()
    {
        char raw[HttpFetch::kChunkSize];
        while (socket_ && parser_.bodyAvailable() < HttpFetch::kChunkSize && !parser_.bodyComplete()
               && !parser_.malformed()) {
            const qint64 count = socket_->read(raw, sizeof raw);
            if (count <= 0)
                break;
            received_ += count;
            parser_.feed(QByteArrayView(raw, count));
        }
    }

    // Nothing more of the response will come.
    bool ended() const
    {
        if (parser_.bodyComplete() || parser_.malformed())
            return true;
        return (closed_ || failed_ || !socket_) && (!socket_ || socket_->bytesAvailable() == 0);
    }

    // The body is whole: its framing says so, or, without a length, the server
    // closed the connection after it.
    bool bodyWhole() const
    {
        if (parser_.bodyComplete())
            return true;
        return parser_.closeIsProperEnd() && closed_ && !failed_ && ended();
    }

private:
    QPointer<QAbstractSocket> socket_;
    HttpResponseParser parser_;
    qint64 received_ = 0;
    bool closed_ = false;
    bool failed_ = false;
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
    contentType_.clear();

    turn_();
    const QUrl target = QUrl::fromEncoded(url, QUrl::StrictMode);
    if (!target.isValid() || (target.scheme() != u"http"_s && target.scheme() != u"https"_s))
        throw urlFailure(session_.intLanguage);

    const std::unique_ptr<HttpExchange> exchange = followRedirects(target);
    HttpResponseParser &response = exchange->response();
    // Only a successful answer is the server's response; an error page, a redirect
    // that was not followed or a proxy's refusal is no answer at all.
    if (!isSuccess(response.status()))
        throw urlFailure(session_.intLanguage);
    contentType_ = response.header("Content-Type");

    base::LocalFile::removeQuietly(path);
    QFile file(path);
    base::LocalFile::openRegular(file, QIODevice::WriteOnly | QIODevice::Truncate);
    turn_();

    ProgressShown progress(progress_);
    progress.start(response.contentLength().value_or(-1));

    char buffer[kChunkSize];
    qint64 written = 0;
    for (;;) {
        turn_();
        // While the transfer is held nothing is read: the socket's bounded buffer
        // fills and TCP holds the server back.
        if (!session_.blnProceed) {
            pauseWhileHeld();
            continue;
        }
        const qint64 count = readChunk(*exchange, buffer);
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
    // A body that broke off is no response: the connection failed or closed before
    // the announced length or the last chunk came, or the framing was broken.
    if (!exchange->bodyWhole())
        throw urlFailure(session_.intLanguage);
    turn_();
    return true;
}

// The exchange whose head is the final answer, after at most kMaxRedirects
// redirects. No head at all, a loop, one hop too many or a redirect that cannot be
// followed is the URL failure.
std::unique_ptr<HttpExchange> HttpFetch::followRedirects(const QUrl &start)
{
    QUrl current = start;
    QList<QUrl> visited{current};
    for (;;) {
        auto exchange = std::make_unique<HttpExchange>(current);
        waitForHeaders(*exchange);
        turn_();
        const HttpResponseParser &response = exchange->response();
        if (!response.headComplete())
            throw urlFailure(session_.intLanguage);
        if (!isRedirectStatus(response.status()))
            return exchange;
        const std::optional<QUrl> next = redirectTarget(current, response.header("Location"));
        if (!next || visited.contains(*next) || visited.size() > kMaxRedirects)
            throw urlFailure(session_.intLanguage);
        visited.append(*next);
        current = *next;
    }
}

// Waits until the head of the response has come, the connection has ended or the
// idle time-out has passed; the caller tells them apart.
void HttpFetch::waitForHeaders(HttpExchange &exchange)
{
    QElapsedTimer idle;
    idle.start();
    exchange.pump();
    while (!exchange.response().headComplete() && !exchange.ended()) {
        const milliseconds left = idleTimeout_ - elapsedOf(idle);
        if (left <= milliseconds(0))
            return;
        waitForNetwork(exchange, std::min(left, kTurnInterval));
        turn_();
        exchange.pump();
    }
}

// One read of at most a chunk: like a blocking read, it waits for a full chunk or
// the end of the body, but hands over what has come once the body pauses, so a
// slow body still reaches the file as it arrives. 0 at the end of the body; a
// connection that sends nothing for the idle time-out is the URL failure.
qint64 HttpFetch::readChunk(HttpExchange &exchange, char *buffer)
{
    const milliseconds gather = std::min(kGatherTime, idleTimeout_ / 2);
    HttpResponseParser &response = exchange.response();
    QElapsedTimer sinceByte;
    sinceByte.start();
    QElapsedTimer gathering;
    exchange.pump();
    qint64 seen = exchange.received();
    if (response.bodyAvailable() > 0)
        gathering.start();

    for (;;) {
        exchange.pump();
        const qint64 available = response.bodyAvailable();
        if (available >= kChunkSize || exchange.ended())
            break;
        if (exchange.received() > seen) {
            seen = exchange.received();
            sinceByte.restart();
        }
        if (available > 0 && !gathering.isValid())
            gathering.start();
        if (available > 0 && elapsedOf(gathering) >= gather)
            break;
        const milliseconds idleLeft = idleTimeout_ - elapsedOf(sinceByte);
        if (idleLeft <= milliseconds(0))
            throw urlFailure(session_.intLanguage);
        milliseconds limit = std::min(idleLeft, kTurnInterval);
        if (available > 0)
            limit = std::min(limit, gather - elapsedOf(gathering));
        waitForNetwork(exchange, std::max(limit, milliseconds(1)));
        turn_();
    }
    const QByteArray piece = response.takeBody(kChunkSize);
    std::memcpy(buffer, piece.constData(), size_t(piece.size()));
    return piece.size();
}

// Lets the network run until the socket signals or the limit passes. The limit is
// short: clicks and keys wait for the turn that follows, where the window handles
// them.
void HttpFetch::waitForNetwork(HttpExchange &exchange, milliseconds limit)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (QAbstractSocket *socket = exchange.socket()) {
        QObject::connect(socket, &QAbstractSocket::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(socket, &QAbstractSocket::disconnected, &loop, &QEventLoop::quit);
        QObject::connect(socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    }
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
