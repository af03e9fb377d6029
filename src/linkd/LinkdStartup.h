#pragma once

#include "linkd/LinkDaemon.h"

#include <QStringList>

#include <optional>

namespace linkd {

struct StartupOptions {
    LinkdOptions link;
    QString user = QStringLiteral("corvane-linkd"); // taken on when started as root
    QString socketGroup = QStringLiteral("plugdev");
};

// Reads the daemon's command line (program name first); nothing with `error` set on
// wrong usage.
std::optional<StartupOptions> parseArguments(const QStringList &arguments, QString *error);

// The listening sockets the service manager passed (LISTEN_PID/LISTEN_FDS), sorted by
// what they are: the Unix socket for clients, the TCP ports by their port number.
InheritedSockets socketsFromServiceManager(const LinkdOptions &options);

// Started as root without the service manager: the socket file goes to the owners'
// group, then the process becomes its own unprivileged user for good.
bool dropPrivileges(const StartupOptions &options, QString *error);

// Started as its own user with the one capability it needs to bind the handheld's
// port below 1024 on its cable (the service per cable binds its ports itself, tied to
// the cable's interface): once they are bound, every capability goes for good.
bool dropCapabilities(QString *error);

} // namespace linkd
