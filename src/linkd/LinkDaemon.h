#pragma once

#include "device/rapi/LinkProtocol.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

namespace linkd {

struct LinkdOptions {
    QHostAddress listenHost{QStringLiteral("169.254.2.2")}; // the desktop's address on the cable
    QHostAddress deviceHost{QStringLiteral("169.254.2.1")}; // the only peer taken
    QHostAddress promptHost{QStringLiteral("169.254.2.1")};
    quint16 controlPort = 990;
    quint16 legacyPort = 5679;
    quint16 promptPort = 5679;
    quint16 deviceRapiPort = 990;
    QString socketPath = QString::fromLatin1(device::rapi::linkproto::kDefaultSocketPath);
    // The cable's network interface; when set, every socket of the daemon is tied to it.
    QString interfaceName;
    int pingIntervalMs = 5000;
    int repromptMs = 3000;
    int deviceTimeoutMs = 30000;
};

// Listening sockets handed over by the service manager, by role; -1 where none came.
struct InheritedSockets {
    int control = -1;
    int legacy = -1;
    int clients = -1;
};

class HandheldLink;

// The desktop side of the USB link: takes the handheld's connections on the cable's
// address only (and on its interface only, when it is named) and from the device's
// address only, performs the newer or the older
// handshake, watches the link, and serves the program and corvane-update on a Unix
// socket (list, unlock, open a session whose socket it hands over).
class LinkDaemon : public QObject {
    Q_OBJECT

public:
    explicit LinkDaemon(LinkdOptions options, QObject *parent = nullptr);
    ~LinkDaemon() override;

    bool start(const InheritedSockets &inherited, QString *error);
    quint16 controlPort() const;
    quint16 legacyPort() const;

    const LinkdOptions &options() const { return options_; }

    // Called by a link when it has ended; the daemon forgets it.
    void linkEnded(HandheldLink *link);
    void linkUp();

private:
    void takeControlConnection();
    void takeLegacyConnection();
    void takeSessionConnection(QTcpSocket *socket);
    bool peerAllowed(QTcpSocket *socket);
    bool listenTcp(QTcpServer *server, int inherited, quint16 port, QString *error);
    void prompt();
    void takeClient();
    void serveClient(QLocalSocket *client);
    HandheldLink *linkNamed(const QString &stableName) const;
    HandheldLink *newerLink() const;
    // One writer per handheld: granted while its client's connection stays open.
    void grantWriter(QLocalSocket *client, const device::rapi::linkproto::Request &request);
    void releaseWriter(const QString &stableName, QLocalSocket *client);

    struct Writer {
        QPointer<QLocalSocket> client;
        device::rapi::linkproto::WriterEntry entry;
    };

    LinkdOptions options_;
    QTcpServer *control_ = nullptr;
    QTcpServer *legacy_ = nullptr;
    QLocalServer *clients_ = nullptr;
    QUdpSocket *prompter_ = nullptr;
    QTimer *repromptTimer_ = nullptr;
    std::vector<std::unique_ptr<HandheldLink>> links_;
    // By the handheld's stable name: a writer keeps its right when the handheld
    // connects anew, until its own connection ends.
    std::map<QString, Writer> writers_;
};

} // namespace linkd
