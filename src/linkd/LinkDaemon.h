#pragma once

#include "linkd/LinkdOptions.h"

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

// Listening sockets handed over by the service manager, by role; -1 where none came.
struct InheritedSockets {
    int control = -1;
    int legacy = -1;
    int clients = -1;
};

class HandheldLink;

// The desktop side of the USB link: takes the handheld's connections on the cable's
// address only (and on its interface only, when it is named) and from the device's
// address only, performs the newer or the older handshake, watches the link, and
// serves the program and corvane-update on a Unix socket (list, unlock, open a
// session whose socket it hands over). A connection gets a bounded time for its
// handshake and only so many are in it at once; a new hello never ends a link that
// works unless a check of that link finds it gone.
class LinkDaemon : public QObject {
    Q_OBJECT

public:
    explicit LinkDaemon(LinkdOptions options, QObject *parent = nullptr);
    ~LinkDaemon() override;

    bool start(const InheritedSockets &inherited, QString *error);
    quint16 controlPort() const;
    quint16 legacyPort() const;

    const LinkdOptions &options() const { return options_; }

private:
    void adopt(std::unique_ptr<HandheldLink> link);
    void forget(HandheldLink *link);
    void takeControlConnection();
    void takeLegacyConnection();
    void takeSessionConnection(QTcpSocket *socket);
    bool peerAllowed(QTcpSocket *socket);
    bool listenTcp(QTcpServer *server, int inherited, quint16 port, QString *error);
    void prompt();
    void takeClient();
    void gatherRequest(QLocalSocket *client, QByteArray &line);
    void serveClient(QLocalSocket *client, const QByteArray &line);
    void serveRequest(const rapi::linkproto::Request &request, QLocalSocket *client);
    HandheldLink *linkNamed(const QString &stableName) const;
    // The link of a kind (newer or older) in any state, the one that is ready, and the
    // one held while that one is checked.
    HandheldLink *anyLink(bool newer) const;
    HandheldLink *workingLink(bool newer) const;
    HandheldLink *heldLink(bool newer) const;
    int connectionsInHandshake() const;
    // False, with the connection closed, when too many are in their handshake.
    bool roomForAnother(QTcpSocket *socket);
    // A connection whose first words were a hello (or a legacy connection's start).
    void takeHello(std::unique_ptr<HandheldLink> link);
    void refuseCandidate(HandheldLink *candidate);
    void refuseCandidateOf(HandheldLink *working);
    // One writer per handheld: granted while its client's connection stays open.
    void grantWriter(QLocalSocket *client, const rapi::linkproto::Request &request);
    void releaseWriter(const QString &stableName, QLocalSocket *client);

    struct Writer {
        QPointer<QLocalSocket> client;
        rapi::linkproto::WriterEntry entry;
    };

    LinkdOptions options_;
    QTcpServer *control_ = nullptr;
    QTcpServer *legacy_ = nullptr;
    QLocalServer *clients_ = nullptr;
    QUdpSocket *prompter_ = nullptr;
    QTimer *repromptTimer_ = nullptr;
    std::vector<std::unique_ptr<HandheldLink>> links_;
    // Connections on the control port that have not yet named their session.
    int awaitingSessionId_ = 0;
    bool refusingConnections_ = false;
    // By the handheld's stable name: a writer keeps its right when the handheld
    // connects anew, until its own connection ends.
    std::map<QString, Writer> writers_;
};

} // namespace linkd
