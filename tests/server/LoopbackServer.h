#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A small HTTP server on 127.0.0.1 in the test's own thread: it answers every
// request with a planned reply (one for all, or one per route), sent whole, cut
// off, stalled, dripped or held back, and keeps the request heads it received.
class LoopbackServer : public QObject {
    Q_OBJECT
public:
    enum class Behaviour {
        Respond, // the whole reply, then the connection is closed
        StallBeforeHeaders, // nothing at all, the connection stays open
        StallAfterCut, // the first cutAt bytes, then nothing
        CloseAfterCut, // the first cutAt bytes, then the connection is closed
        Drip, // the head at once, then the body one byte per dripIntervalMs
        HoldBody, // the head (or the first cutAt bytes) at once, the rest when releaseHeldBodies() is called
    };
    struct Plan {
        QByteArray reply;
        Behaviour behaviour = Behaviour::Respond;
        qsizetype cutAt = 0;
        int dripIntervalMs = 10;
    };

    explicit LoopbackServer(QObject *parent = nullptr);

    quint16 port() const { return server_.serverPort(); }
    // The endpoint on this server, ending in "?".
    QByteArray endpoint() const;
    void setPlan(Plan plan) { plan_ = std::move(plan); }
    // A request whose request line contains `marker` gets `plan` instead; the
    // first matching route counts.
    void addRoute(const QByteArray &marker, Plan plan) { routes_.append({marker, std::move(plan)}); }
    // The base of this server's URLs, "http://127.0.0.1:PORT".
    QByteArray origin() const;

    // Sends the held bodies and closes their connections.
    void releaseHeldBodies();
    // Closes the connections of the held bodies without sending them.
    void closeHeldBodies();
    int heldBodies() const { return int(held_.size()); }

    // A complete HTTP/1.1 reply with Content-Length and Connection: close.
    static QByteArray httpReply(int status, const QByteArray &body, const QByteArray &extraHeaders = {});

    QList<QByteArray> requestHeads;

signals:
    // A head went out and its body waits for releaseHeldBodies().
    void bodyHeld();

private:
    const Plan &planFor(const QByteArray &head) const;
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Plan &plan);

    QTcpServer server_;
    Plan plan_;
    QList<std::pair<QByteArray, Plan>> routes_;
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> held_;
    QList<QPointer<QTcpSocket>> sockets_;
};

Q_DECLARE_METATYPE(LoopbackServer::Plan)

// A port on 127.0.0.1 where nothing listens.
quint16 closedLoopbackPort();
