/*
 * Opens TCP listeners tied to one network interface, and ties or queries existing sockets through
 * SO_BINDTODEVICE. listenOnInterface turns the address into socket form, makes the socket, sets
 * its options, ties it and only then binds and listens. A failing step closes the descriptor and
 * leaves its reason in the caller's error string.
 */
#include "linkd/CableInterface.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace linkd {

namespace {

// Reads errno, so it has to run before another system call can overwrite it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The socket address of host:port; false for an address that is neither IPv4 nor IPv6.
bool socketAddress(const QHostAddress &host, quint16 port, sockaddr_storage *address, socklen_t *size)
{
    *address = {};
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        // toIPv4Address gives the number in host order, so it is swapped here; the IPv6 bytes
        // below are already in network order and are copied as they are.
        v4->sin_addr.s_addr = htonl(host.toIPv4Address());
        *size = sizeof(sockaddr_in);
        return true;
    }
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        std::memcpy(&v6->sin6_addr, &bytes, sizeof bytes);
        *size = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

} // namespace

bool isInterfaceName(const QString &name)
{
    const QByteArray bytes = name.toLocal8Bit();
    // IFNAMSIZ counts the closing zero byte: with its value of 16, a name of 15 bytes passes and
    // one of 16 does not.
    if (bytes.isEmpty() || bytes.size() >= IFNAMSIZ || bytes == "." || bytes == "..")
        return false;
    for (const char c : bytes) {
        if (c == '/' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0')
            return false;
    }
    return true;
}

bool bindToInterface(int fd, const QString &interfaceName, QString *error)
{
    const QByteArray name = interfaceName.toLocal8Bit();
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.constData(), socklen_t(name.size())) == 0)
        return true;
    *error = QStringLiteral("cannot tie a socket to the interface %1: %2").arg(interfaceName, systemError());
    return false;
}

QString boundInterface(int fd)
{
    // Starts zeroed, so an untied socket, for which nothing is written here, yields an empty name.
    // A failed query gives the same empty result.
    char name[IFNAMSIZ] = {};
    socklen_t size = sizeof name;
    if (::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &size) != 0)
        return {};
    return QString::fromLocal8Bit(name, qsizetype(::strnlen(name, sizeof name)));
}

int listenOnInterface(const QHostAddress &host, quint16 port, const QString &interfaceName, QString *error)
{
    sockaddr_storage address;
    socklen_t size = 0;
    if (!socketAddress(host, port, &address, &size)) {
        *error = QStringLiteral("%1 is not an IPv4 or IPv6 address").arg(host.toString());
        return -1;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = QStringLiteral("cannot make a socket: %1").arg(systemError());
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The service starts when the cable's interface appears, a moment before the
    // desktop's address on it is set: the ports are bound to that address all the same.
    if (address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
    else
        ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    // The error text is already filled in by the callee; only the descriptor is left to release.
    if (!bindToInterface(fd, interfaceName, error)) {
        ::close(fd);
        return -1;
    }
    // The message is put together before close, which could change errno.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *error = QStringLiteral("cannot listen on %1 port %2 of %3: %4")
                     .arg(host.toString())
                     .arg(port)
                     .arg(interfaceName, systemError());
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor from here on.
    return fd;
}

} // namespace linkd
