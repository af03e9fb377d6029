#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
#include "base/Turn.h"
#include "server/CurlTransfer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace server {

// Where the body of a fetch goes, piece by piece as it arrives.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The head of the answer has been accepted; length: the body's, -1 when unknown.
    // Nothing of the body has come yet. May throw base::Failure to refuse the body.
    virtual void begin(qint64 length) = 0;
    // False while the sink cannot take more: the fetch holds the transfer (TCP holds
    // the server back) and keeps giving turns, and the server's clocks do not run.
    virtual bool ready() { return true; }
    virtual void write(QByteArrayView bytes) = 0;
    // The body has ended whole.
    virtual void end() = 0;
};

// The one network access of the program: an HTTP GET whose body goes, byte for
// byte, into a local file. libcurl does the HTTP; this class drives it inside the
// window's turns and decides what the program accepts.
class HttpFetch {
public:
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{60000};
    static constexpr qint64 kChunkSize = 4096;
    static constexpr int kMaxRedirects = 10;
    // While the network is waited for, the window gets a turn at least this often.
    static constexpr std::chrono::milliseconds kTurnInterval{8};
    // No answer of the course server comes near this: a course database of a hundred
    // courses is some 100 KB. A body past it (a server gone wrong, a body without
    // end) is refused before it fills a disk.
    static constexpr qint64 kDefaultBodyLimit = 64LL * 1000 * 1000;
    // Name lookup, TCP (every address in turn), proxy and TLS together. A mobile
    // link that wakes its radio and looks up the name takes a few seconds; half a
    // minute leaves room for a poor signal without holding a dead server long.
    static constexpr std::chrono::milliseconds kConnectTimeout{30000};
    // How long the first address family gets before the other is tried beside
    // it (Happy Eyeballs, the delay RFC 8305 recommends).
    static constexpr std::chrono::milliseconds kHappyEyeballsDelay{250};
    // The lowest speed, averaged over a window: the poorest mobile data link
    // (GPRS with one time slot) still carries about 1 KB/s, and a window of two
    // minutes rides out hand-overs and the stalls of a weak signal. Below it a
    // download would take hours (a course database of 100 courses, some 100 KB,
    // still arrives within 7 minutes at this speed).
    static constexpr qint64 kLowestBytesPerSecond = 256;
    static constexpr std::chrono::milliseconds kLowestSpeedWindow{120000};

    // language: the language code whose failure texts a failure carries, asked when
    // it fails; held: while it says so, the transfer pauses (nothing is read, and TCP
    // holds the server back).
    HttpFetch(base::Turn turn, base::Progress &progress, std::function<int()> language = {},
              std::function<bool()> held = {});
    ~HttpFetch();
    HttpFetch(const HttpFetch &) = delete;
    HttpFetch &operator=(const HttpFetch &) = delete;

    // Writes the body of the successful (2xx) response to `url` into `path`,
    // replacing the file; redirects are followed. Raises the URL
    // failure (521) when no such response came: no answer, a status outside
    // 200-299, a redirect that must not be followed, a body in a content coding
    // or an encrypted one without a length (nothing is written then), a body that
    // breaks off, stops arriving or comes too slowly (the bytes received so far
    // stay in the file). The connection
    // failure (520) when the network access cannot be set up at all. Local file
    // failures raise their numbered failures. Each failure of the network carries
    // its technical cause (libcurl's error text, or the status) as its cause.
    // A body of a known length finds its file's disk with room for it, or nothing is
    // written (61 Disk full).
    void FetchUrlToFile(const QByteArray &url, const QString &path);
    // The same into a sink: the same requests, the same failures; a failure of the
    // sink's own goes on as it is.
    void FetchUrlToSink(const QByteArray &url, BodySink &sink);

    // The Content-Type of the last successful response, as sent.
    QByteArray responseContentType() const { return contentType_; }

    // Where a redirect from `from` with the Location header `location` leads: the
    // reference resolved as libcurl resolves it, http and https only, never from
    // https down to http. Nothing when it must not be followed.
    static std::optional<QUrl> redirectTarget(const QUrl &from, const QByteArray &location);
    static bool isRedirectStatus(int status);

    // How long the server may send nothing before the fetch gives up.
    void setIdleTimeout(std::chrono::milliseconds timeout);
    // The longest body taken; a longer one is refused (bodyTooLarge), by its length
    // before a byte of it is written, or as soon as it passes the limit.
    void setBodyLimit(qint64 bytes) { bodyLimit_ = std::max<qint64>(bytes, 0); }
    qint64 bodyLimit() const { return bodyLimit_; }
    // The fetch gives up when less than `bytesPerSecond` arrive, on average, over
    // a window of `window`.
    void setLowestSpeed(qint64 bytesPerSecond, std::chrono::milliseconds window);

    // Test seams: trust only the certificates of this PEM file (verification
    // stays on), and reach `host` at `port` on `address` without a name lookup.
    void trustOnlyCertificatesIn(const QString &pemFile) { certificateAuthorities_ = pemFile; }
    void mapHostName(const QByteArray &host, quint16 port, const QByteArray &address);

    // The two failures of the fetch, with the number and text of a language code.
    static base::Failure connectionFailure(int language);
    static base::Failure urlFailure(int language);
    // A body longer than limit bytes.
    static base::Failure bodyTooLarge(qint64 limit);

private:
    class Clocks;

    std::unique_ptr<CurlTransfer> followRedirects(const QUrl &start);
    std::unique_ptr<CurlTransfer> startTransfer(const QUrl &url);
    void waitForHead(CurlTransfer &transfer);
    void refuseUntrustedBody(const CurlTransfer &transfer) const;
    void refuseOversizedBody(qint64 length) const;
    QByteArray nextChunk(CurlTransfer &transfer, Clocks &clocks);
    void holdOneTurn(CurlTransfer &transfer);
    [[noreturn]] void failUrl(const QString &cause) const;

    int language() const { return language_ ? language_() : 0; }

    base::Turn turn_;
    base::Progress &progress_;
    std::function<int()> language_;
    std::function<bool()> held_;
    std::chrono::milliseconds idleTimeout_ = kDefaultIdleTimeout;
    qint64 bodyLimit_ = kDefaultBodyLimit;
    qint64 lowestBytesPerSecond_ = kLowestBytesPerSecond;
    std::chrono::milliseconds lowestSpeedWindow_ = kLowestSpeedWindow;
    QString certificateAuthorities_;
    QList<QByteArray> hostMappings_;
    QByteArray contentType_;
    // The proxy of the hop under way; its credentials never reach a cause.
    CurlProxy proxy_;
};

} // namespace server
