#pragma once

#include "device/FolderDevice.h"
#include "device/ForwardingDevice.h"
#include "device/rapi/LinkDevice.h"
#include "device/WindowsCE.h"

#include <QStringList>

#include <functional>
#include <memory>

// One discovery of handhelds for the window and the command line. A handheld is
// named by its folder, or by its stable name "usb:NAME" when it is on its USB cable.
namespace device {

// Where the discovery looks; tests pass their own.
struct DiscoverySources {
    // CORVANE_DEVICE_ROOT: when set, the one handheld, as always.
    std::function<QByteArray()> configuredRoot = [] { return qgetenv("CORVANE_DEVICE_ROOT"); };
    // The stable names of the handhelds corvane-linkd reports; none when it is not running.
    std::function<QStringList()> linkedHandhelds;
    std::function<QStringList()> volumeRoots = &FolderDevice::removableVolumeRoots;
};

// CORVANE_DEVICE_ROOT alone when it is set; else the handhelds on the cable, then each
// mounted removable volume that holds a DUVIRA folder at its top or one folder below.
QStringList discoverHandhelds(const DiscoverySources &sources);
QStringList handheldsThisMachine();
// The handhelds every corvane-linkd reports (one daemon per cable: the sockets that
// CORVANE_LINK_SOCKET names, ':' between two, else every socket in /run/corvane-ride),
// each by a name of its own: "usb:NAME", or "usb:NAME@CABLE" where two share a name.
QStringList linkedHandheldsThisMachine();

bool isLinkName(const QString &name);

// The handheld the window takes: at every connection start, the first the discovery
// finds. A handheld on the cable is opened by openLink (the start fails at once when
// it cannot be); otherwise a folder is looked for, and looked for again while the
// start waits, as a folder device does.
class DiscoveredDevice : public ForwardingDevice {
public:
    using OpenLink = std::function<std::unique_ptr<WindowsCE>(const QString &stableName)>;
    // Called when nothing was found: true when the cable's link turned this user away
    // (and the user has been told why and what to do), which fails the start at once.
    using RefusedByLink = std::function<bool()>;

    DiscoveredDevice(std::function<QStringList()> discover, OpenLink openLink, FolderDevice::Sleep sleep = {},
                     RefusedByLink refusedByLink = {});

    qint32 CeRapiInitEx(CeRapiInitRecord &init) override;
    // CeError::AccessDenied after a start that the cable's link turned away, until the
    // next operation.
    quint32 CeGetLastError() override;

    // The handheld taken at the last connection start; empty before the first.
    const QString &chosenName() const { return chosen_; }

private:
    std::function<QStringList()> discover_;
    OpenLink openLink_;
    FolderDevice::Sleep sleep_;
    RefusedByLink refusedByLink_;
    std::unique_ptr<WindowsCE> backend_;
    QString chosen_;
    // The last start failed at once: the handheld on the cable could not be opened,
    // or the link refused this user; the owner has been told why.
    bool turnedAway_ = false;

    WindowsCE *route(const CeCallInfo &call) override;
};

// The program's device: the discovered handheld, a locked one on the cable unlocked
// through the seams.
std::unique_ptr<WindowsCE> createPlatformDevice(const LinkSeams &seams);

} // namespace device
