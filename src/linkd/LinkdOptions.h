#pragma once

#include "rapi/LinkProtocol.h"

#include <QHostAddress>
#include <QString>

namespace linkd {

// What a daemon for one cable listens on, whom it takes, and how long it waits.
struct LinkdOptions {
    QHostAddress listenHost{QStringLiteral("169.254.2.2")}; // the desktop's address on the cable
    QHostAddress deviceHost{QStringLiteral("169.254.2.1")}; // the only peer taken
    QHostAddress promptHost{QStringLiteral("169.254.2.1")};
    quint16 controlPort = 990;
    quint16 legacyPort = 5679;
    quint16 promptPort = 5679;
    quint16 deviceRapiPort = 990;
    QString socketPath = QString::fromLatin1(rapi::linkproto::kDefaultSocketPath);
    // The cable's network interface; when set, every socket of the daemon is tied to it.
    QString interfaceName;
    int pingIntervalMs = 5000;
    int repromptMs = 3000;
    // How long the handheld may take to open a session asked of it.
    int deviceTimeoutMs = 30000;
    // How long a connection from the handheld may take from its first byte to the end
    // of its handshake (its info record, or the request id of a session).
    int handshakeTimeoutMs = 15000;
    // How long a link that works is checked when the handheld says hello anew: unless
    // it proves gone within this time, the new connection is refused.
    int linkCheckMs = 5000;
    // Connections still in their handshake at once; more are closed as they come.
    int maxPendingConnections = 8;
};

} // namespace linkd
