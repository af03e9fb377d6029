#include "rapi/LinkClient.h"

#include "rapi/LastError.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rapi {

namespace {

constexpr int kPollMs = 20;
// The daemon answers a listing at once; a session or a password may wait for the
// handheld, which the daemon itself gives up on after 30 s.
constexpr int kListTimeoutMs = 10000;
constexpr int kDeviceTimeoutMs = 45000;

// One request's connection to the daemon; reads its answer line by line and takes
// the descriptor that may ride beside a line.
class DaemonConnection {
public:
    DaemonConnection(const Turn &turn, int timeoutMs)
        : turn_(turn)
        , timeoutMs_(timeoutMs)
    {
    }
    ~DaemonConnection()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (received_ >= 0)
            ::close(received_);
    }

    bool connectTo(const QString &path, QString *error)
    {
        const QByteArray encoded = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(encoded.size()) >= sizeof address.sun_path) {
            *error = QStringLiteral("the link socket's path is too long: ") + path;
            return false;
        }
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            *error = QStringLiteral("the link service does not answer at %1: %2")
                         .arg(path, QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    bool send(const QByteArray &line)
    {
        qsizetype done = 0;
        while (done < line.size()) {
            const ssize_t n = ::send(fd_, line.constData() + done, size_t(line.size() - done), MSG_NOSIGNAL);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR) && waitFor(POLLOUT))
                continue;
            return false;
        }
        return true;
    }

    // The next answer line without its line end, or nothing when the daemon closes,
    // breaks the line limit or does not answer in time.
    std::optional<QByteArray> readLine()
    {
        for (;;) {
            const qsizetype end = buffer_.indexOf('\n');
            if (end >= 0) {
                const QByteArray line = buffer_.first(end);
                buffer_.remove(0, end + 1);
                return line;
            }
            if (buffer_.size() > linkproto::kMaxLineBytes || !receiveMore())
                return std::nullopt;
        }
    }

    // The descriptor received with the answer so far; the caller owns it afterwards.
    int takeDescriptor() { return std::exchange(received_, -1); }
    // The connection itself; the caller owns it afterwards.
    int takeConnection() { return std::exchange(fd_, -1); }

private:
    bool waitFor(short events)
    {
        for (int waited = 0; waited < timeoutMs_; waited += kPollMs) {
            pollfd p{fd_, events, 0};
            const int ready = ::poll(&p, 1, kPollMs);
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
            giveTurn(turn_);
        }
        return false;
    }

    bool receiveMore()
    {
        char bytes[512];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        iovec data{bytes, sizeof bytes};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        for (;;) {
            const ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!waitFor(POLLIN))
                    return false;
                continue;
            }
            if (n <= 0)
                return false;
            keepDescriptors(message);
            buffer_.append(bytes, n);
            return true;
        }
    }

    void keepDescriptors(msghdr &message)
    {
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                if (received_ < 0)
                    received_ = fd;
                else
                    ::close(fd);
            }
        }
    }

    const Turn &turn_;
    int timeoutMs_;
    int fd_ = -1;
    int received_ = -1;
    QByteArray buffer_;
};

QString errorText(const QByteArray &line)
{
    quint32 code = 0;
    QString text;
    if (linkproto::parseErrorLine(line, &code, &text))
        return text;
    return QStringLiteral("the link service gave an answer this program does not know");
}

} // namespace

LinkClient::LinkClient(QString socketPath, Turn turn)
    : socketPath_(std::move(socketPath))
    , turn_(std::move(turn))
{
}

std::optional<QList<linkproto::HandheldEntry>> LinkClient::list(QString *error) const
{
    DaemonConnection daemon(turn_, kListTimeoutMs);
    if (!daemon.connectTo(socketPath_, error)
        || !daemon.send(linkproto::encodeRequest({linkproto::Verb::List, {}, {}, {}})))
        return std::nullopt;
    QList<linkproto::HandheldEntry> entries;
    for (;;) {
        const auto line = daemon.readLine();
        if (!line) {
            *error = QStringLiteral("the link service broke off its answer");
            return std::nullopt;
        }
        if (*line == linkproto::kEnd)
            return entries;
        const auto entry = linkproto::decodeEntry(*line);
        if (!entry) {
            *error = errorText(*line);
            return std::nullopt;
        }
        entries.append(*entry);
    }
}

UnlockOutcome LinkClient::unlock(const QString &stableName, const QString &password, QString *error) const
{
    DaemonConnection daemon(turn_, kDeviceTimeoutMs);
    const linkproto::Request request{linkproto::Verb::Unlock, stableName, password, {}};
    if (!daemon.connectTo(socketPath_, error) || !daemon.send(linkproto::encodeRequest(request)))
        return UnlockOutcome::Failed;
    const auto line = daemon.readLine();
    if (line && *line == linkproto::kAccepted)
        return UnlockOutcome::Accepted;
    if (line && *line == linkproto::kRejected)
        return UnlockOutcome::Rejected;
    *error = line ? errorText(*line) : QStringLiteral("the link service broke off its answer");
    return UnlockOutcome::Failed;
}

std::optional<Session> LinkClient::open(const QString &stableName, quint32 &lastError, QString *error) const
{
    QString why;
    DaemonConnection daemon(turn_, kDeviceTimeoutMs);
    lastError = LastError::DeviceNotConnected;
    if (!daemon.connectTo(socketPath_, &why)
        || !daemon.send(linkproto::encodeRequest({linkproto::Verb::Open, stableName, {}, {}}))) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    const auto line = daemon.readLine();
    const QList<QByteArray> fields = line ? line->split(' ') : QList<QByteArray>();
    const auto dialect
        = fields.size() == 2 && fields[0] == linkproto::kSession ? linkproto::dialectFromWord(fields[1]) : std::nullopt;
    const int fd = daemon.takeDescriptor();
    if (dialect && fd >= 0) {
        lastError = LastError::Success;
        return Session{fd, *dialect};
    }
    if (fd >= 0)
        ::close(fd);
    quint32 code = 0;
    QString text;
    if (line && linkproto::parseErrorLine(*line, &code, &text)) {
        lastError = code;
        why = text;
    } else {
        why = QStringLiteral("the link service broke off its answer");
    }
    if (error)
        *error = why;
    return std::nullopt;
}

WriterGrant LinkClient::claimWriter(const QString &stableName, QString *error) const
{
    QString why;
    DaemonConnection daemon(turn_, kListTimeoutMs);
    // The program as it was started; the daemon adds the process and user itself.
    const QString program = QString::fromLocal8Bit(program_invocation_short_name);
    WriterGrant grant;
    if (!daemon.connectTo(socketPath_, &why)
        || !daemon.send(linkproto::encodeRequest({linkproto::Verb::Write, stableName, {}, program}))) {
        if (error)
            *error = why;
        return grant;
    }
    const auto line = daemon.readLine();
    if (line && *line == linkproto::kGranted) {
        grant.outcome = WriterGrant::Outcome::Granted;
        grant.fd = daemon.takeConnection();
        return grant;
    }
    if (const auto held = line ? linkproto::parseHeldLine(*line) : std::nullopt) {
        grant.outcome = WriterGrant::Outcome::Held;
        grant.holderPid = held->pid;
        grant.holderUid = held->uid;
        grant.holderProgram = held->program;
        return grant;
    }
    if (!line || !linkproto::parseErrorLine(*line, &grant.error, &why)) {
        grant.error = LastError::DeviceNotConnected;
        why = QStringLiteral("the link service broke off its answer");
    }
    if (error)
        *error = why;
    return grant;
}

LinkdSessionSource::LinkdSessionSource(LinkClient client, QString stableName)
    : client_(std::move(client))
    , stableName_(std::move(stableName))
{
}

std::optional<Session> LinkdSessionSource::openSession(quint32 &lastError)
{
    return client_.open(stableName_, lastError);
}

WriterGrant LinkdSessionSource::claimWriter()
{
    return client_.claimWriter(stableName_);
}

} // namespace rapi
