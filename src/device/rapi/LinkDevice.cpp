/*
 * Finds a handheld by name among those the cable daemons list, unlocks it if needed and wraps it
 * as a device. Failures reach the owner through the tell seam and the caller through the returned
 * state, not as a device. No session is opened here: that waits for CeRapiInitEx on the returned
 * device.
 */
#include "device/rapi/LinkDevice.h"

#include "device/rapi/RapiDevice.h"

namespace device {

namespace {

void tell(const LinkSeams &seams, const QString &text)
{
    if (seams.tell)
        seams.tell(text);
}

} // namespace

LinkReady unlockWhenLocked(const rapi::LinkClient &client, const rapi::CableHandheld &handheld, const LinkSeams &seams)
{
    if (!handheld.entry.locked)
        return LinkReady::Open;
    // Without an askPassword seam a locked handheld counts as declined.
    std::optional<QString> password = seams.askPassword ? seams.askPassword(handheld.name) : std::nullopt;
    if (!password) {
        tell(seams, QStringLiteral("%1 is locked with a password").arg(handheld.name));
        return LinkReady::Declined;
    }
    QString error;
    const rapi::UnlockOutcome outcome = client.unlock(handheld.entry.stableName, *password, &error);
    // Must follow unlock(), which still reads the password.
    password->fill(QChar(u'\0'));
    switch (outcome) {
    case rapi::UnlockOutcome::Accepted:
        return LinkReady::Open;
    case rapi::UnlockOutcome::Rejected:
        tell(seams, QStringLiteral("%1 did not accept the password").arg(handheld.name));
        return LinkReady::Rejected;
    case rapi::UnlockOutcome::Failed:
        break;
    }
    tell(seams, error);
    return LinkReady::Failed;
}

LinkOpening openLinkHandheld(const QString &name, const LinkSeams &seams)
{
    LinkOpening opening;
    const QStringList sockets = seams.socketPaths.isEmpty() ? rapi::cableSocketsThisMachine() : seams.socketPaths;
    QStringList unreachable;
    const QList<rapi::CableHandheld> handhelds = rapi::handheldsOnCables(sockets, seams.turn, &unreachable);
    QString why;
    const std::optional<rapi::CableHandheld> handheld = rapi::findOnCables(handhelds, name, &why);
    if (!handheld) {
        // Where no daemon runs or none answers, the link service is what is missing.
        const QString refused = rapi::refusedSocketsAdvice(rapi::refusedSockets(sockets));
        // The more basic cause replaces the search's own reason: no sockets, then refused ones,
        // then unreachable ones. Once any handheld was listed, the search's reason stands.
        if (sockets.isEmpty())
            why = QStringLiteral("%1 is not on the cable: no link service (corvane-linkd) runs on this PC").arg(name);
        else if (handhelds.isEmpty() && !refused.isEmpty())
            why = refused;
        else if (handhelds.isEmpty() && !unreachable.isEmpty())
            why = unreachable.join(QStringLiteral("; "));
        tell(seams, why);
        return opening;
    }
    // Set before the unlocking, so a declined password still reports the handheld as present.
    opening.onCable = true;
    const rapi::LinkClient client(handheld->socketPath, seams.turn);
    opening.ready = unlockWhenLocked(client, *handheld, seams);
    // RapiDevice takes the thread that builds it as the window thread and gives turns only there,
    // so call this on the thread the turns belong to.
    if (opening.ready == LinkReady::Open)
        opening.device = std::make_unique<RapiDevice>(
            std::make_unique<rapi::LinkdSessionSource>(client, handheld->entry.stableName), seams.turn);
    return opening;
}

std::unique_ptr<WindowsCE> openLinkDevice(const QString &name, const LinkSeams &seams)
{
    return openLinkHandheld(name, seams).device;
}

} // namespace device
