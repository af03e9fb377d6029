#include "linkd/HandheldLink.h"

#include "rapi/LastError.h"
#include "rapi/LinkHandshake.h"

#include <QLocalSocket>
#include <QTcpSocket>

#include <cstdio>

namespace linkd {

using rapi::Dialect;
namespace proto = rapi::linkproto;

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

void HandheldLink::end(const QString &why)
{
    if (ended_)
        return;
    ended_ = true;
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
