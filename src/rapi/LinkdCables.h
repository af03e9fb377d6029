#pragma once

#include "rapi/LinkProtocol.h"
#include "rapi/SessionSource.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Several handhelds on several cables: one corvane-linkd per cable, each with its own
// socket. The owner names a handheld by its device name, "usb:NAME"; when two
// handhelds on different cables have the same name, each is named with its cable
// too, "usb:NAME@CABLE", where CABLE is the name of its daemon's socket without
// ".sock" (the cable's network interface, such as cvride0, for the installed
// service). The long form is taken for any handheld, so that a script may always use
// it.
namespace rapi {

// The daemons' sockets: those CORVANE_LINK_SOCKET names (`variable`, several joined
// by linkproto::kSocketSeparator, ':'), or when it is empty every socket in
// `runtimeFolder`, by name.
QStringList cableSockets(const QByteArray &variable, const QString &runtimeFolder);
// The same for this machine: the variable, else /run/corvane-ride.
QStringList cableSocketsThisMachine();

// The sockets of `sockets` that this user may not open: the group that may (plugdev,
// for the installed service) is not one of the user's.
QStringList refusedSockets(const QStringList &sockets);
// What a user whom `refused` sockets turn away is told, with what to do; empty when
// none refused them.
QString refusedSocketsAdvice(const QStringList &refused);

// The cable a socket of `sockets` serves, as it appears in a handheld's long name: the
// socket's name without ".sock", or its whole path when another of `sockets` has the
// same name.
QString cableOfSocket(const QString &socketPath, const QStringList &sockets);

// One handheld as some daemon lists it.
struct CableHandheld {
    // The name the owner sees and gives: "usb:NAME", or "usb:NAME@CABLE" when NAME is
    // on more than one cable.
    QString name;
    QString cable;
    QString socketPath;
    // As its daemon lists it; the daemon knows it by entry.stableName, "usb:NAME".
    linkproto::HandheldEntry entry;

    QString longName() const { return entry.stableName + u'@' + cable; }
};

// Gives every handheld its name: the daemon's name where it is the only one of that
// name, the long name otherwise.
void nameDistinctly(QList<CableHandheld> &handhelds);

// Every handheld every daemon lists, named distinctly, in the order of the sockets. A
// daemon that does not answer is passed over; `unreachable` gets why.
QList<CableHandheld> handheldsOnCables(const QStringList &sockets, const Turn &turn,
                                       QStringList *unreachable = nullptr);

// The one handheld `name` means: its name, or its daemon's name or its long name when
// that names one handheld only. Nothing with `why` set otherwise.
std::optional<CableHandheld> findOnCables(const QList<CableHandheld> &handhelds, const QString &name, QString *why);

} // namespace rapi
