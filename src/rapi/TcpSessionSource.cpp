/*
 * Opens a session by resolving the host and trying its addresses in order until one accepts a TCP
 * connection. openSession owns the address list and the overall deadline; connectTo owns each
 * socket until it returns it connected. Waiting is cut into short polls with turn_ called between
 * them, and since that callback may throw, both methods release what they hold before passing the
 * exception on.
 */
#include "TcpSessionSource.h"

#include "rapi/LastError.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rapi {

TcpSessionSource::TcpSessionSource(QString host, quint16 port, Dialect dialect, Turn turn,
                                   std::chrono::milliseconds connectTimeout)
    : host_(std::move(host))
    , port_(port)
    , dialect_(dialect)
    , turn_(std::move(turn))
    , connectTimeout_(connectTimeout)
{
}

int TcpSessionSource::connectTo(const void *address, unsigned length, int family,
                                std::chrono::steady_clock::time_point deadline)
{
    // Non-blocking lets connect return at once so the wait can be sliced; the descriptor is handed
    // over still in that mode. Close-on-exec keeps it out of programs started later.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, static_cast<const sockaddr *>(address), socklen_t(length)) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    while (true) {
        // The cast drops fractions, so less than one millisecond left counts as expired.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, int(std::min<qint64>(left.count(), kPollMilliseconds)));
        if (ready > 0) {
            // Writability only says the attempt has ended, for a refused connection too; SO_ERROR
            // tells which.
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                return fd;
            break;
        }
        // A poll that timed out (0) or was interrupted by a signal gives a turn and waits again;
        // other errors give up.
        if (ready < 0 && errno != EINTR)
            break;
        try {
            giveTurn(turn_);
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    ::close(fd);
    return -1;
}

std::optional<Session> TcpSessionSource::openSession(quint32 &lastError)
{
    // Counted before anything can fail, so unsuccessful attempts are included.
    ++opened_;
    // Set in advance so that each early return already reports it; only a connected socket
    // replaces it.
    lastError = LastError::DeviceNotConnected;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const QByteArray port = QByteArray::number(port_);
    if (::getaddrinfo(host_.toUtf8().constData(), port.constData(), &hints, &found) != 0)
        return std::nullopt;
    // One deadline covers all addresses: if the first uses up the whole timeout, a later one
    // succeeds only when its connect completes immediately.
    const auto deadline = std::chrono::steady_clock::now() + connectTimeout_;
    int fd = -1;
    try {
        for (const addrinfo *at = found; at && fd < 0; at = at->ai_next)
            fd = connectTo(at->ai_addr, unsigned(at->ai_addrlen), at->ai_family, deadline);
    } catch (...) {
        ::freeaddrinfo(found);
        throw;
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        return std::nullopt;
    lastError = LastError::Success;
    return Session{fd, dialect_};
}

} // namespace rapi
