#include "linkd/LegacyLink.h"

#include "linkd/CableInterface.h"
#include "linkd/SecretBytes.h"
#include "rapi/LastError.h"
#include "rapi/LinkHandshake.h"

#include <QLocalSocket>
#include <QTcpSocket>
#include <QTimer>

namespace linkd {

using namespace rapi::link;
using rapi::Dialect;
namespace proto = rapi::linkproto;

LegacyLink::LegacyLink(const LinkdOptions &options, QTcpSocket *control)
    : HandheldLink(options, control)
{
    pingTimer_ = new QTimer(this);
    connect(pingTimer_, &QTimer::timeout, this, [this] { ping(); });
    QTimer::singleShot(0, this, [this] { readControl(); });
}

LegacyLink::~LegacyLink() = default;

void LegacyLink::forgetSecrets()
{
    sessionAnswer_.wipe();
    pendingAnswer_.wipe();
}

void LegacyLink::startPings()
{
    unansweredPings_ = 0;
    pingTimer_->start(options_.pingIntervalMs);
}

void LegacyLink::ping()
{
    // Gone when the third ping would go out with the two before it unanswered.
    if (unansweredPings_ >= 2) {
        end(QStringLiteral("no answer to pings"));
        return;
    }
    ++unansweredPings_;
    control_->write(u32Bytes(kLegacyPing));
}

void LegacyLink::askForAnswer()
{
    // Only a connected older handheld echoes pings.
    if (state_ == State::Connected)
        ping();
}

void LegacyLink::finishHandshake()
{
    state_ = challenged_ ? State::Locked : State::Connected;
    becomeReady(info_->name, info_->osMajor, info_->osMinor, Dialect::Rapi1);
    if (state_ == State::Connected)
        startPings();
    // What came while the link was held is read now.
    QTimer::singleShot(0, this, [this] { readControl(); });
}

void LegacyLink::readControl()
{
    for (;;) {
        if (state_ == State::Held)
            return;
        if (state_ == State::PasswordReply) {
            const auto reply = take(2);
            if (!reply)
                return;
            const bool accepted = readU16(*reply, 0) != 0;
            logLine(accepted ? QStringLiteral("password accepted by %1").arg(displayName())
                             : QStringLiteral("password rejected by %1").arg(displayName()));
            if (accepted) {
                sessionAnswer_ = std::move(pendingAnswer_);
                state_ = State::Connected;
                startPings();
            } else {
                state_ = State::Locked;
            }
            pendingAnswer_.wipe();
            answer(unlockClient_, accepted ? QByteArray(proto::kAccepted) + '\n' : QByteArray(proto::kRejected) + '\n');
            unlockClient_.clear();
            continue;
        }
        if (control_->bytesAvailable() < 4)
            return;
        const QByteArray word = control_->peek(4);
        const quint32 header = readU32(word, 0);
        // An info record's header is its size, at most 0x1FF bytes: it is read whole.
        if (classifyLegacyHeader(header) == LegacyHeader::InfoRecord && control_->bytesAvailable() < 4 + header)
            return;
        control_->read(4);
        switch (classifyLegacyHeader(header)) {
        case LegacyHeader::Empty:
            break;
        case LegacyHeader::PingReply:
            unansweredPings_ = 0;
            if (checking())
                emit answered();
            break;
        case LegacyHeader::Challenge:
            if (info_) {
                end(QStringLiteral("a password challenge after the info record"));
                return;
            }
            challenged_ = true;
            key_ = header & 0xFF;
            break;
        case LegacyHeader::InfoRecord: {
            if (info_) {
                end(QStringLiteral("a second info record"));
                return;
            }
            info_ = decodeLegacyInfoRecord(control_->read(header));
            if (!info_) {
                end(QStringLiteral("the info record does not hold together"));
                return;
            }
            state_ = State::Held;
            if (mayFinishHandshake())
                finishHandshake();
            break;
        }
        case LegacyHeader::Unknown:
            end(QStringLiteral("unknown header 0x%1").arg(header, 0, 16));
            return;
        }
    }
}

void LegacyLink::unlock(const QString &password, QLocalSocket *client)
{
    if (!mayTryPassword(state_ == State::PasswordReply, state_ == State::Locked, client))
        return;
    unlockClient_ = client;
    state_ = State::PasswordReply;
    pendingAnswer_ = SecretBytes(encodePassword(password, key_));
    sendSecret(control_, pendingAnswer_.view());
}

void LegacyLink::openSession(QLocalSocket *client)
{
    if (!mayOpenSession(state_ == State::Connected, client))
        return;
    addWaitingClient(client);
    auto *session = new QTcpSocket(this);
    session->setReadBufferSize(1);
    QPointer<QLocalSocket> waiting = client;
    auto fail = [session, waiting](const QString &why) {
        answerError(waiting, rapi::LastError::DeviceNotConnected, why);
        session->disconnect();
        session->abort();
        session->deleteLater();
    };
    auto *timer = new QTimer(session);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, session,
            [fail] { fail(QStringLiteral("the handheld did not take the session")); });
    connect(session, &QTcpSocket::errorOccurred, session, [fail, session] { fail(session->errorString()); });
    const bool locked = challenged_;
    connect(session, &QTcpSocket::connected, session, [this, session, waiting, locked] {
        if (!locked) {
            session->disconnect();
            handOver(waiting, session, Dialect::Rapi1);
            return;
        }
        sendSecret(session, sessionAnswer_.view());
    });
    connect(session, &QTcpSocket::readyRead, session, [session, waiting, fail] {
        char accepted = 0;
        if (session->read(&accepted, 1) != 1)
            return;
        if (accepted == 0) {
            fail(QStringLiteral("the handheld refused the password for the session"));
            return;
        }
        session->disconnect();
        handOver(waiting, session, Dialect::Rapi1);
    });
    timer->start(options_.deviceTimeoutMs);
    const LinkdOptions &options = options_;
    session->bind(options.listenHost, 0);
    // Every cable's handheld has the same address: the session goes to this cable's.
    QString error;
    if (!options.interfaceName.isEmpty()
        && !bindToInterface(int(session->socketDescriptor()), options.interfaceName, &error)) {
        fail(error);
        return;
    }
    session->connectToHost(control_->peerAddress(), options.deviceRapiPort);
}

} // namespace linkd
