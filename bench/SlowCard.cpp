/*
 * Slows only the flush: writes pass straight through and are counted per handle, and a flush
 * sleeps as long as the counted bytes take at the given rate.
 */
#include "SlowCard.h"

#include <chrono>
#include <thread>

namespace bench {

SlowCard::SlowCard(device::WindowsCE &fast, double bytesPerSecond)
    : fast_(fast)
    , bytesPerSecond_(bytesPerSecond)
{
}

qint32 SlowCard::CeWriteFile(device::CeHandle file, const char *bytes, quint32 count, quint32 &written)
{
    const qint32 result = fast_.CeWriteFile(file, bytes, count, written);
    std::lock_guard lock(mutex_);
    unflushed_[file] += written;
    return result;
}

qint32 SlowCard::CeFlushFileBuffers(device::CeHandle file)
{
    quint64 bytes = 0;
    {
        // Held only to take and reset the count, so other files can be written during the sleep.
        std::lock_guard lock(mutex_);
        bytes = std::exchange(unflushed_[file], 0);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(double(bytes) / bytesPerSecond_));
    return fast_.CeFlushFileBuffers(file);
}

qint32 SlowCard::CeCloseHandle(device::CeHandle handle)
{
    {
        std::lock_guard lock(mutex_);
        // Dropped before the close, so a new file given the same handle value starts from zero.
        unflushed_.erase(handle);
    }
    return fast_.CeCloseHandle(handle);
}

} // namespace bench
