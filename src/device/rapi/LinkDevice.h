#pragma once

#include "base/Turn.h"
#include "device/rapi/LinkClient.h"
#include "device/WindowsCE.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace device::rapi {

// How a program asks its owner for a locked handheld's password and tells what went
// wrong. The password is used once and never kept, shown or logged.
struct LinkSeams {
    // The owner's password for the handheld, or nothing when they decline.
    std::function<std::optional<QString>(const QString &stableName)> askPassword;
    // Tells the owner a problem with the handheld on the cable (a wrong password).
    std::function<void(const QString &text)> tell;
    base::Turn turn;
    QString socketPath = linkproto::socketPathFromEnvironment();
};

enum class LinkReady { Open, Declined, Rejected, Failed };

// Makes sure the handheld is open for sessions: when it is locked, asks once for its
// password and passes it on once. A rejected password is told, not tried again.
LinkReady unlockWhenLocked(const LinkClient &client, const QString &stableName, const LinkSeams &seams);

// The handheld on the cable as a device: unlocked if need be, then remote-access
// sessions from corvane-linkd. Null when it cannot be opened (the owner was told why).
std::unique_ptr<WindowsCE> openLinkDevice(const QString &stableName, const LinkSeams &seams);

} // namespace device::rapi
