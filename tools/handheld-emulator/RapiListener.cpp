/*
 * Accepts loopback connections and runs a RapiFileServer for each on its own thread. listen() must
 * succeed before run(), which accepts until stop() sets the atomic flag. Stopping does not end
 * open sessions: the destructor waits for their threads, which read this object's members, until
 * each link has ended. run() must have returned before that, as sessions_ has no lock.
 */
#include "RapiListener.h"

#include "RapiFileServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace emulator {

namespace {
// The limit on each wait lets run() look at the stop flag about every 100 ms when nobody connects.
constexpr int kAcceptPollMilliseconds = 100;
}

RapiListener::RapiListener(rapi::Dialect dialect, QString folder, std::shared_ptr<DeviceFaults> faults)
    : RapiListener(dialect, OsVersion::speaking(dialect), std::move(folder), std::move(faults))
{
}

RapiListener::RapiListener(rapi::Dialect dialect, OsVersion version, QString folder,
                           std::shared_ptr<DeviceFaults> faults)
    : dialect_(dialect)
    , version_(version)
    , folder_(std::move(folder))
    , faults_(std::move(faults))
{
}

RapiListener::~RapiListener()
{
    stop();
    for (std::thread &session : sessions_)
        session.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

quint16 RapiListener::listen(quint16 port)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return 0;
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(listenFd_, 16) != 0)
        return 0;
    // For port 0 the system picks the port, so the real one is read back from the socket.
    socklen_t size = sizeof address;
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void RapiListener::run()
{
    while (!stopping_) {
        pollfd entry{listenFd_, POLLIN, 0};
        if (::poll(&entry, 1, kAcceptPollMilliseconds) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        sessions_.emplace_back([this, fd] {
            RapiFileServer server(fd, dialect_, version_, folder_, faults_);
            server.serve();
        });
    }
}

void RapiListener::stop()
{
    stopping_ = true;
}

} // namespace emulator
