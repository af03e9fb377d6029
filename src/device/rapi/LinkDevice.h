#pragma once

#include "base/Turn.h"
#include "device/WindowsCE.h"
#include "rapi/LinkClient.h"
#include "rapi/LinkdCables.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace device {

// How a program asks its owner for a locked handheld's password and tells what went
// wrong. The password is used once and never kept, shown or logged.
struct LinkSeams {
    // The owner's password for the handheld, or nothing when they decline.
    std::function<std::optional<QString>(const QString &stableName)> askPassword;
    // Tells the owner a problem with the handheld on the cable (a wrong password).
    std::function<void(const QString &text)> tell;
    base::Turn turn;
    // The daemons asked for the handheld, one per cable; when empty, this machine's as
    // they are at each opening (a cable's daemon comes and goes with its cable).
    QStringList socketPaths;
};

enum class LinkReady { Open, Declined, Rejected, Failed };

// Makes sure the handheld, as its daemon (`client`) listed it, is open for sessions:
// when it is locked, asks once for its password and passes it on once. A rejected
// password is told, not tried again. The owner is asked and told by its name.
LinkReady unlockWhenLocked(const rapi::LinkClient &client, const rapi::CableHandheld &handheld, const LinkSeams &seams);

// What opening a handheld on its cable came to.
struct LinkOpening {
    // Null when it could not be opened; the owner was told why.
    std::unique_ptr<WindowsCE> device;
    // A daemon lists the handheld (it may be locked all the same).
    bool onCable = false;
    // Whether it is open, or why not once it was found.
    LinkReady ready = LinkReady::Failed;
};

// The handheld on its cable named `name` (as the discovery names it) as a device: found
// on one of the daemons, unlocked if need be, then remote-access sessions from that
// daemon.
LinkOpening openLinkHandheld(const QString &name, const LinkSeams &seams);
// The same, the device alone: null when it cannot be opened (the owner was told why).
std::unique_ptr<WindowsCE> openLinkDevice(const QString &name, const LinkSeams &seams);

} // namespace device
