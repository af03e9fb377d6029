#pragma once

#include "device/WindowsCE.h"

#include <map>
#include <mutex>

namespace bench {

// A storage card as slow as a USB one, over a device that is fast: a write lands in
// the card's cache at once, a flush waits until the bytes written since the last
// flush of that file would have reached the card at bytesPerSecond, as an fsync on
// a real card does.
class SlowCard : public device::WindowsCE {
public:
    SlowCard(device::WindowsCE &fast, double bytesPerSecond);

    qint32 CeRapiInitEx(device::CeRapiInitRecord &init) override { return fast_.CeRapiInitEx(init); }
    qint32 CeRapiUninit() override { return fast_.CeRapiUninit(); }
    quint32 WaitForSingleObject(device::CeHandle event, quint32 milliseconds) override
    {
        return fast_.WaitForSingleObject(event, milliseconds);
    }
    qint32 CeGetVersionEx(device::CeOsVersionInfo &info) override { return fast_.CeGetVersionEx(info); }
    device::CeHandle CeFindFirstFile(const QString &pattern, device::CeFindData &data) override
    {
        return fast_.CeFindFirstFile(pattern, data);
    }
    qint32 CeFindNextFile(device::CeHandle listing, device::CeFindData &data) override
    {
        return fast_.CeFindNextFile(listing, data);
    }
    qint32 CeFindClose(device::CeHandle listing) override { return fast_.CeFindClose(listing); }
    device::CeHandle CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32 attributes) override
    {
        return fast_.CeCreateFile(path, access, creation, attributes);
    }
    qint32 CeReadFile(device::CeHandle file, char *buffer, quint32 toRead, quint32 &read) override
    {
        return fast_.CeReadFile(file, buffer, toRead, read);
    }
    qint32 CeWriteFile(device::CeHandle file, const char *bytes, quint32 count, quint32 &written) override;
    quint32 CeGetFileSize(device::CeHandle file, quint32 &sizeHigh) override
    {
        return fast_.CeGetFileSize(file, sizeHigh);
    }
    qint32 CeFlushFileBuffers(device::CeHandle file) override;
    qint32 CeCloseHandle(device::CeHandle handle) override;
    qint32 CeDeleteFile(const QString &path) override { return fast_.CeDeleteFile(path); }
    qint32 CeMoveFile(const QString &from, const QString &to) override { return fast_.CeMoveFile(from, to); }
    qint32 CeCreateDirectory(const QString &path) override { return fast_.CeCreateDirectory(path); }
    qint32 CeFlushFolder(const QString &path) override { return fast_.CeFlushFolder(path); }
    quint32 CeGetLastError() override { return fast_.CeGetLastError(); }

private:
    device::WindowsCE &fast_;
    const double bytesPerSecond_;
    std::mutex mutex_;
    std::map<device::CeHandle, quint64> unflushed_;
};

} // namespace bench
