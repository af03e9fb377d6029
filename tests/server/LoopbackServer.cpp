/*
 * Runs a scripted HTTP or HTTPS server in a second thread: the owner object takes plans and routes
 * from the test, while a worker there owns the sockets. Unless the default plan answers at
 * connect, a connection's bytes are collected up to the blank line that ends a request head; the
 * head is recorded, matched against the routes, and the chosen plan decides what is written and
 * how the connection ends. Plans, routes, heads and the held count are shared under one mutex.
 * Calls that touch sockets run in the worker's thread and block the caller, so they must come from
 * another thread.
 */
#include "LoopbackServer.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

// The part of the server that lives in its thread: the listening socket and the
// connections.
class LoopbackWorker : public QTcpServer {
public:
    explicit LoopbackWorker(LoopbackServer &owner)
        : owner_(owner)
    {
        connect(this, &QTcpServer::newConnection, this, &LoopbackWorker::onNewConnection);
    }

    // Must run before the worker is moved to its thread and listens: tls_ has no lock, and its
    // presence decides how each incoming connection is wrapped.
    void setTls(const LoopbackServer::Tls &tls)
    {
        tls_ = QSslConfiguration::defaultConfiguration();
        tls_->setLocalCertificate(tls.certificate);
        tls_->setPrivateKey(tls.key);
        tls_->setPeerVerifyMode(QSslSocket::VerifyNone);
    }

    void release()
    {
        for (const auto &[socket, body] : std::as_const(held_)) {
            if (!socket)
                continue;
            socket->write(body);
            // disconnectFromHost() closes after the pending bytes have gone out, so the body just
            // written is not lost.
            socket->disconnectFromHost();
        }
        clearHeld();
    }

    void end(LoopbackServer::Ending ending)
    {
        for (const auto &[socket, body] : std::as_const(held_)) {
            if (!socket)
                continue;
            switch (ending) {
            case LoopbackServer::Ending::Close:
                socket->disconnectFromHost();
                break;
            case LoopbackServer::Ending::Reset: {
                // Pushes what is still buffered to the system first; abort() would throw it away.
                socket->flush();
                // Lingering switched on with a time of zero makes the close send a reset instead
                // of an orderly end.
                const linger immediate{1, 0};
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
                socket->abort();
                break;
            }
            case LoopbackServer::Ending::DropTls:
                // The shutdown goes to the descriptor beneath the TLS layer, so QSslSocket gets no
                // chance to write its close_notify.
                socket->flush();
                ::shutdown(int(socket->socketDescriptor()), SHUT_RDWR);
                break;
            }
        }
        clearHeld();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (!tls_) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The certificate and key have to be in place before startServerEncryption() begins the
        // handshake.
        socket->setSslConfiguration(*tls_);
        // A client that refuses the certificate ends the handshake; nothing to do.
        connect(socket, &QSslSocket::sslErrors, socket, [] {});
        addPendingConnection(socket);
        socket->startServerEncryption();
    }

private:
    // held_ belongs to the worker's thread and needs no lock; the count in the owner is its copy
    // for heldBodies(), which other threads call.
    void clearHeld()
    {
        held_.clear();
        QMutexLocker lock(&owner_.mutex_);
        owner_.held_ = 0;
    }

    void onNewConnection()
    {
        // One newConnection signal can stand for several waiting connections, hence the loop.
        while (QTcpSocket *socket = nextPendingConnection()) {
            socket->setParent(this);
            // There is no request to match yet, so an answer at connect can come from the default
            // plan but not from a route.
            const LoopbackServer::Plan plan = owner_.planAtConnect();
            if (plan.behaviour == LoopbackServer::Behaviour::AnswerAtConnect) {
                socket->write(plan.reply);
                socket->disconnectFromHost();
                continue;
            }
            // Both values are shared by all readyRead calls of this connection: a head may arrive
            // in pieces, and bytes after the first complete head get no second answer.
            auto head = std::make_shared<QByteArray>();
            auto answered = std::make_shared<bool>(false);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, head, answered] {
                *head += socket->readAll();
                if (*answered || !head->contains("\r\n\r\n"))
                    return;
                *answered = true;
                // The 4 keeps the blank line, so a search for a header with a line break on both
                // sides also finds the last one.
                const QByteArray requestHead = head->left(head->indexOf("\r\n\r\n") + 4);
                // Recorded before the answer is written, so a client that has its reply can rely
                // on the head being in requestHeads().
                owner_.noteRequest(requestHead);
                answer(socket, owner_.planFor(requestHead));
            });
        }
    }

    void answer(QTcpSocket *socket, const LoopbackServer::Plan &plan)
    {
        using Behaviour = LoopbackServer::Behaviour;
        const QByteArray &reply = plan.reply;
        switch (plan.behaviour) {
        // A route's AnswerAtConnect plan arrives here after the request and acts like Respond.
        case Behaviour::Respond:
        case Behaviour::AnswerAtConnect:
            socket->write(reply);
            socket->disconnectFromHost();
            break;
        case Behaviour::StallBeforeHeaders:
            break;
        case Behaviour::StallAfterCut:
            socket->write(reply.left(plan.cutAt));
            break;
        case Behaviour::CloseAfterCut:
            socket->write(reply.left(plan.cutAt));
            socket->disconnectFromHost();
            break;
        case Behaviour::Drip: {
            // The reply needs a blank line. For "HTTP/1.1 200 OK\r\n\r\nab" it is found at 15, so
            // 19 bytes go at once, two ticks send a and b, and the third finds 21 of 21 sent and
            // closes.
            const qsizetype headEnd = reply.indexOf("\r\n\r\n") + 4;
            socket->write(reply.left(headEnd));
            // As a child of the socket the timer dies with it, so the raw pointers in the lambda
            // stay valid; the reply is captured as a copy because the plan is gone by then.
            auto *timer = new QTimer(socket);
            auto sent = std::make_shared<qsizetype>(headEnd);
            connect(timer, &QTimer::timeout, socket, [socket, timer, sent, reply] {
                if (*sent >= reply.size()) {
                    timer->stop();
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(reply.mid(*sent, 1));
                ++*sent;
            });
            timer->start(plan.dripIntervalMs);
            break;
        }
        case Behaviour::HoldBody: {
            // A cutAt of 0 means the cut falls right after the head.
            const qsizetype headEnd = plan.cutAt > 0 ? plan.cutAt : reply.indexOf("\r\n\r\n") + 4;
            socket->write(reply.left(headEnd));
            held_.append({socket, reply.mid(headEnd)});
            QMutexLocker lock(&owner_.mutex_);
            owner_.held_ = int(held_.size());
            break;
        }
        }
    }

    LoopbackServer &owner_;
    std::optional<QSslConfiguration> tls_;
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> held_;
};

LoopbackServer::LoopbackServer(QObject *parent)
    : LoopbackServer(QHostAddress(QHostAddress::LocalHost), std::nullopt, parent)
{
}

LoopbackServer::LoopbackServer(const QHostAddress &address, std::optional<Tls> tls, QObject *parent)
    : QObject(parent)
    , tls_(tls.has_value())
    , address_(address)
{
    thread_.setObjectName(QStringLiteral("loopback server"));
    worker_ = new LoopbackWorker(*this);
    if (tls)
        worker_->setTls(*tls);
    worker_->moveToThread(&thread_);
    thread_.start();
    // Listening has to happen in the thread that will serve the sockets. Blocking until it is done
    // lets port_ be read later without a lock; it stays 0 when listening fails.
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            if (worker_->listen(address_, 0))
                port_ = worker_->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

// The worker and its child sockets are deleted in their own thread while its event loop still
// runs. After quit() the blocking call would have nobody to run it.
LoopbackServer::~LoopbackServer()
{
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { delete worker; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

QByteArray LoopbackServer::origin() const
{
    QByteArray host = address_.toString().toLatin1();
    if (address_.protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    return (tls_ ? "https://" : "http://") + host + ':' + QByteArray::number(port());
}

QByteArray LoopbackServer::endpoint() const
{
    return origin() + "/CorvaneGolfCheck.cfm?";
}

void LoopbackServer::setPlan(Plan plan)
{
    QMutexLocker lock(&mutex_);
    plan_ = std::move(plan);
}

void LoopbackServer::addRoute(const QByteArray &marker, Plan plan)
{
    QMutexLocker lock(&mutex_);
    routes_.append({marker, false, std::move(plan)});
}

// Prepending puts these ahead of the request line routes, and of two head routes the one added
// later is tried first.
void LoopbackServer::addHeadRoute(const QByteArray &marker, Plan plan)
{
    QMutexLocker lock(&mutex_);
    routes_.prepend({marker, true, std::move(plan)});
}

void LoopbackServer::releaseHeldBodies()
{
    QMetaObject::invokeMethod(
        worker_, [this] { worker_->release(); }, Qt::BlockingQueuedConnection);
}

void LoopbackServer::closeHeldBodies(Ending ending)
{
    QMetaObject::invokeMethod(
        worker_, [this, ending] { worker_->end(ending); }, Qt::BlockingQueuedConnection);
}

int LoopbackServer::heldBodies() const
{
    QMutexLocker lock(&mutex_);
    return held_;
}

QList<QByteArray> LoopbackServer::requestHeads() const
{
    QMutexLocker lock(&mutex_);
    return requestHeads_;
}

// Returns a copy, so the worker can go on using the plan after the lock is released and setPlan()
// has replaced it.
LoopbackServer::Plan LoopbackServer::planFor(const QByteArray &head) const
{
    QMutexLocker lock(&mutex_);
    const QByteArray requestLine = head.left(head.indexOf("\r\n"));
    for (const Route &route : routes_) {
        if ((route.wholeHead ? head : requestLine).contains(route.marker))
            return route.plan;
    }
    return plan_;
}

LoopbackServer::Plan LoopbackServer::planAtConnect() const
{
    QMutexLocker lock(&mutex_);
    return plan_;
}

void LoopbackServer::noteRequest(const QByteArray &head)
{
    QMutexLocker lock(&mutex_);
    requestHeads_.append(head);
}

// Each line in extraHeaders must bring its own "\r\n"; the one added after them is the blank line
// that ends the head.
QByteArray LoopbackServer::httpReply(int status, const QByteArray &body, const QByteArray &extraHeaders)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

quint16 closedLoopbackPort()
{
    // A socket bound to the port that never listens: a connection there is refused,
    // and no other socket can bind the port while this process keeps it open (it
    // does to its end), so the port cannot change hands between here and its use.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port lets bind() pick a free one, and getsockname() then overwrites the address
    // with the port chosen.
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("no loopback port could be bound");
    return ntohs(address.sin_port);
}
