#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace server {

// The network access itself cannot be set up (libcurl could not start a handle).
class TransferSetupFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a request goes through: empty url for a direct connection.
struct CurlProxy {
    QByteArray url; // scheme://host:port, without credentials
    QByteArray user;
    QByteArray password;
};

struct TransferSettings {
    QByteArray url;
    CurlProxy proxy;
    // A PEM file whose certificates alone are trusted; empty: the system's store.
    QString certificateAuthorities;
    // "HOST:PORT:ADDRESS" entries that replace name lookups.
    QList<QByteArray> hostMappings;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds happyEyeballsDelay{0};
};

// One GET on libcurl's multi interface, driven by its owner: perform() and poll()
// never block longer than they are told, so the owner can give the window a turn
// between them. The body of a successful (2xx) answer is kept in a bounded buffer
// until the owner takes it; while the buffer is full or the transfer is held,
// libcurl reads nothing more and TCP holds the server back.
class CurlTransfer {
public:
    explicit CurlTransfer(const TransferSettings &settings); // throws TransferSetupFailed
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;

    // Lets libcurl do what it can without waiting.
    void perform();
    // Waits for the network at most `limit`.
    void poll(std::chrono::milliseconds limit);

    // The head of a final answer (not an interim 1xx) has come.
    bool headComplete() const;
    int status() const;
    QByteArray contentType() const;
    QByteArray location() const;
    // The length of the body as it will be written, -1 when unknown.
    qint64 bodyLength() const;
    // The content or transfer codings of the body other than identity and
    // chunked; such a body is never kept.
    QByteArray coding() const;
    // The body's end is marked (a length, chunks, HTTP/2 frames), not only the
    // connection's close.
    bool framed() const;
    bool encrypted() const;

    bool finished() const;
    // The transfer ended and libcurl found nothing wrong with it.
    bool succeeded() const;
    // libcurl's own account of what went wrong, with its error number.
    QString errorText() const;

    qsizetype buffered() const;
    QByteArray take(qsizetype most);
    // Bytes of heads and bodies received so far.
    qint64 received() const;

    void hold(bool held);

    struct State; // libcurl's handles and what its callbacks gathered

private:
    std::unique_ptr<State> state_;
};

// Initialises libcurl once for the process; false when it cannot be.
bool curlReady();

// Resolves `location` against `base` as libcurl resolves a redirect: relative
// references, blanks and bytes outside ASCII percent-encoded. Empty when it is no
// URL.
QByteArray resolveRedirect(const QByteArray &base, const QByteArray &location);

} // namespace server
