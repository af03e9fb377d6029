#include "linkd/LinkDaemon.h"

#include "linkd/CableInterface.h"
#include "linkd/HandheldLink.h"
#include "linkd/LegacyLink.h"
#include "linkd/NewerLink.h"
#include "linkd/SecretBytes.h"
#include "rapi/LastError.h"
#include "rapi/LinkHandshake.h"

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

namespace proto = rapi::linkproto;
using namespace rapi::link;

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

// Defined here, where HandheldLink is a complete type: the header only declares it, and destroying
// the unique_ptrs in links_ needs the full class.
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
        // Binding creates the file with 0777 less the umask: with 0117 that is 0660. The umask
        // holds for the whole process, so the old one is put back whether or not listening worked.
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
        // On success the server owns the descriptor. On failure only one opened here is closed; an
        // inherited one still belongs to the caller.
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
        // Binding waits until a prompt is due, since the address may appear later than the daemon;
        // a failed try is repeated at the next tick.
        if (!prompter_->bind(options_.listenHost, 0))
            return;
        // Every cable's handheld has the same address: the prompt goes out on this
        // cable's interface, not on whichever the routing table names first.
        QString error;
        if (!options_.interfaceName.isEmpty()
            && !bindToInterface(int(prompter_->socketDescriptor()), options_.interfaceName, &error)) {
            logLine(error);
            // Takes the socket out of the bound state, so the next tick binds and ties it again
            // instead of prompting on an untied socket.
            prompter_->abort();
            return;
        }
    }
    prompter_->writeDatagram(QByteArray(1, kPromptByte), options_.promptHost, options_.promptPort);
}

void LinkDaemon::adopt(std::unique_ptr<HandheldLink> link)
{
    HandheldLink *adopted = link.get();
    connect(adopted, &HandheldLink::becameReady, this, [this] { repromptTimer_->stop(); });
    connect(adopted, &HandheldLink::ended, this, [this, adopted] { forget(adopted); });
    connect(adopted, &HandheldLink::answered, this, [this, adopted] { refuseCandidateOf(adopted); });
    links_.push_back(std::move(link));
}

void LinkDaemon::forget(HandheldLink *link)
{
    const bool wasWorking = link->isReady();
    const bool newer = link->isNewer();
    for (auto it = links_.begin(); it != links_.end(); ++it) {
        if (it->get() == link) {
            it->release()->deleteLater();
            links_.erase(it);
            break;
        }
    }
    // The link that worked is gone: the connection that came meanwhile takes over.
    if (HandheldLink *candidate = heldLink(newer); candidate && wasWorking) {
        logLine(QStringLiteral("the handheld's new connection takes over"));
        candidate->releaseHold();
    } else if (HandheldLink *working = workingLink(newer); working && !candidate) {
        working->stopCheck();
    }
    if (links_.empty())
        repromptTimer_->start(options_.repromptMs);
}

// An IPv4 peer reported in IPv6-mapped form still matches its plain IPv4 address. On false the
// socket is already aborted and due for deletion, so callers must not use it again.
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

HandheldLink *LinkDaemon::anyLink(bool newer) const
{
    for (const auto &link : links_) {
        if (link->isNewer() == newer && !link->hasEnded())
            return link.get();
    }
    return nullptr;
}

HandheldLink *LinkDaemon::workingLink(bool newer) const
{
    for (const auto &link : links_) {
        if (link->isNewer() == newer && link->isReady() && !link->hasEnded())
            return link.get();
    }
    return nullptr;
}

HandheldLink *LinkDaemon::heldLink(bool newer) const
{
    for (const auto &link : links_) {
        if (link->isNewer() == newer && link->isHeld() && !link->hasEnded())
            return link.get();
    }
    return nullptr;
}

int LinkDaemon::connectionsInHandshake() const
{
    int count = awaitingSessionId_;
    for (const auto &link : links_) {
        if (!link->isReady() && !link->hasEnded())
            ++count;
    }
    return count;
}

bool LinkDaemon::roomForAnother(QTcpSocket *socket)
{
    if (connectionsInHandshake() < options_.maxPendingConnections) {
        refusingConnections_ = false;
        return true;
    }
    // Told once for a run of refusals, not once for every connection.
    if (!refusingConnections_)
        logLine(QStringLiteral("%1 connections are in their handshake: further connections are refused until they end")
                    .arg(options_.maxPendingConnections));
    refusingConnections_ = true;
    socket->abort();
    socket->deleteLater();
    return false;
}

void LinkDaemon::takeHello(std::unique_ptr<HandheldLink> link)
{
    const bool newer = link->isNewer();
    HandheldLink *working = workingLink(newer);
    if (!working) {
        // A link of this kind still in its handshake works for no one: the new one
        // replaces it.
        if (HandheldLink *starting = anyLink(newer))
            starting->end(QStringLiteral("the handheld connected anew during its handshake"));
        adopt(std::move(link));
        return;
    }
    if (heldLink(newer)) {
        // Ended, not deleted: this may run inside a signal of its connection.
        HandheldLink *refused = link.release();
        refused->end(QStringLiteral("refused: another new connection of the handheld is being checked"));
        refused->deleteLater();
        return;
    }
    // A new hello is no cause to drop a link that works: that link is checked, and the
    // new connection waits. It takes over if the link proves gone, else it is refused.
    logLine(QStringLiteral("the handheld connected anew while its link to %1 works: checking that link")
                .arg(working->displayName()));
    HandheldLink *candidate = link.get();
    candidate->hold();
    adopt(std::move(link));
    working->checkAlive();
    QTimer::singleShot(options_.linkCheckMs, candidate, [this, candidate] { refuseCandidate(candidate); });
}

void LinkDaemon::refuseCandidateOf(HandheldLink *working)
{
    if (HandheldLink *candidate = heldLink(working->isNewer()))
        refuseCandidate(candidate);
}

void LinkDaemon::refuseCandidate(HandheldLink *candidate)
{
    if (!candidate->isHeld() || candidate->hasEnded())
        return;
    HandheldLink *working = workingLink(candidate->isNewer());
    if (working)
        working->stopCheck();
    candidate->end(QStringLiteral("refused: the link to %1 still works")
                       .arg(working ? working->displayName() : QStringLiteral("the handheld")));
}

void LinkDaemon::takeControlConnection()
{
    while (QTcpSocket *socket = control_->nextPendingConnection()) {
        if (!peerAllowed(socket) || !roomForAnother(socket))
            continue;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Once a newer handheld has a link, its later connections are its sessions;
        // a new hello among them is told by its first word.
        if (anyLink(true)) {
            takeSessionConnection(socket);
            continue;
        }
        adopt(std::make_unique<NewerLink>(options_, socket, false));
    }
}

void LinkDaemon::takeSessionConnection(QTcpSocket *socket)
{
    // Only the request id is read here; every later byte belongs to the session.
    socket->setReadBufferSize(4);
    socket->setParent(this);
    ++awaitingSessionId_;
    auto counted = std::make_shared<bool>(true);
    auto settle = [this, counted] {
        if (std::exchange(*counted, false))
            --awaitingSessionId_;
    };
    auto drop = [socket, settle] {
        settle();
        socket->abort();
        socket->deleteLater();
    };
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, drop);
    timer->start(options_.handshakeTimeoutMs);
    connect(socket, &QTcpSocket::disconnected, this, drop);
    connect(socket, &QTcpSocket::errorOccurred, this, drop);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, timer, settle] {
        if (socket->bytesAvailable() < 4)
            return;
        const quint32 id = readU32(socket->read(4), 0);
        settle();
        timer->deleteLater();
        socket->disconnect(this);
        auto *link = static_cast<NewerLink *>(workingLink(true));
        if (link && link->takeSession(socket, id))
            return;
        if (id == ControlWord::Hello) {
            socket->setReadBufferSize(kMaxInfoRecordBytes + 16);
            takeHello(std::make_unique<NewerLink>(options_, socket, true));
            return;
        }
        socket->abort();
        socket->deleteLater();
    });
}

void LinkDaemon::takeLegacyConnection()
{
    while (QTcpSocket *socket = legacy_->nextPendingConnection()) {
        if (!peerAllowed(socket) || !roomForAnother(socket))
            continue;
        takeHello(std::make_unique<LegacyLink>(options_, socket));
    }
}

HandheldLink *LinkDaemon::linkNamed(const QString &stableName) const
{
    for (const auto &link : links_) {
        if (link->isReady() && link->entry().stableName == stableName)
            return link.get();
    }
    return nullptr;
}

void LinkDaemon::takeClient()
{
    while (QLocalSocket *client = clients_->nextPendingConnection()) {
        // A request line may hold the owner's password. The socket's own buffer is
        // freed without a wipe, so it takes one byte at a time (each overwrites the
        // last); the line is gathered in a buffer of its own, wiped once it is served.
        client->setReadBufferSize(1);
        auto line = std::make_shared<QByteArray>();
        line->reserve(proto::kMaxLineBytes + 1);
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QObject::destroyed, this, [line] { wipe(*line); });
        connect(client, &QLocalSocket::readyRead, this, [this, client, line] { gatherRequest(client, *line); });
    }
}

void LinkDaemon::gatherRequest(QLocalSocket *client, QByteArray &line)
{
    char byte = 0;
    while (client->getChar(&byte)) {
        line.append(byte);
        if (byte == '\n') {
            client->disconnect(this);
            serveClient(client, line);
            wipe(line);
            return;
        }
        if (line.size() > proto::kMaxLineBytes) {
            client->disconnect(this);
            wipe(line);
            answerError(client, rapi::LastError::InvalidParameter, QStringLiteral("request too long"));
            return;
        }
    }
}

void LinkDaemon::serveClient(QLocalSocket *client, const QByteArray &line)
{
    std::optional<proto::Request> request = proto::decodeRequest(line);
    if (!request) {
        answerError(client, rapi::LastError::InvalidParameter, QStringLiteral("unknown request"));
        return;
    }
    serveRequest(*request, client);
    // An unlock request carries the owner's password: no copy of it outlives its use.
    wipe(request->password);
}

void LinkDaemon::serveRequest(const proto::Request &request, QLocalSocket *client)
{
    if (request.verb == proto::Verb::List) {
        QByteArray lines;
        for (const auto &link : links_) {
            if (link->isReady())
                lines += proto::encodeEntry(link->entry());
        }
        answer(client, lines + proto::kEnd + '\n');
        return;
    }
    HandheldLink *link = linkNamed(request.stableName);
    if (!link) {
        answerError(client, rapi::LastError::DeviceNotConnected,
                    QStringLiteral("no handheld %1 on the cable").arg(request.stableName));
        return;
    }
    if (request.verb == proto::Verb::Write) {
        grantWriter(client, request);
        return;
    }
    if (request.verb == proto::Verb::Unlock) {
        if (request.password.size() > kMaxPasswordUnits) {
            answerError(client, rapi::LastError::InvalidParameter, QStringLiteral("password too long"));
            return;
        }
        link->unlock(request.password, client);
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
    // Whatever the writer sends is passed over, so that its socket is always read and
    // its end always seen.
    connect(client, &QLocalSocket::readyRead, client, [client] { client->readAll(); });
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
