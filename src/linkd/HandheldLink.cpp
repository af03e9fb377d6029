#include "linkd/HandheldLink.h"

#include "linkd/CableInterface.h"
#include "linkd/LinkDaemon.h"
#include "rapi/LastError.h"
#include "rapi/LinkHandshake.h"

#include <QLocalSocket>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace linkd {

using namespace rapi::link;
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

HandheldLink::HandheldLink(LinkDaemon &daemon, QTcpSocket *control)
    : daemon_(daemon)
    , control_(control)
{
    control_->setParent(this);
    // The daemon never holds more of a device's unread bytes than its largest record.
    control_->setReadBufferSize(kMaxInfoRecordBytes + 16);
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

void HandheldLink::end(const QString &why)
{
    if (ended_)
        return;
    ended_ = true;
    logLine(QStringLiteral("link to %1 ended: %2").arg(name_.isEmpty() ? QStringLiteral("a handheld") : name_, why));
    answerError(unlockClient_, rapi::LastError::DeviceNotConnected, QStringLiteral("the handheld went away"));
    for (const QPointer<QLocalSocket> &client : std::as_const(waitingClients_)) {
        if (client && client->state() == QLocalSocket::ConnectedState)
            answerError(client, rapi::LastError::DeviceNotConnected, QStringLiteral("the handheld went away"));
    }
    control_->abort();
    daemon_.linkEnded(this);
}

NewerLink::NewerLink(LinkDaemon &daemon, QTcpSocket *control, bool helloAlreadyRead)
    : HandheldLink(daemon, control)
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
    const auto info = decodeInfoRecord(*record);
    if (!info) {
        end(QStringLiteral("the info record does not hold together"));
        return false;
    }
    passwordKey_ = info->passwordKey;
    if (passwordKey_ == kNoPassword) {
        state_ = State::Connected;
    } else if (passwordKey_ == kUnlockOnDevice) {
        state_ = State::UnlockOnDevice;
        control_->write(u32Bytes(ControlWord::ShowUnlockScreen));
    } else {
        state_ = State::Locked;
    }
    becomeReady(info->name, info->osMajor, info->osMinor, dialectForNewerDevice(info->osMajor, info->osMinor));
    daemon_.linkUp();
    return true;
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
            logLine(accepted ? QStringLiteral("password accepted by %1").arg(name_)
                             : QStringLiteral("password rejected by %1").arg(name_));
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
    control_->write(encodePassword(password, passwordKey_));
}

void NewerLink::openSession(QLocalSocket *client)
{
    if (!mayOpenSession(state_ == State::Connected, client))
        return;
    waitingClients_.removeAll(nullptr);
    waitingClients_.append(client);
    const quint32 id = nextRequestId_++;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id] {
        const Pending waiting = pending_.take(id);
        answerError(waiting.client, rapi::LastError::DeviceNotConnected,
                    QStringLiteral("the handheld did not open the session"));
        waiting.timer->deleteLater();
    });
    timer->start(daemon_.options().deviceTimeoutMs);
    pending_.insert(id, Pending{client, timer});
    control_->write(sessionRequest(id));
}

bool NewerLink::takeSession(QTcpSocket *socket, quint32 id)
{
    if (!pending_.contains(id))
        return false;
    const Pending waiting = pending_.take(id);
    waiting.timer->deleteLater();
    handOver(waiting.client, socket, dialect_);
    return true;
}

LegacyLink::LegacyLink(LinkDaemon &daemon, QTcpSocket *control)
    : HandheldLink(daemon, control)
{
    pingTimer_ = new QTimer(this);
    connect(pingTimer_, &QTimer::timeout, this, [this] { ping(); });
    QTimer::singleShot(0, this, [this] { readControl(); });
}

LegacyLink::~LegacyLink()
{
    password_.fill(QChar(u'\0'));
    pendingPassword_.fill(QChar(u'\0'));
}

void LegacyLink::startPings()
{
    unansweredPings_ = 0;
    pingTimer_->start(daemon_.options().pingIntervalMs);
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

void LegacyLink::readControl()
{
    for (;;) {
        if (state_ == State::PasswordReply) {
            const auto reply = take(2);
            if (!reply)
                return;
            const bool accepted = readU16(*reply, 0) != 0;
            logLine(accepted ? QStringLiteral("password accepted by %1").arg(name_)
                             : QStringLiteral("password rejected by %1").arg(name_));
            if (accepted) {
                password_ = pendingPassword_;
                state_ = State::Connected;
                startPings();
            } else {
                state_ = State::Locked;
            }
            pendingPassword_.fill(QChar(u'\0'));
            pendingPassword_.clear();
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
            break;
        case LegacyHeader::Challenge:
            if (ready()) {
                end(QStringLiteral("a password challenge after the info record"));
                return;
            }
            challenged_ = true;
            key_ = header & 0xFF;
            break;
        case LegacyHeader::InfoRecord: {
            if (ready()) {
                end(QStringLiteral("a second info record"));
                return;
            }
            const auto info = decodeLegacyInfoRecord(control_->read(header));
            if (!info) {
                end(QStringLiteral("the info record does not hold together"));
                return;
            }
            state_ = challenged_ ? State::Locked : State::Connected;
            becomeReady(info->name, info->osMajor, info->osMinor, Dialect::Rapi1);
            if (state_ == State::Connected)
                startPings();
            daemon_.linkUp();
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
    pendingPassword_ = password;
    state_ = State::PasswordReply;
    control_->write(encodePassword(password, key_));
}

void LegacyLink::openSession(QLocalSocket *client)
{
    if (!mayOpenSession(state_ == State::Connected, client))
        return;
    waitingClients_.removeAll(nullptr);
    waitingClients_.append(client);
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
        session->write(encodePassword(password_, key_));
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
    timer->start(daemon_.options().deviceTimeoutMs);
    const LinkdOptions &options = daemon_.options();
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
