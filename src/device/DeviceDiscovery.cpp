#include "DeviceDiscovery.h"

#include "rapi/LinkdCables.h"

#include <QFile>

namespace device {

namespace {

// Skips cable names, because the result is used as a folder: "usb:A" followed by "/media/x" gives
// "/media/x", and "usb:A" alone gives an empty string.
QString firstFolder(const QStringList &names)
{
    for (const QString &name : names) {
        if (!isLinkName(name))
            return name;
    }
    return {};
}

} // namespace

bool isLinkName(const QString &name)
{
    return name.startsWith(QLatin1StringView(rapi::linkproto::kStableNamePrefix));
}

// The order matters, since DiscoveredDevice takes the first name: a handheld on the cable wins
// over a mounted volume. A source without a function counts as one that found nothing.
QStringList discoverHandhelds(const DiscoverySources &sources)
{
    const QByteArray configured = sources.configuredRoot ? sources.configuredRoot() : QByteArray();
    // The configured folder is returned unchecked, so a wrong path does not fall back to the cable
    // or the volumes.
    if (!configured.isEmpty())
        return {QFile::decodeName(configured)};
    QStringList names = sources.linkedHandhelds ? sources.linkedHandhelds() : QStringList();
    for (const QString &volume : sources.volumeRoots ? sources.volumeRoots() : QStringList()) {
        // The chosen root serves only as a test here; what goes into the list is the volume
        // itself.
        if (!FolderDevice::chooseDeviceRoot({volume}).isEmpty())
            names.append(volume);
    }
    return names;
}

QStringList linkedHandheldsThisMachine()
{
    QStringList names;
    for (const rapi::CableHandheld &handheld : rapi::handheldsOnCables(rapi::cableSocketsThisMachine(), {}))
        names.append(handheld.name);
    return names;
}

QStringList handheldsThisMachine()
{
    DiscoverySources sources;
    // This source has no default, unlike the other two, and would otherwise find nothing.
    sources.linkedHandhelds = &linkedHandheldsThisMachine;
    return discoverHandhelds(sources);
}

DiscoveredDevice::DiscoveredDevice(std::function<QStringList()> discover, OpenLink openLink, FolderDevice::Sleep sleep,
                                   RefusedByLink refusedByLink)
    : discover_(std::move(discover))
    , openLink_(std::move(openLink))
    , sleep_(std::move(sleep))
    , refusedByLink_(std::move(refusedByLink))
{
}

qint32 DiscoveredDevice::CeRapiInitEx(CeRapiInitRecord &init)
{
    const QStringList names = discover_();
    backend_.reset();
    turnedAway_ = false;
    chosen_ = names.value(0);
    if (!chosen_.isEmpty() && isLinkName(chosen_)) {
        // A handheld on the cable that cannot be opened (locked and the password
        // declined or wrong, or the link service gone): this start fails at once;
        // the owner has been told why.
        backend_ = openLink_ ? openLink_(chosen_) : nullptr;
        turnedAway_ = !backend_;
        return backend_ ? backend_->CeRapiInitEx(init) : -1;
    }
    if (chosen_.isEmpty() && refusedByLink_ && refusedByLink_()) {
        turnedAway_ = true;
        return -1;
    }
    auto discover = discover_;
    backend_
        = std::make_unique<FolderDevice>(FolderDevice::Locate([discover] { return firstFolder(discover()); }), sleep_);
    return backend_->CeRapiInitEx(init);
}

WindowsCE *DiscoveredDevice::route(const CeCallInfo &call)
{
    if (call.call != CeCall::CeGetLastError)
        turnedAway_ = false;
    return backend_.get();
}

quint32 DiscoveredDevice::CeGetLastError()
{
    if (turnedAway_ && !backend_)
        return CeError::AccessDenied;
    return ForwardingDevice::CeGetLastError();
}

std::unique_ptr<WindowsCE> createPlatformDevice(const LinkSeams &seams)
{
    return std::make_unique<DiscoveredDevice>(
        &handheldsThisMachine, [seams](const QString &stableName) { return openLinkDevice(stableName, seams); },
        FolderDevice::Sleep{},
        [seams] {
            const QString refused = rapi::refusedSocketsAdvice(rapi::refusedSockets(rapi::cableSocketsThisMachine()));
            if (!refused.isEmpty() && seams.tell)
                seams.tell(refused);
            return !refused.isEmpty();
        });
}

std::unique_ptr<WindowsCE> createPlatformDevice()
{
    return createPlatformDevice(LinkSeams{});
}

} // namespace device
