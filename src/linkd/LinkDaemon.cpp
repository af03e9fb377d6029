#include "linkd/LinkDaemon.h"

#include "device/rapi/LinkHandshake.h"
#include "device/WindowsCE.h"
#include "linkd/CableInterface.h"
#include "linkd/HandheldLink.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linkd {

namespace proto = device::rapi::linkproto;
using namespace device::rapi::link;

namespace {

// What a client may call itself: enough for any program's name.
constexpr qsizetype kLongestProgramName = 64;

void logLine(const QString &text)
{
    std::fprintf(stderr, "corvane-linkd: %s\n", text.toLocal8Bit().constData());
}

QString writerText(const proto::WriterEntry &writer)
{
    return QStringLiteral("%1 (process %2, user %3)")
        .arg(writer.program.isEmpty() ? QStringLiteral("a program") : writer.program)
        .arg(writer.pid)
        .arg(writer.uid);
}

} // namespace

LinkDaemon::LinkDaemon(LinkdOptions options, QObject *parent)
    : QObject(parent)
    , options_(std::move(options))
{
}

LinkDaemon::~LinkDaemon() = default;

bool LinkDaemon::start(const InheritedSockets &inherited, QString *error)
{
    control_ = new QTcpServer(this);
    legacy_ = new QTcpServer(this);
    clients_ = new QLocalServer(this);
    // The cable's address only: the handheld never reaches the owner's LAN listeners
    // because there are none.
    if (!listenTcp(control_, inherited.control, options_.controlPort, error)
        || !listenTcp(legacy_, inherited.legacy, options_.legacyPort, error))
        return false;
    connect(control_, &QTcpServer::newConnection, this, &LinkDaemon::takeControlConnection);
    connect(legacy_, &QTcpServer::newConnection, this, &LinkDaemon::takeLegacyConnection);

    bool listening = false;
    if (inherited.clients >= 0) {
        listening = clients_->listen(inherited.clients);
    } else {
        QLocalServer::removeServer(options_.socketPath);
        // Owner and group only from the first moment: no window with wider rights.
        const mode_t previous = ::umask(0117);
        listening = clients_->listen(options_.socketPath);
        ::umask(previous);
    }
    if (!listening) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(options_.socketPath, clients_->errorString());
        return false;
    }
    connect(clients_, &QLocalServer::newConnection, this, &LinkDaemon::takeClient);

    prompter_ = new QUdpSocket(this);
    repromptTimer_ = new QTimer(this);
    connect(repromptTimer_, &QTimer::timeout, this, &LinkDaemon::prompt);
    prompt();
    repromptTimer_->start(options_.repromptMs);
    return true;
}

bool LinkDaemon::listenTcp(QTcpServer *server, int inherited, quint16 port, QString *error)
{
    const QString &cable = options_.interfaceName;
    if (inherited >= 0 && !cable.isEmpty()) {
        // A port handed over by a service manager: one tied to another interface would
        // serve another cable's handheld; one tied to none is tied to this cable now.
        const QString bound = boundInterface(inherited);
        if (!bound.isEmpty() && bound != cable) {
            *error = QStringLiteral("port %1 was handed over tied to %2, not to %3").arg(port).arg(bound, cable);
            return false;
        }
        if (bound.isEmpty() && !bindToInterface(inherited, cable, error))
            return false;
    }
    int fd = inherited;
    if (fd < 0 && !cable.isEmpty()) {
        fd = listenOnInterface(options_.listenHost, port, cable, error);
        if (fd < 0)
            return false;
    }
    const bool ok = fd >= 0 ? server->setSocketDescriptor(fd) : server->listen(options_.listenHost, port);
    if (!ok) {
        *error = QStringLiteral("cannot listen on %1 port %2: %3")
                     .arg(options_.listenHost.toString())
                     .arg(port)
                     .arg(server->errorString());
        if (fd >= 0 && fd != inherited)
            ::close(fd);
    }
    return ok;
}

quint16 LinkDaemon::controlPort() const
{
    return control_ ? control_->serverPort() : 0;
}

quint16 LinkDaemon::legacyPort() const
{
    return legacy_ ? legacy_->serverPort() : 0;
}

void LinkDaemon::prompt()
{
    // Listen first, then prompt; prompt again only while no handheld has connected.
    if (!links_.empty())
        return;
    // From the cable's address only; until the cable's interface has it, no prompt.
    if (prompter_->state() != QAbstractSocket::BoundState) {
        if (!prompter_->bind(options_.listenHost, 0))
            return;
        // Every cable's handheld has the same address: the prompt goes out on this
        // cable's interface, not on whichever the routing table names first.
        QString error;
        if (!options_.interfaceName.isEmpty()
            && !bindToInterface(int(prompter_->socketDescriptor()), options_.interfaceName, &error)) {
            logLine(error);
            prompter_->abort();
            return;
        }
    }
    prompter_->writeDatagram(QByteArray(1, kPromptByte), options_.promptHost, options_.promptPort);
}

void LinkDaemon::linkUp()
{
    repromptTimer_->stop();
}

void LinkDaemon::linkEnded(HandheldLink *link)
{
    for (auto it = links_.begin(); it != links_.end(); ++it) {
        if (it->get() == link) {
            it->release()->deleteLater();
            links_.erase(it);
            break;
        }
    }
    if (links_.empty())
        repromptTimer_->start(options_.repromptMs);
}

bool LinkDaemon::peerAllowed(QTcpSocket *socket)
{
    if (socket->peerAddress().isEqual(options_.deviceHost, QHostAddress::ConvertV4MappedToIPv4))
        return true;
    logLine(QStringLiteral("refused a connection from %1: only the handheld at %2 is taken")
                .arg(socket->peerAddress().toString(), options_.deviceHost.toString()));
    socket->abort();
    socket->deleteLater();
    return false;
}

HandheldLink *LinkDaemon::newerLink() const
{
    for (const auto &link : links_) {
        if (link->isNewer())
            return link.get();
    }
    return nullptr;
}

void LinkDaemon::takeControlConnection()
{
    while (QTcpSocket *socket = control_->nextPendingConnection()) {
        if (!peerAllowed(socket))
            continue;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (newerLink()) {
            takeSessionConnection(socket);
            continue;
        }
        links_.push_back(std::make_unique<NewerLink>(*this, socket, false));
    }
}

void LinkDaemon::takeSessionConnection(QTcpSocket *socket)
{
    // Only the request id is read here; every later byte belongs to the session.
    socket->setReadBufferSize(4);
    socket->setParent(this);
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    timer->start(options_.deviceTimeoutMs);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, timer] {
        if (socket->bytesAvailable() < 4)
            return;
        const quint32 id = readU32(socket->read(4), 0);
        timer->stop();
        timer->deleteLater();
        socket->disconnect();
        auto *link = static_cast<NewerLink *>(newerLink());
        if (link && link->takeSession(socket, id))
            return;
        if (id == ControlWord::Hello) {
            // The handheld started over on a new control connection: the old one is dead.
            if (link)
                link->end(QStringLiteral("the handheld connected anew"));
            socket->setReadBufferSize(kMaxInfoRecordBytes + 16);
            links_.push_back(std::make_unique<NewerLink>(*this, socket, true));
            return;
        }
        socket->abort();
        socket->deleteLater();
    });
}

void LinkDaemon::takeLegacyConnection()
{
    while (QTcpSocket *socket = legacy_->nextPendingConnection()) {
        if (!peerAllowed(socket))
            continue;
        for (const auto &link : links_) {
            if (!link->isNewer()) {
                link->end(QStringLiteral("the handheld connected anew"));
                break;
            }
        }
        links_.push_back(std::make_unique<LegacyLink>(*this, socket));
    }
}

HandheldLink *LinkDaemon::linkNamed(const QString &stableName) const
{
    for (const auto &link : links_) {
        if (link->ready() && link->entry().stableName == stableName)
            return link.get();
    }
    return nullptr;
}

void LinkDaemon::takeClient()
{
    while (QLocalSocket *client = clients_->nextPendingConnection()) {
        client->setReadBufferSize(proto::kMaxLineBytes);
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { serveClient(client); });
    }
}

void LinkDaemon::serveClient(QLocalSocket *client)
{
    if (!client->canReadLine()) {
        if (client->bytesAvailable() >= proto::kMaxLineBytes)
            answerError(client, device::CeError::InvalidParameter, QStringLiteral("request too long"));
        return;
    }
    const QByteArray line = client->readLine(proto::kMaxLineBytes + 1);
    client->disconnect(this);
    const auto request = proto::decodeRequest(line);
    if (!request) {
        answerError(client, device::CeError::InvalidParameter, QStringLiteral("unknown request"));
        return;
    }
    if (request->verb == proto::Verb::List) {
        QByteArray lines;
        for (const auto &link : links_) {
            if (link->ready())
                lines += proto::encodeEntry(link->entry());
        }
        answer(client, lines + proto::kEnd + '\n');
        return;
    }
    HandheldLink *link = linkNamed(request->stableName);
    if (!link) {
        answerError(client, device::CeError::DeviceNotConnected,
                    QStringLiteral("no handheld %1 on the cable").arg(request->stableName));
        return;
    }
    if (request->verb == proto::Verb::Write) {
        grantWriter(client, *request);
        return;
    }
    if (request->verb == proto::Verb::Unlock) {
        if (request->password.size() > kMaxPasswordUnits) {
            answerError(client, device::CeError::InvalidParameter, QStringLiteral("password too long"));
            return;
        }
        link->unlock(request->password, client);
    } else {
        link->openSession(client);
    }
}

void LinkDaemon::grantWriter(QLocalSocket *client, const proto::Request &request)
{
    const auto held = writers_.find(request.stableName);
    if (held != writers_.end() && held->second.client && held->second.client->state() == QLocalSocket::ConnectedState) {
        answer(client, proto::heldLine(held->second.entry));
        return;
    }
    Writer writer{client, {}};
    // Who the client is comes from the kernel; only the program's name is its own word.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) {
        writer.entry.pid = peer.pid;
        writer.entry.uid = peer.uid;
    }
    writer.entry.program = request.program.left(kLongestProgramName);
    writers_[request.stableName] = writer;
    const QString name = request.stableName;
    connect(client, &QLocalSocket::disconnected, this, [this, name, client] { releaseWriter(name, client); });
    connect(client, &QObject::destroyed, this, [this, name, client] { releaseWriter(name, client); });
    client->write(QByteArray(proto::kGranted) + '\n');
    client->flush();
    logLine(QStringLiteral("%1 writes to %2").arg(writerText(writer.entry), name));
}

void LinkDaemon::releaseWriter(const QString &stableName, QLocalSocket *client)
{
    const auto held = writers_.find(stableName);
    // The writer that ended is the one that holds the handheld (and not a later one).
    if (held == writers_.end() || (held->second.client && held->second.client != client))
        return;
    logLine(QStringLiteral("%1 no longer writes to %2").arg(writerText(held->second.entry), stableName));
    writers_.erase(held);
}

} // namespace linkd
