#include "LoopbackServer.h"

#include <QHostAddress>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

LoopbackServer::LoopbackServer(QObject *parent)
    : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackServer::onNewConnection);
    server_.listen(QHostAddress::LocalHost, 0);
}

QByteArray LoopbackServer::origin() const
{
    return "http://127.0.0.1:" + QByteArray::number(port());
}

QByteArray LoopbackServer::endpoint() const
{
    return origin() + "/CorvaneGolfCheck.cfm?";
}

void LoopbackServer::releaseHeldBodies()
{
    for (const auto &[socket, body] : std::as_const(held_)) {
        if (!socket)
            continue;
        socket->write(body);
        socket->disconnectFromHost();
    }
    held_.clear();
}

void LoopbackServer::closeHeldBodies()
{
    for (const auto &[socket, body] : std::as_const(held_)) {
        if (socket)
            socket->disconnectFromHost();
    }
    held_.clear();
}

const LoopbackServer::Plan &LoopbackServer::planFor(const QByteArray &head) const
{
    const QByteArray requestLine = head.left(head.indexOf("\r\n"));
    for (const auto &[marker, plan] : routes_) {
        if (requestLine.contains(marker))
            return plan;
    }
    return plan_;
}

QByteArray LoopbackServer::httpReply(int status, const QByteArray &body, const QByteArray &extraHeaders)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

void LoopbackServer::onNewConnection()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        sockets_.append(socket);
        socket->setProperty("head", QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    }
}

void LoopbackServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (socket->property("answered").toBool() || !head.contains("\r\n\r\n"))
        return;
    socket->setProperty("answered", true);
    requestHeads.append(head.left(head.indexOf("\r\n\r\n") + 4));
    answer(socket, planFor(head));
}

void LoopbackServer::answer(QTcpSocket *socket, const Plan &plan)
{
    const QByteArray &reply = plan.reply;
    switch (plan.behaviour) {
    case Behaviour::Respond:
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
        const qsizetype headEnd = reply.indexOf("\r\n\r\n") + 4;
        socket->write(reply.left(headEnd));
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
        const qsizetype headEnd = plan.cutAt > 0 ? plan.cutAt : reply.indexOf("\r\n\r\n") + 4;
        socket->write(reply.left(headEnd));
        held_.append({socket, reply.mid(headEnd)});
        emit bodyHeld();
        break;
    }
    }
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
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("no loopback port could be bound");
    return ntohs(address.sin_port);
}
