#include "device/rapi/LinkDevice.h"

#include "device/rapi/RapiDevice.h"

namespace device::rapi {

namespace {

void tell(const LinkSeams &seams, const QString &text)
{
    if (seams.tell)
        seams.tell(text);
}

} // namespace

LinkReady unlockWhenLocked(const LinkClient &client, const QString &stableName, const LinkSeams &seams)
{
    QString error;
    const auto entries = client.list(&error);
    if (!entries) {
        tell(seams, error);
        return LinkReady::Failed;
    }
    const auto entry = std::find_if(entries->begin(), entries->end(),
                                    [&](const linkproto::HandheldEntry &e) { return e.stableName == stableName; });
    if (entry == entries->end()) {
        tell(seams, QStringLiteral("%1 is not on the cable").arg(stableName));
        return LinkReady::Failed;
    }
    if (!entry->locked)
        return LinkReady::Open;
    std::optional<QString> password = seams.askPassword ? seams.askPassword(stableName) : std::nullopt;
    if (!password) {
        tell(seams, QStringLiteral("%1 is locked with a password").arg(stableName));
        return LinkReady::Declined;
    }
    const UnlockOutcome outcome = client.unlock(stableName, *password, &error);
    password->fill(QChar(u'\0'));
    switch (outcome) {
    case UnlockOutcome::Accepted:
        return LinkReady::Open;
    case UnlockOutcome::Rejected:
        tell(seams, QStringLiteral("%1 did not accept the password").arg(stableName));
        return LinkReady::Rejected;
    case UnlockOutcome::Failed:
        break;
    }
    tell(seams, error);
    return LinkReady::Failed;
}

std::unique_ptr<WindowsCE> openLinkDevice(const QString &stableName, const LinkSeams &seams)
{
    const LinkClient client(seams.socketPath, seams.turn);
    if (unlockWhenLocked(client, stableName, seams) != LinkReady::Open)
        return nullptr;
    return std::make_unique<RapiDevice>(std::make_unique<LinkdSessionSource>(client, stableName), seams.turn);
}

} // namespace device::rapi
