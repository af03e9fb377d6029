/*
 * Turns the command line into options, picks up listening sockets that a service manager already
 * opened, and gives up root or capabilities. The options come first: their port numbers decide
 * which inherited socket plays which role, and their socket path names the file whose ownership is
 * changed. Both ways of dropping rights belong after the sockets are bound, since neither leaves a
 * way back. Parsing and dropping report failure through the error text, while a lack of inherited
 * sockets is a normal result.
 */
#include "linkd/LinkdStartup.h"

#include "linkd/CableInterface.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace linkd {

namespace {

// Descriptors 0 to 2 are the standard streams; passed sockets follow them without gaps.
constexpr int kFirstInheritedFd = 3;

// Empty, negative or non-numeric text and anything above 65535 give nothing, so 65536 is refused
// rather than wrapped to 0. Port 0 is accepted.
std::optional<quint16> portValue(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// Returns -1 when the descriptor has no readable socket address, and then leaves the family as the
// caller set it. A family without ports, such as a Unix socket, gives 0, so the caller must look
// at the family before the port.
int localPortOf(int fd, int *family)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return -1;
    *family = address.ss_family;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
    return 0;
}

} // namespace

std::optional<StartupOptions> parseArguments(const QStringList &arguments, QString *error)
{
    StartupOptions options;
    LinkdOptions &link = options.link;
    bool promptHostGiven = false;
    bool socketGiven = false;
    // Options come in pairs: with a flag at index 1, its value is taken from index 2 and the loop
    // goes on at 3.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &flag = arguments[i];
        if (i + 1 >= arguments.size()) {
            *error = QStringLiteral("%1 needs a value").arg(flag);
            return std::nullopt;
        }
        const QString value = arguments[++i];
        // The value is read as a port and as an address before the flag is known. A known flag
        // whose value does not fit falls through the whole chain to the last branch, just like an
        // unknown flag. Text that is no number becomes 0 in toInt, which the lower limits of 10
        // and 1 also refuse.
        const auto port = portValue(value);
        const QHostAddress address(value);
        bool ok = true;
        if (flag == QStringLiteral("--control-port") && port)
            link.controlPort = *port;
        else if (flag == QStringLiteral("--legacy-port") && port)
            link.legacyPort = *port;
        else if (flag == QStringLiteral("--prompt-port") && port)
            link.promptPort = *port;
        else if (flag == QStringLiteral("--device-rapi-port") && port)
            link.deviceRapiPort = *port;
        else if (flag == QStringLiteral("--listen-host") && !address.isNull())
            link.listenHost = address;
        else if (flag == QStringLiteral("--device-host") && !address.isNull())
            link.deviceHost = address;
        else if (flag == QStringLiteral("--prompt-host") && !address.isNull()) {
            link.promptHost = address;
            promptHostGiven = true;
        } else if (flag == QStringLiteral("--socket") && !value.isEmpty()) {
            link.socketPath = value;
            socketGiven = true;
        } else if (flag == QStringLiteral("--interface") && isInterfaceName(value))
            link.interfaceName = value;
        else if (flag == QStringLiteral("--user") && !value.isEmpty())
            options.user = value;
        else if (flag == QStringLiteral("--ping-interval-ms") && value.toInt() >= 10)
            link.pingIntervalMs = value.toInt();
        else if (flag == QStringLiteral("--reprompt-ms") && value.toInt() >= 10)
            link.repromptMs = value.toInt();
        else if (flag == QStringLiteral("--handshake-timeout-ms") && value.toInt() >= 10)
            link.handshakeTimeoutMs = value.toInt();
        else if (flag == QStringLiteral("--link-check-ms") && value.toInt() >= 10)
            link.linkCheckMs = value.toInt();
        else if (flag == QStringLiteral("--max-pending-connections") && value.toInt() >= 1)
            link.maxPendingConnections = value.toInt();
        else
            ok = false;
        if (!ok) {
            *error = QStringLiteral("unknown option or bad value: %1 %2").arg(flag, value);
            return std::nullopt;
        }
    }
    // Checked after the loop, so that it judges the last address given.
    if (link.listenHost == QHostAddress(QHostAddress::AnyIPv4)
        || link.listenHost == QHostAddress(QHostAddress::AnyIPv6)) {
        *error = QStringLiteral("--listen-host must be the cable's own address, not every address");
        return std::nullopt;
    }
    // Waits until all flags are read, so the order of --device-host and --prompt-host does not
    // matter.
    if (!promptHostGiven)
        link.promptHost = link.deviceHost;
    // One daemon per cable: each has its socket named after its cable's interface, so
    // that the owners' programs find every cable's socket in the one folder.
    if (!socketGiven && !link.interfaceName.isEmpty())
        link.socketPath = QString::fromLatin1(rapi::linkproto::kRuntimeFolder) + u'/' + link.interfaceName
            + QString::fromLatin1(rapi::linkproto::kSocketSuffix);
    return options;
}

InheritedSockets socketsFromServiceManager(const LinkdOptions &options)
{
    InheritedSockets sockets;
    const QByteArray pid = qgetenv("LISTEN_PID");
    const int count = qEnvironmentVariableIntValue("LISTEN_FDS");
    // Environment variables pass on to child processes, so the sockets count only if the process
    // id is this one. Otherwise every role stays -1 and the daemon opens its own listeners.
    if (pid.isEmpty() || pid.toLong() != long(::getpid()) || count <= 0)
        return sockets;
    // A count of 3 covers descriptors 3, 4 and 5. If two fit the same role, the later one is kept.
    for (int fd = kFirstInheritedFd; fd < kFirstInheritedFd + count; ++fd) {
        int family = 0;
        const int port = localPortOf(fd, &family);
        if (family == AF_UNIX)
            sockets.clients = fd;
        else if (port == options.controlPort)
            sockets.control = fd;
        else if (port == options.legacyPort)
            sockets.legacy = fd;
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // The variables are gone by now, so a second call would find no sockets.
    return sockets;
}

bool dropPrivileges(const StartupOptions &options, QString *error)
{
    const QByteArray user = options.user.toLocal8Bit();
    const passwd *account = ::getpwnam(user.constData());
    // An account with user id 0 is refused, since changing to it would keep root.
    if (!account || account->pw_uid == 0) {
        *error = QStringLiteral("started as root, but there is no unprivileged user %1 to run as").arg(options.user);
        return false;
    }
    // Copied out because the account record lies in storage the C library may reuse.
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    // The owner is changed while still root, and the socket file must already exist. A group that
    // does not exist skips this step without an error.
    if (const group *owners = ::getgrnam(options.socketGroup.toLocal8Bit().constData())) {
        const QByteArray path = QFile::encodeName(options.link.socketPath);
        if (::chown(path.constData(), uid, owners->gr_gid) != 0) {
            *error = QStringLiteral("cannot give the socket to group %1: %2")
                         .arg(options.socketGroup, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // The user id goes last: without root, the process could no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        *error = QStringLiteral("cannot become user %1: %2")
                     .arg(options.user, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Success here is the failure: regaining root must be impossible.
    if (::setuid(0) == 0) {
        *error = QStringLiteral("root could be taken back after dropping it");
        return false;
    }
    return true;
}

bool dropCapabilities(QString *error)
{
    // Permitted, effective and inheritable emptied: the ambient set empties with them,
    // and nothing can be taken back.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 spreads 64 capability bits over two 32-bit entries, so both must be zero.
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0) {
        *error
            = QStringLiteral("cannot give up the capabilities: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The call gives 1 for a capability still set, 0 for a cleared one and -1 on error; only 1
    // stops the start.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_NET_BIND_SERVICE, 0, 0) > 0) {
        *error = QStringLiteral("the ambient capabilities stayed after giving them up");
        return false;
    }
    return true;
}

} // namespace linkd
