#include "linkd/NewerLink.h"

#include "linkd/SecretBytes.h"
#include "rapi/LastError.h"
#include "rapi/LinkHandshake.h"

#include <QTcpSocket>
#include <QTimer>

namespace linkd {

using namespace rapi::link;
namespace proto = rapi::linkproto;

NewerLink::NewerLink(const LinkdOptions &options, QTcpSocket *control, bool helloAlreadyRead)
    : HandheldLink(options, control)
{
    if (helloAlreadyRead)
        control_->write(helloReply());
    QTimer::singleShot(0, this, [this] { readControl(); });
}

bool NewerLink::readHandshakeWord()
{
    const auto word = take(4);
    if (!word)
        return false;
    switch (readU32(*word, 0)) {
    case ControlWord::Hello:
        control_->write(helloReply());
        return true;
    case ControlWord::Query:
        control_->write(queryReply());
        return true;
    case ControlWord::InfoFollows:
        state_ = State::InfoLength;
        return true;
    default:
        end(QStringLiteral("unknown handshake word"));
        return false;
    }
}

bool NewerLink::readInfoRecord()
{
    const auto record = take(infoLength_);
    if (!record)
        return false;
    info_ = decodeInfoRecord(*record);
    if (!info_) {
        end(QStringLiteral("the info record does not hold together"));
        return false;
    }
    state_ = State::Held;
    if (mayFinishHandshake())
        finishHandshake();
    return true;
}

void NewerLink::finishHandshake()
{
    passwordKey_ = info_->passwordKey;
    if (passwordKey_ == kNoPassword) {
        state_ = State::Connected;
    } else if (passwordKey_ == kUnlockOnDevice) {
        state_ = State::UnlockOnDevice;
        control_->write(u32Bytes(ControlWord::ShowUnlockScreen));
    } else {
        state_ = State::Locked;
    }
    becomeReady(info_->name, info_->osMajor, info_->osMinor, dialectForNewerDevice(info_->osMajor, info_->osMinor));
    // What came while the link was held is read now.
    QTimer::singleShot(0, this, [this] { readControl(); });
}

void NewerLink::readControl()
{
    for (;;) {
        switch (state_) {
        case State::Handshake:
            if (!readHandshakeWord())
                return;
            break;
        case State::InfoLength: {
            const auto length = take(4);
            if (!length)
                return;
            infoLength_ = readU32(*length, 0);
            if (infoLength_ > kMaxInfoRecordBytes) {
                end(QStringLiteral("info record of %1 bytes refused").arg(infoLength_));
                return;
            }
            state_ = State::InfoRecord;
            break;
        }
        case State::InfoRecord:
            if (!readInfoRecord())
                return;
            break;
        case State::Held:
            return;
        case State::UnlockOnDevice: {
            const auto word = take(4);
            if (!word)
                return;
            if (readU32(*word, 0) != 0) {
                end(QStringLiteral("the handheld refused the unlock"));
                return;
            }
            control_->write(unlockOnDeviceConfirmation());
            state_ = State::Connected;
            break;
        }
        case State::PasswordReply: {
            const auto reply = take(2);
            if (!reply)
                return;
            const bool accepted = readU16(*reply, 0) != 0;
            state_ = accepted ? State::Connected : State::Locked;
            logLine(accepted ? QStringLiteral("password accepted by %1").arg(displayName())
                             : QStringLiteral("password rejected by %1").arg(displayName()));
            answer(unlockClient_, accepted ? QByteArray(proto::kAccepted) + '\n' : QByteArray(proto::kRejected) + '\n');
            unlockClient_.clear();
            break;
        }
        case State::Locked:
        case State::Connected:
            // Nothing is expected unasked; an unknown message would break the framing.
            if (control_->bytesAvailable() > 0)
                end(QStringLiteral("unexpected control data from the handheld"));
            return;
        }
    }
}

void NewerLink::unlock(const QString &password, QLocalSocket *client)
{
    if (!mayTryPassword(state_ == State::PasswordReply, state_ == State::Locked, client))
        return;
    unlockClient_ = client;
    state_ = State::PasswordReply;
    // Asked for once: the answer is wiped as soon as it is sent.
    const SecretBytes answer(encodePassword(password, passwordKey_));
    sendSecret(control_, answer.view());
}

void NewerLink::openSession(QLocalSocket *client)
{
    if (!mayOpenSession(state_ == State::Connected, client))
        return;
    addWaitingClient(client);
    const quint32 id = nextRequestId_++;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id] {
        const Pending waiting = pending_.take(id);
        answerError(waiting.client, rapi::LastError::DeviceNotConnected,
                    QStringLiteral("the handheld did not open the session"));
        waiting.timer->deleteLater();
    });
    timer->start(options_.deviceTimeoutMs);
    pending_.insert(id, Pending{client, timer});
    control_->write(sessionRequest(id));
}

bool NewerLink::takeSession(QTcpSocket *socket, quint32 id)
{
    if (!pending_.contains(id))
        return false;
    const Pending waiting = pending_.take(id);
    waiting.timer->deleteLater();
    handOver(waiting.client, socket, entry().dialect);
    return true;
}

} // namespace linkd
