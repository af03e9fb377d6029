#pragma once

#include <QHostAddress>
#include <QString>

// Every handheld on a USB cable gets a network interface of its own, and every one of
// them has the same addresses (the desktop 169.254.2.2, the handheld 169.254.2.1).
// The address alone therefore does not tell the cables apart: a daemon that serves one
// cable binds each of its sockets to that cable's interface, so that it hears and
// reaches only its own handheld, and a daemon on the next cable can bind the same
// address and ports on its interface beside it.
namespace linkd {

// A name the kernel would take for an interface and that can name a socket file:
// 1 to 15 bytes, none of them '/', ':' or a blank, and not "." or "..".
bool isInterfaceName(const QString &name);

// Ties an open socket to the interface; its traffic goes and comes only there. An
// unprivileged process may do this once per socket.
bool bindToInterface(int fd, const QString &interfaceName, QString *error);

// The interface a socket is tied to; empty when it is tied to none.
QString boundInterface(int fd);

// A TCP listener on host:port that takes connections from the interface only; tied to
// it before its address is bound, so that listeners on other interfaces with the same
// address and port do not clash with it, and bound before the address is up on the
// interface (IP_FREEBIND). -1 and `error` set when it cannot be made.
int listenOnInterface(const QHostAddress &host, quint16 port, const QString &interfaceName, QString *error);

} // namespace linkd
