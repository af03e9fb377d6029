#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>

#include <optional>

class LoopbackWorker;

// A small HTTP server on loopback, in a thread of its own like any other server:
// it answers every request with a planned reply (one for all, or one per route),
// sent whole, cut off, stalled, dripped or held back, and keeps the request heads
// it received. With a certificate and key it speaks TLS.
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
        AnswerAtConnect, // the whole reply as soon as a connection comes, before any request
    };
    struct Plan {
        QByteArray reply;
        Behaviour behaviour = Behaviour::Respond;
        qsizetype cutAt = 0;
        int dripIntervalMs = 10;
    };
    struct Tls {
        QSslCertificate certificate;
        QSslKey key;
    };
    // How a held body's connection ends without the rest of it.
    enum class Ending {
        Close, // an orderly close (with TLS: close_notify first)
        Reset, // a TCP reset
        DropTls, // the TCP connection ends without TLS's close_notify
    };

    explicit LoopbackServer(QObject *parent = nullptr);
    explicit LoopbackServer(const QHostAddress &address, std::optional<Tls> tls = std::nullopt,
                            QObject *parent = nullptr);
    ~LoopbackServer() override;

    quint16 port() const { return port_; }
    bool listening() const { return port_ != 0; }
    // The base of this server's URLs, "http://127.0.0.1:PORT" ("https", "[::1]").
    QByteArray origin() const;
    // The endpoint on this server, ending in "?".
    QByteArray endpoint() const;

    void setPlan(Plan plan);
    // A request whose request line contains `marker` gets `plan` instead; the
    // first matching route counts.
    void addRoute(const QByteArray &marker, Plan plan);
    // The same for a marker anywhere in the request head; these count first.
    void addHeadRoute(const QByteArray &marker, Plan plan);

    // Sends the held bodies and closes their connections.
    void releaseHeldBodies();
    // Ends the connections of the held bodies without sending them.
    void closeHeldBodies(Ending ending = Ending::Close);
    int heldBodies() const;

    QList<QByteArray> requestHeads() const;

    // A complete HTTP/1.1 reply with Content-Length and Connection: close.
    static QByteArray httpReply(int status, const QByteArray &body, const QByteArray &extraHeaders = {});

private:
    friend class LoopbackWorker;
    struct Route {
        QByteArray marker;
        bool wholeHead = false;
        Plan plan;
    };
    Plan planFor(const QByteArray &head) const;
    Plan planAtConnect() const;
    void noteRequest(const QByteArray &head);

    bool tls_ = false;
    QHostAddress address_;
    quint16 port_ = 0;
    QThread thread_;
    LoopbackWorker *worker_ = nullptr;

    mutable QMutex mutex_;
    Plan plan_;
    QList<Route> routes_;
    QList<QByteArray> requestHeads_;
    int held_ = 0;
};

Q_DECLARE_METATYPE(LoopbackServer::Plan)

// A port on 127.0.0.1 where nothing listens.
quint16 closedLoopbackPort();
