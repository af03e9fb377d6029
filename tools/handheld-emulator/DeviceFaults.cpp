/*
 * Decides when an emulated handheld misbehaves, by counting operations, received bytes and written
 * bytes against the limits in its settings. The counters sit behind one mutex, as several
 * connections use them; the settings are not changed after construction and are read without it.
 */
#include "DeviceFaults.h"

#include "device/DevicePath.h"

namespace emulator {

DeviceFaults::DeviceFaults(Settings settings)
    : settings_(std::move(settings))
{
}

// With a limit of 2, operations 1 and 2 pass, 3 drops the link and 4 passes again. takeBytes()
// shares dropped_, so whichever limit is hit first uses up the only drop.
bool DeviceFaults::takeOperation()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    ++operations_;
    if (dropped_ || !settings_.dropAfterOperations || operations_ <= *settings_.dropAfterOperations)
        return true;
    dropped_ = true;
    return false;
}

qint64 DeviceFaults::operations() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return operations_;
}

qint64 DeviceFaults::takeBytes(qint64 count)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (dropped_ || !settings_.dropAfterBytes) {
        bytes_ += count;
        return count;
    }
    // With a limit of 100 and 90 bytes received, 20 more give 10 and the drop. Reaching exactly
    // 100 does not drop yet.
    const qint64 allowed = std::clamp<qint64>(*settings_.dropAfterBytes - bytes_, 0, count);
    bytes_ += allowed;
    if (allowed < count)
        dropped_ = true;
    return allowed;
}

// Unlike the drop, a full card stays full.
qint64 DeviceFaults::takeRoom(qint64 count)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    qint64 room = count;
    if (settings_.fullAfterBytes)
        room = std::clamp<qint64>(*settings_.fullAfterBytes - written_, 0, count);
    written_ += room;
    return room;
}

std::optional<qint64> DeviceFaults::roomLeft() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!settings_.fullAfterBytes)
        return std::nullopt;
    return std::max<qint64>(*settings_.fullAfterBytes - written_, 0);
}

bool DeviceFaults::listed(const QStringList &paths, const QString &devicePath)
{
    const std::optional<QStringList> names = device::splitDevicePath(devicePath);
    if (!names)
        return false;
    for (const QString &path : paths) {
        if (device::splitDevicePath(path) == names)
            return true;
    }
    return false;
}

bool DeviceFaults::refusesDelete(const QString &devicePath) const
{
    return listed(settings_.refuseDelete, devicePath) || holdsOpen(devicePath);
}

bool DeviceFaults::holdsOpen(const QString &devicePath) const
{
    return listed(settings_.heldOpen, devicePath);
}

} // namespace emulator
