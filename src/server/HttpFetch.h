#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
#include "base/Session.h"
#include "base/Turn.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace server {

// The one network access of the program: an HTTP GET whose body goes, byte for
// byte, into a local file.
class HttpFetch {
public:
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{60000};
    static constexpr qint64 kChunkSize = 4096;

    HttpFetch(base::Session &session, base::Turn turn, base::Progress &progress);
    ~HttpFetch();
    HttpFetch(const HttpFetch &) = delete;
    HttpFetch &operator=(const HttpFetch &) = delete;

    // Writes the body of the response to `url` (any status) into `path`, replacing
    // the file, and returns true. Raises the URL failure (521) when no response
    // came, and numbered local file failures. A body that breaks off or stops
    // arriving keeps the bytes received so far.
    bool FetchUrlToFile(const QByteArray &url, const QString &path);

    // How long the server may send nothing before the fetch gives up.
    void setIdleTimeout(std::chrono::milliseconds timeout);

    // The two failures of the fetch, with the number and text of a language code.
    // The connection failure (520) stands for a network access that cannot be
    // opened at all, which QtNetwork always opens.
    static base::Failure connectionFailure(int language);
    static base::Failure urlFailure(int language);

private:
    void waitForHeaders(QNetworkReply *reply);
    qint64 readChunk(QNetworkReply *reply, char *buffer);
    void waitForNetwork(QNetworkReply *reply, std::chrono::milliseconds limit);
    void pauseWhileHeld();

    base::Session &session_;
    base::Turn turn_;
    base::Progress &progress_;
    std::chrono::milliseconds idleTimeout_ = kDefaultIdleTimeout;
    std::unique_ptr<QNetworkAccessManager> manager_;
};

} // namespace server
