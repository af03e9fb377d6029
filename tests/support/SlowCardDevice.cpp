/*
 * Slows the writes and flushes of a FolderDevice by sleeping on the calling thread. CeWriteFile
 * counts bytes per handle in cached_, and writeToCard turns the excess, or a flush, into a wait.
 */
#include "SlowCardDevice.h"

#include <chrono>
#include <thread>

namespace device {

SlowCardDevice::SlowCardDevice(const QString &rootFolder, qint64 bytesPerSecond, qint64 cacheBytes)
    : FolderDevice(rootFolder)
    , bytesPerSecond_(std::max<qint64>(1, bytesPerSecond))
    , cacheBytes_(std::max<qint64>(0, cacheBytes))
{
}

void SlowCardDevice::writeToCard(qint64 bytes)
{
    if (bytes <= 0)
        return;
    // Multiplying first keeps the fraction: 32768 bytes at 4000000 a second take 8192
    // microseconds. The constructor keeps the rate at 1 or more, so the division is defined.
    const qint64 microseconds = bytes * 1000000 / bytesPerSecond_;
    busy_ = true;
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    busyMicroseconds_ += microseconds;
    busy_ = false;
}

qint32 SlowCardDevice::CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written)
{
    const qint32 result = FolderDevice::CeWriteFile(file, bytes, count, written);
    qint64 &cached = cached_[file];
    cached += written;
    // With a cache of 100 and 80 cached, writing 50 waits for 30 and leaves 100.
    if (cached > cacheBytes_) {
        writeToCard(cached - cacheBytes_);
        cached = cacheBytes_;
    }
    return result;
}

qint32 SlowCardDevice::CeFlushFileBuffers(CeHandle file)
{
    const auto found = cached_.find(file);
    if (found != cached_.end()) {
        writeToCard(found->second);
        found->second = 0;
    }
    return FolderDevice::CeFlushFileBuffers(file);
}

qint32 SlowCardDevice::CeCloseHandle(CeHandle handle)
{
    // Closing does not wait: what is cached reaches the card later, as on a real one.
    cached_.erase(handle);
    return FolderDevice::CeCloseHandle(handle);
}

qint32 SlowCardDevice::CeFlushFolder(const QString &path)
{
    writeToCard(kFolderFlushBytes);
    return FolderDevice::CeFlushFolder(path);
}

} // namespace device
