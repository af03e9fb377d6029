#include "DeviceConnection.h"

#include <QScopeGuard>

#include <utility>
#include <vector>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

// A walk never goes deeper than a path of this length, whatever a device lists.
constexpr qsizetype kLongestWalkPath = 32767;

// An entry that names its own folder, its parent, or a path of several parts: a
// device that lists one would lead the walk round in circles or out of the folder.
bool isWalkableName(const QString &name)
{
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'\\') && !name.contains(u'/');
}

} // namespace

DeviceConnection::DeviceConnection(DeviceFiles &files, WalkBounds bounds)
    : files_(files)
    , bounds_(std::move(bounds))
{
}

bool DeviceConnection::ConnectDevice()
{
    WindowsCE &ce = files_.ce();
    CeRapiInitRecord init;
    init.cbSize = 12;
    init.heRapiInit = 0;
    init.hrRapiInit = 0;
    if (ce.CeRapiInitEx(init) < 0)
        return false;
    const quint32 waited = ce.WaitForSingleObject(init.heRapiInit, kConnectWaitMilliseconds);
    const bool connected = waited == CeWait::Signalled && init.hrRapiInit >= 0;
    if (!connected)
        ce.CeRapiUninit();
    return connected;
}

QString DeviceConnection::GetDeviceVersion()
{
    CeOsVersionInfo info;
    if (files_.ce().CeGetVersionEx(info) == 0)
        return {};
    return QString::number(info.dwMajorVersion) + u'.' + QString::number(info.dwMinorVersion) + u'.'
        + QString::number(info.dwBuildNumber) + u' ';
}

bool DeviceConnection::IsDeviceConnected()
{
    return !GetDeviceVersion().isEmpty();
}

QString DeviceConnection::FindDataName(const char16_t (&name)[260])
{
    qsizetype length = 0;
    while (length < 260 && name[length] != 0)
        ++length;
    return QString::fromUtf16(name, length);
}

bool DeviceConnection::FindSerialFile(const QString &folder)
{
    WindowsCE &ce = files_.ce();
    // The stop flag of this walk: the first match ends it in every enclosing folder.
    bool blnSerialFound = false;

    // Depth first without recursion, so a deep tree cannot exhaust the stack. Each
    // frame is a folder whose listing is open; its current entry is visited before
    // the listing moves on, so a subfolder is searched completely as soon as it is met.
    struct Frame {
        CeHandle listing;
        QString folder;
        CeFindData entry;
        bool visited = false;
    };
    std::vector<Frame> frames;
    auto open = [&](const QString &folderText) {
        Frame frame{kInvalidHandle, folderText, {}, false};
        frame.listing = ce.CeFindFirstFile(folderText + u'*', frame.entry);
        if (frame.listing != kInvalidHandle)
            frames.push_back(std::move(frame));
    };
    auto closeAll = [&] {
        for (const Frame &frame : frames)
            ce.CeFindClose(frame.listing);
        frames.clear();
    };

    // A turn may unwind the walk (the program is closing): no listing stays open.
    const auto closeListings = qScopeGuard(closeAll);
    lastWalk_ = {};
    const WalkBounds::Clock::time_point started = bounds_.now();
    const auto stopsHere = [&] {
        lastWalk_.time = std::chrono::duration_cast<std::chrono::milliseconds>(bounds_.now() - started);
        if (lastWalk_.entries >= bounds_.entries)
            lastWalk_.stopped = ConnectOutcome::WalkStop::Entries;
        else if (lastWalk_.time >= bounds_.time)
            lastWalk_.stopped = ConnectOutcome::WalkStop::Time;
        return lastWalk_.stopped != ConnectOutcome::WalkStop::None;
    };
    open(folder);
    while (!frames.empty()) {
        // One turn per entry: each costs a round trip to the device, and a large
        // device must not freeze the window for the whole walk.
        files_.turn()();
        Frame &frame = frames.back();
        if (frame.visited) {
            if (blnSerialFound || ce.CeFindNextFile(frame.listing, frame.entry) == 0) {
                ce.CeFindClose(frame.listing);
                frames.pop_back();
                continue;
            }
            frame.visited = false;
        }
        frame.visited = true;
        if (stopsHere())
            break;
        ++lastWalk_.entries;
        const QString name = FindDataName(frame.entry.cFileName);
        if (!isWalkableName(name))
            continue;
        if (name.contains(u"serial.inf"_s) && frame.folder.contains(u"DUVIRA"_s)
            && (frame.folder + name).contains(u"\\DUVIRA\\serial.inf"_s)) {
            handheld_.strDeviceAppFolder = frame.folder;
            handheld_.strDeviceDbFolder = frame.folder + u"DB\\"_s;
            blnSerialFound = true;
            break;
        }
        if (frame.entry.dwFileAttributes & CeAttribute::Directory) {
            const QString child = frame.folder + name + u'\\';
            if (child.size() <= kLongestWalkPath)
                open(child);
        }
    }
    return blnSerialFound;
}

ConnectOutcome DeviceConnection::ReadDeviceSerial()
{
    ConnectOutcome result;
    const auto fillIn = [&](ConnectOutcome::Outcome outcome) {
        result.outcome = outcome;
        result.handheld = handheld_;
        result.walkStopped = lastWalk_.stopped;
        result.walkEntries = lastWalk_.entries;
        result.walkTime = lastWalk_.time;
        return result;
    };

    const bool found = FindSerialFile(u"\\"_s);
    // No serial file anywhere on the device: as for an empty one.
    if (handheld_.strDeviceAppFolder.size() <= 5)
        return fillIn(ConnectOutcome::Outcome::NoSerial);
    QByteArray serial;
    try {
        serial = files_.ReadDeviceFile(handheld_.strDeviceAppFolder + u"\\serial.inf"_s);
        handheld_.strSerialNumber = serial;
    } catch (const base::Failure &failure) {
        result.failure = failure;
    }
    // Ready is: this very walk found DUVIRA\serial.inf, and its text is not empty. A
    // folder that an earlier walk found cannot stand in for this device's.
    if (serial.isEmpty() || !found)
        return fillIn(ConnectOutcome::Outcome::NoSerial);
    return fillIn(ConnectOutcome::Outcome::Ready);
}

ConnectOutcome DeviceConnection::connectHandheld()
{
    const bool started = ConnectDevice();
    const bool turnedAway = !started && files_.ce().CeGetLastError() == CeError::AccessDenied;
    if (!IsDeviceConnected()) {
        ConnectOutcome none;
        none.turnedAway = turnedAway;
        return none;
    }
    // A serial number left from an earlier Connect must not stand in for this one.
    handheld_.strSerialNumber.clear();
    return ReadDeviceSerial();
}

} // namespace device
