#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
#include "base/Session.h"
#include "base/Turn.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace server {

class HttpExchange;

// The one network access of the program: an HTTP GET whose body goes, byte for
// byte, into a local file.
class HttpFetch {
public:
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{60000};
    static constexpr qint64 kChunkSize = 4096;
    static constexpr int kMaxRedirects = 10;
    // While the network is waited for, the window gets a turn at least this often.
    static constexpr std::chrono::milliseconds kTurnInterval{20};

    HttpFetch(base::Session &session, base::Turn turn, base::Progress &progress);
    ~HttpFetch();
    HttpFetch(const HttpFetch &) = delete;
    HttpFetch &operator=(const HttpFetch &) = delete;

    // Writes the body of the successful (2xx) response to `url` into `path`,
    // replacing the file, and returns true; redirects are followed. Raises the URL
    // failure (521) when no such response came: no answer, a status outside
    // 200-299, a redirect that must not be followed, or a body that breaks off or
    // stops arriving (the bytes received so far stay in the file). Local file
    // failures raise their numbered failures.
    bool FetchUrlToFile(const QByteArray &url, const QString &path);

    // The Content-Type of the last successful response, as sent.
    QByteArray responseContentType() const { return contentType_; }

    // Where a redirect from `from` with the Location header `location` leads: http
    // and https only, never from https down to http. Nothing when it must not be
    // followed.
    static std::optional<QUrl> redirectTarget(const QUrl &from, const QByteArray &location);
    static bool isRedirectStatus(int status);

    // How long the server may send nothing before the fetch gives up.
    void setIdleTimeout(std::chrono::milliseconds timeout);

    // The two failures of the fetch, with the number and text of a language code.
    // The connection failure (520) stands for a network access that cannot be
    // opened at all, which the sockets of QtNetwork always are.
    static base::Failure connectionFailure(int language);
    static base::Failure urlFailure(int language);

private:
    std::unique_ptr<HttpExchange> followRedirects(const QUrl &start);
    void waitForHeaders(HttpExchange &exchange);
    qint64 readChunk(HttpExchange &exchange, char *buffer);
    void waitForNetwork(HttpExchange &exchange, std::chrono::milliseconds limit);
    void pauseWhileHeld();

    base::Session &session_;
    base::Turn turn_;
    base::Progress &progress_;
    std::chrono::milliseconds idleTimeout_ = kDefaultIdleTimeout;
    QByteArray contentType_;
};

} // namespace server
