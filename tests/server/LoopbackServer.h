#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A small HTTP server on 127.0.0.1 in the test's own thread: it answers every
// request with one planned reply, sent whole, cut off, stalled or dripped, and
// keeps the request heads it received.
class LoopbackServer : public QObject {
    Q_OBJECT
public:
    enum class Behaviour {
        Respond, // the whole reply, then the connection is closed
        StallBeforeHeaders, // nothing at all, the connection stays open
        StallAfterCut, // the first cutAt bytes, then nothing
        CloseAfterCut, // the first cutAt bytes, then the connection is closed
        Drip, // the head at once, then the body one byte per dripIntervalMs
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

    // A complete HTTP/1.1 reply with Content-Length and Connection: close.
    static QByteArray httpReply(int status, const QByteArray &body, const QByteArray &extraHeaders = {});

    QList<QByteArray> requestHeads;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket);

    QTcpServer server_;
    Plan plan_;
    QList<QPointer<QTcpSocket>> sockets_;
};

Q_DECLARE_METATYPE(LoopbackServer::Plan)

// A port on 127.0.0.1 where nothing listens.
quint16 closedLoopbackPort();
