#pragma once

#include "device/FolderDevice.h"

#include <QtGlobal>

#include <atomic>
#include <map>

namespace device {

// A folder device that is as slow as a card: data goes to the card at a fixed rate
// (4 MB/s is a USB 2 card). Writes fill a cache of cacheBytes at once, as the page
// cache takes them; beyond it a write waits until its bytes are on the card, and a
// flush waits for every byte still cached. A folder flush writes one cluster of the
// allocation table. For tests and benchmarks of what a slow card does to the window.
class SlowCardDevice : public FolderDevice {
public:
    static constexpr qint64 kDefaultCacheBytes = 1024 * 1024;
    static constexpr qint64 kFolderFlushBytes = 32 * 1024;

    SlowCardDevice(const QString &rootFolder, qint64 bytesPerSecond, qint64 cacheBytes = kDefaultCacheBytes);

    // True while an operation waits for the card; safe to ask from any thread.
    bool busy() const { return busy_.load(); }
    // The time the card has spent writing so far, by its rate.
    qint64 busyMilliseconds() const { return busyMicroseconds_.load() / 1000; }

    qint32 CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written) override;
    qint32 CeFlushFileBuffers(CeHandle file) override;
    qint32 CeCloseHandle(CeHandle handle) override;
    qint32 CeFlushFolder(const QString &path) override;

private:
    void writeToCard(qint64 bytes);

    qint64 bytesPerSecond_;
    qint64 cacheBytes_;
    std::map<CeHandle, qint64> cached_;
    std::atomic<bool> busy_ = false;
    std::atomic<qint64> busyMicroseconds_ = 0;
};

} // namespace device
