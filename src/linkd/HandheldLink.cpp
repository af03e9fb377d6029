#include "linkd/HandheldLink.h"

#include "rapi/LastError.h"
#include "rapi/LinkHandshake.h"

#include <QLocalSocket>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace linkd {

using rapi::Dialect;
namespace proto = rapi::linkproto;

namespace {

// While a link is checked, its connection is probed after 1 s without traffic and
// again each second; after two probes without an answer, or a reset, it is gone.
constexpr int kCheckProbeIdleSeconds = 1;
constexpr int kCheckProbeIntervalSeconds = 1;
constexpr int kCheckProbes = 2;

void probeConnection(QTcpSocket *socket, bool on)
{
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return;
    const int enable = on ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &enable, sizeof enable);
    if (!on)
        return;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kCheckProbeIdleSeconds, sizeof kCheckProbeIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kCheckProbeIntervalSeconds, sizeof kCheckProbeIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kCheckProbes, sizeof kCheckProbes);
}

} // namespace

// Accepts a null client, because the one who asked may be gone by the time the answer is known.
// disconnectFromServer lets the written line drain before the socket closes.
void answer(QLocalSocket *client, const QByteArray &line)
{
    if (!client)
        return;
    client->write(line);
    client->disconnectFromServer();
}

void answerError(QLocalSocket *client, quint32 code, const QString &text)
{
    answer(client, proto::errorLine(code, text));
}

void handOver(QLocalSocket *client, QTcpSocket *session, Dialect dialect)
{
    if (client) {
        const QByteArray line = QByteArray(proto::kSession) + ' ' + proto::dialectWord(dialect) + '\n';
        if (!proto::sendLineWithDescriptor(int(client->socketDescriptor()), line, int(session->socketDescriptor())))
            answerError(client, rapi::LastError::DeviceNotConnected,
                        QStringLiteral("the session could not be passed on"));
        client->disconnectFromServer();
    }
    session->abort();
    session->deleteLater();
}

HandheldLink::HandheldLink(const LinkdOptions &options, QTcpSocket *control)
    : options_(options)
    , control_(control)
{
    control_->setParent(this);
    // The daemon never holds more of a device's unread bytes than its largest record.
    control_->setReadBufferSize(rapi::link::kMaxInfoRecordBytes + 16);
    connect(control_, &QTcpSocket::readyRead, this, [this] { readControl(); });
    connect(control_, &QTcpSocket::disconnected, this, [this] { end(QStringLiteral("the handheld closed the link")); });
    connect(control_, &QTcpSocket::errorOccurred, this, [this] { end(control_->errorString()); });
    // A connection that does not finish its handshake in time is not kept.
    handshakeTimer_ = new QTimer(this);
    handshakeTimer_->setSingleShot(true);
    connect(handshakeTimer_, &QTimer::timeout, this,
            [this] { end(QStringLiteral("no handshake within %1 ms").arg(options_.handshakeTimeoutMs)); });
    handshakeTimer_->start(options_.handshakeTimeoutMs);
}

HandheldLink::~HandheldLink() = default;

proto::HandheldEntry HandheldLink::entry() const
{
    proto::HandheldEntry entry;
    entry.stableName = QString::fromLatin1(proto::kStableNamePrefix) + name_;
    entry.osMajor = osMajor_;
    entry.osMinor = osMinor_;
    entry.dialect = dialect_;
    entry.locked = locked();
    return entry;
}

QString HandheldLink::displayName() const
{
    return name_.isEmpty() ? QStringLiteral("a handheld") : name_;
}

// All or nothing: with fewer than count bytes buffered it consumes none, so the caller can return
// and make the same call again at the next readyRead.
std::optional<QByteArray> HandheldLink::take(qsizetype count)
{
    if (control_->bytesAvailable() < count)
        return std::nullopt;
    return control_->read(count);
}

void HandheldLink::becomeReady(const QString &name, quint32 osMajor, quint32 osMinor, Dialect dialect)
{
    name_ = name;
    osMajor_ = osMajor;
    osMinor_ = osMinor;
    dialect_ = dialect;
    ready_ = true;
    handshakeTimer_->stop();
    logLine(QStringLiteral("handheld \"%1\" (OS %2.%3) on the %4 link%5")
                .arg(name)
                .arg(osMajor)
                .arg(osMinor)
                .arg(isNewer() ? QStringLiteral("newer") : QStringLiteral("older"))
                .arg(locked() ? QStringLiteral(", locked with a password") : QString()));
    emit becameReady();
}

void HandheldLink::logLine(const QString &text) const
{
    std::fprintf(stderr, "corvane-linkd: %s\n", text.toLocal8Bit().constData());
}

bool HandheldLink::mayTryPassword(bool tryingOne, bool locked, QLocalSocket *client)
{
    if (tryingOne) {
        answerError(client, rapi::LastError::AccessDenied, QStringLiteral("another password is being tried"));
        return false;
    }
    if (!locked) {
        answerError(client, rapi::LastError::InvalidParameter,
                    QStringLiteral("the handheld is not waiting for a password"));
        return false;
    }
    return true;
}

bool HandheldLink::mayOpenSession(bool connected, QLocalSocket *client)
{
    if (connected)
        return true;
    answerError(client, rapi::LastError::AccessDenied, QStringLiteral("the handheld is locked"));
    return false;
}

void HandheldLink::addWaitingClient(QLocalSocket *client)
{
    waitingClients_.removeAll(nullptr);
    waitingClients_.append(client);
}

bool HandheldLink::mayFinishHandshake()
{
    handshakeWaiting_ = held_;
    return !held_;
}

void HandheldLink::releaseHold()
{
    if (!held_ || ended_)
        return;
    held_ = false;
    if (handshakeWaiting_) {
        handshakeWaiting_ = false;
        finishHandshake();
    }
}

void HandheldLink::checkAlive()
{
    if (checking_ || ended_)
        return;
    checking_ = true;
    probeConnection(control_, true);
    askForAnswer();
}

void HandheldLink::stopCheck()
{
    if (!checking_ || ended_)
        return;
    checking_ = false;
    probeConnection(control_, false);
}

void HandheldLink::end(const QString &why)
{
    if (ended_)
        return;
    ended_ = true;
    handshakeTimer_->stop();
    forgetSecrets();
    logLine(QStringLiteral("link to %1 ended: %2").arg(displayName(), why));
    answerError(unlockClient_, rapi::LastError::DeviceNotConnected, QStringLiteral("the handheld went away"));
    for (const QPointer<QLocalSocket> &client : std::as_const(waitingClients_)) {
        if (client && client->state() == QLocalSocket::ConnectedState)
            answerError(client, rapi::LastError::DeviceNotConnected, QStringLiteral("the handheld went away"));
    }
    control_->abort();
    emit ended(why);
}

} // namespace linkd
